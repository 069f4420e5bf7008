#!/usr/bin/env bash
# The manual page renders without a warning, with groff and with man.
# Ends with 77, skipped, when groff or man is missing.
set -euo pipefail
page=$1
for tool in groff man; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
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
