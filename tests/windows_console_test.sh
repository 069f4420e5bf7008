#!/usr/bin/env bash
# The Windows program on a console, started by Wine on a pseudo-terminal:
# with standard error redirected, the banner's glyphs and the usage still
# reach the console, so they were drawn through it and not written to
# standard error; with standard output redirected, nothing reaches it.
set -euo pipefail
wine=$1
program=$2
command -v script > /dev/null || { echo "script (util-linux) is not installed: skipped"; exit 0; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

on_console() {  # the words to run with, then the redirection
  local status=0
  script -qec "$wine $program one two $1" /dev/null < /dev/null > "$scratch/console" || status=$?
  [ "$status" -eq 255 ] || { echo "exit $status, not 255"; exit 1; }
}

on_console "2> $scratch/stderr"
for text in '○○╒═════════════════════════════════════════╕' '│ SHELVER - puts new uploads on the shelf │' \
            '[1.1]═╛' 'Usage : SHELVER source_dir source_list dest_dir dest_list' \
            'Configuration file is used if no argument.'; do
  grep -qF -- "$text" "$scratch/console" || { echo "not on the console: $text"; cat -v "$scratch/console"; exit 1; }
done
! grep -qF 'Usage : SHELVER' "$scratch/stderr" || { echo "texts reached standard error"; exit 1; }

on_console "> $scratch/stdout"
grep -qF 'Usage : SHELVER' "$scratch/console" || { echo "no usage on the console"; exit 1; }
[ ! -s "$scratch/stdout" ] || { echo "texts reached standard output:"; cat "$scratch/stdout"; exit 1; }
echo "1 passed, 0 failed"
