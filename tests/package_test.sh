#!/usr/bin/env bash
# Builds the Debian package, lists it, unpacks it into a scratch root and
# runs a pass with the installed program through a symbolic link, as a
# board directory would hold it.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/package" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/package/shelver_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/shelver ./usr/share/man/man1/shelver.1 \
            ./usr/share/doc/shelver/examples/SHELVER.CFG \
            ./usr/share/doc/shelver/examples/upload.dsc; do
  grep -q " $path\$" <<<"$contents" || { echo "missing from the package: $path"; exit 1; }
done
dpkg-deb -f "$deb" Package Version | grep -q '^Version: 1.1'

root=$scratch/root
dpkg -x "$deb" "$root"
board=$scratch/board
mkdir -p "$board/upload" "$board/files"
ln -s "$root/usr/bin/shelver" "$board/shelver"
printf 'hello\r\n' > "$board/upload/readme.txt"
printf '%-33s%s\r\n' README.TXT "Read this first" > "$board/upload.dsc"
# The settings beside the link, in any case, with no external command.
printf '%s\r\n' "$board/UPLOAD" "$board/upload.dsc" "$board/files" "$board/files/files.dsc" \
  > "$board/SHELVER.CFG"
status=0
setsid "$board/shelver" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/stdout" ]; then
  echo "exit $status"; cat "$scratch/stderr"; exit 1
fi
grep -q 'Update Sucessfull.' "$scratch/stderr"
cmp "$board/upload/readme.txt" "$board/files/README.TXT"
# The new list takes its name as the settings spell it.
grep -q '^README.TXT          7  [0-9-]*  Read this first' "$board/files/FILES.DSC"
test ! -e "$board/SHELVER.TMP"
echo "1 passed, 0 failed"
