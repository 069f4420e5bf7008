#!/usr/bin/env bash
# The manual page renders without a warning, with groff and with man.
set -euo pipefail
page=$1
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns: $warnings"
  exit 1
fi
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man warns: $warnings"
  exit 1
fi
MANWIDTH=80 man -l "$page" | grep -q 'RUNNING FROM CRON'
echo "1 passed, 0 failed"
