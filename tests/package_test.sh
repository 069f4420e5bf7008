#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian lays a package out, then
# unpacks it into a scratch root and runs the installed program three ways:
# through a symbolic link in a board's directory, with SHELVER_HOME as an
# ordinary user, and from a system directory without SHELVER_HOME, where it
# refuses. With "lintian" after the build directory it runs lintian on the
# package instead. Ends with 77, skipped, when a tool it needs is missing.
set -euo pipefail
unset SHELVER_HOME
build=$1
mode=${2:-contents}
tools=(dpkg-deb dpkg-shlibdeps readelf od)
[ "$mode" = lintian ] && tools+=(lintian)
for tool in "${tools[@]}"; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/package" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/package/shelver_*.deb)

if [ "$mode" = lintian ]; then
  # As root lintian says that it should not run as root; that is no finding.
  # Its own temporary files (a cache it leaves) go into the scratch area.
  TMPDIR=$scratch lintian --fail-on error,warning "$deb" \
    2> >(grep -v 'running with root privileges' >&2) || fail "lintian found errors or warnings"
  echo "1 passed, 0 failed"
  exit 0
fi

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/shelver ./usr/share/man/man1/shelver.1.gz \
            ./usr/share/doc/shelver/copyright ./usr/share/doc/shelver/changelog.gz \
            ./usr/share/doc/shelver/examples/SHELVER.CFG \
            ./usr/share/doc/shelver/examples/upload.dsc; do
  grep -q " $path\$" <<<"$contents" || fail "missing from the package: $path"
done
[ "$(dpkg-deb -f "$deb" Version)" = 1.1 ] || fail "wrong version"
# The dependencies come from the libraries the program links.
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "dependencies not computed"

root=$scratch/root
dpkg -x "$deb" "$root"
readelf -S "$root/usr/bin/shelver" | grep -q '\.symtab' && fail "the program is not stripped"
docs=$root/usr/share/doc/shelver
# gzip -9n: no name and no time in the header, so the bytes depend on the text alone.
for packed in "$root/usr/share/man/man1/shelver.1.gz" "$docs/changelog.gz"; do
  [ "$(od -An -tx1 -N8 "$packed" | tr -d ' ')" = 1f8b080000000000 ] ||
    fail "$packed is not compressed with gzip -9n"
done
head -1 "$docs/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$docs/copyright" || fail "the copyright file names no licence"

# A board's area, and a pass over it as the program's run would see it.
board=$scratch/board
mkdir -p "$board/upload" "$board/files"
printf 'hello\r\n' > "$board/upload/readme.txt"
printf '%-33s%s\r\n' README.TXT "Read this first" > "$board/upload.dsc"
settings() {  # the settings in any case, with no external command
  printf '%s\r\n' "$board/UPLOAD" "$board/upload.dsc" "$board/files" "$board/files/files.dsc" > "$1"
}
shelve() {  # runs the program without a terminal; its messages go to stderr
  rm -f "$board/files/README.TXT" "$board/files/FILES.DSC"
  status=0
  setsid "$@" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
  [ ! -s "$scratch/stdout" ] || fail "standard output was written: $(cat "$scratch/stdout")"
}
shelved() {
  [ "$status" -eq 0 ] || fail "exit $status: $(cat "$scratch/stderr")"
  grep -q 'Update Sucessfull.' "$scratch/stderr" || fail "$(cat "$scratch/stderr")"
  cmp -s "$board/upload/readme.txt" "$board/files/README.TXT" || fail "the copy differs"
  # The new list takes its name upper-cased, as the settings values are.
  grep -q '^README.TXT          7  [0-9-]*  Read this first' "$board/files/FILES.DSC" ||
    fail "the entry is missing from FILES.DSC"
}

# 1. Through a link in the board's directory: the settings beside the link.
ln -s "$root/usr/bin/shelver" "$board/shelver"
settings "$board/SHELVER.CFG"
shelve "$board/shelver"
shelved
[ ! -e "$board/SHELVER.TMP" ] || fail "the temp file was left behind"

# 2. As an ordinary user, with the home that SHELVER_HOME names.
home=$scratch/home
mkdir "$home"
settings "$home/SHELVER.CFG"
rm "$board/SHELVER.CFG"
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  chown -R nobody: "$home" "$board"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  as_user=()  # already an ordinary user
fi
shelve env SHELVER_HOME="$home" "${as_user[@]}" "$root/usr/bin/shelver"
shelved
[ -e "$home/SHELVER.LCK" ] || fail "the run lock is not in the home"
[ ! -e "$board/SHELVER.CFG" ] && [ ! -e "$root/usr/bin/SHELVER.LCK" ] || fail "files outside the home"

# 3. From a system directory without SHELVER_HOME: refused before anything is
# done. The unpacked programs are mounted over /usr/local/bin in a mount
# namespace of this test's own.
if unshare --user --map-root-user --mount true 2> /dev/null; then
  shelve unshare --user --map-root-user --mount sh -c \
    'mount --bind "$1" /usr/local/bin && exec /usr/local/bin/shelver' sh "$root/usr/bin"
  [ "$status" -eq 255 ] || fail "exit $status without SHELVER_HOME: $(cat "$scratch/stderr")"
  grep -q 'SHELVER_HOME is not set' "$scratch/stderr" || fail "$(cat "$scratch/stderr")"
  [ -z "$(ls "$root/usr/bin" | grep -v '^shelver$')" ] || fail "files beside the installed program"
  [ ! -e "$board/files/README.TXT" ] || fail "a file was copied"
else
  echo "not tried: the refusal from a system directory (no mount namespace to be had)"
fi
echo "1 passed, 0 failed"
