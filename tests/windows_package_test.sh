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
unzip -q "$zip" -d "$board"
grep -q 'SHELVER.CFG' "$board/shelver.txt"
mkdir -p "$board/upload" "$board/files"
printf 'hello\r\n' > "$board/upload/readme.txt"
printf '%-33s%s\r\n' README.TXT "Read this first" > "$board/upload.dsc"
# Wine reaches the scratch directory through the drive of the current one.
printf '%s\r\n' "$board/UPLOAD" "$board/upload.dsc" "$board/files" "$board/files/files.dsc" \
  > "$board/SHELVER.CFG"
status=0
(cd "$scratch" && "$wine" "$board/shelver.exe" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr") ||
  status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/stdout" ]; then
  echo "exit $status"; cat "$scratch/stderr"; exit 1
fi
grep -q 'Update Sucessfull.' "$scratch/stderr"
cmp "$board/upload/readme.txt" "$board/files/README.TXT"
grep -q '^README.TXT          7  [0-9-]*  Read this first' "$board/files/FILES.DSC"
test ! -e "$board/SHELVER.TMP"
echo "1 passed, 0 failed"
