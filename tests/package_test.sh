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
source "$(dirname "$0")/board_pass.sh"
lay_out_board
ln -s "$root/usr/bin/shelver" "$board/shelver"
status=0
setsid "$board/shelver" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
check_board "$status"
