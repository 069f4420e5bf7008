#!/usr/bin/env bash
# Builds the Windows ZIP, checks what it holds, unpacks it into a board
# directory and runs a pass with the unpacked program under Wine: it finds
# its settings beside itself and needs nothing that the ZIP does not hold.
set -euo pipefail
build=$1
wine=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G ZIP -B "$scratch/package" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; exit 1; }
zip=$(ls "$scratch"/package/shelver-*.zip)
listing=$(unzip -Z1 "$zip")
for path in shelver.exe shelver.txt README.md SHELVER.CFG; do
  grep -qx "$path" <<<"$listing" || { echo "missing from the ZIP: $path"; exit 1; }
done

board=$scratch/board
source "$(dirname "$0")/board_pass.sh"
unzip -q "$zip" -d "$board"
grep -q 'SHELVER.CFG' "$board/shelver.txt"
# The example settings make way for the board's; Wine reaches the scratch
# directory through the drive of the current one.
lay_out_board
status=0
(cd "$scratch" && "$wine" "$board/shelver.exe" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr") ||
  status=$?
check_board "$status"
