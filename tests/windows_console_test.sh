#!/usr/bin/env bash
# The Windows program on a console: started by Wine on a pseudo-terminal with
# its standard output redirected, it draws the banner's glyphs and the usage
# through the console, which Wine renders with escape sequences of its own
# (standard error would carry the bare text), and nothing reaches the
# redirected output.
set -euo pipefail
wine=$1
program=$2
command -v script > /dev/null || { echo "script (util-linux) is not installed: skipped"; exit 0; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
script -qec "$wine $program one two > $scratch/stdout" /dev/null < /dev/null > "$scratch/console" ||
  status=$?
[ "$status" -eq 255 ] || { echo "exit $status, not 255"; exit 1; }
[ ! -s "$scratch/stdout" ] || { echo "texts reached standard output:"; cat "$scratch/stdout"; exit 1; }
grep -q $'\e\\[' "$scratch/console" || { echo "not drawn through the console"; exit 1; }
for text in '○○╒═════════════════════════════════════════╕' '│ SHELVER - puts new uploads on the shelf │' \
            '[1.1]═╛' 'Usage : SHELVER source_dir source_list dest_dir dest_list' \
            'Configuration file is used if no argument.'; do
  grep -qF -- "$text" "$scratch/console" || { echo "not on the console: $text"; cat -v "$scratch/console"; exit 1; }
done
echo "1 passed, 0 failed"
