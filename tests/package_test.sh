#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian lays a package out, then
# unpacks it into a scratch root and runs the installed program: through a
# symbolic link in a board's directory, with SHELVER_HOME as an ordinary
# user, and from a system directory without SHELVER_HOME, where it keeps its
# files in the state directory of the account. With "lintian" after the
# build directory it runs lintian on the package instead; with "examples" and
# the source directory it runs every example of the README and the manual
# page on the package (package_examples.sh), as root and as a board's account
# that it makes and removes. Ends with 77, skipped, when a tool it needs is
# missing.
set -euo pipefail
unset SHELVER_HOME XDG_STATE_HOME
build=$1
mode=${2:-contents}
source_dir=${3:-}
skip() { echo "skipped: $*"; exit 77; }
tools=(dpkg-deb dpkg-shlibdeps readelf od)
[ "$mode" = lintian ] && tools+=(lintian)
[ "$mode" = examples ] && tools+=(useradd userdel setpriv unshare)
for tool in "${tools[@]}"; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
if [ "$mode" = examples ]; then
  [ "$(id -u)" -eq 0 ] || skip "the examples run as root and as an account the test makes"
  ! id bbs > /dev/null 2>&1 || skip "an account bbs exists: the examples' account must be the test's own"
  unshare --mount --propagation private true 2> /dev/null || skip "no mount namespace to be had"
fi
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

if [ "$mode" = examples ]; then
  dpkg -x "$deb" "$scratch/root"
  # Another run of this test may have made its own account since the check.
  useradd --system --user-group --no-create-home --home-dir /home/bbs --shell /usr/sbin/nologin \
    bbs || skip "the account bbs could not be made: another run may be using it"
  trap 'userdel bbs; getent group bbs > /dev/null && groupdel bbs; rm -rf "$scratch"' EXIT
  unshare --mount --propagation private \
    bash "$(dirname "$0")/package_examples.sh" "$scratch/root" "$source_dir" "$scratch"
  echo "1 passed, 0 failed"
  exit 0
fi

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/shelver ./usr/share/man/man1/shelver.1.gz \
            ./usr/share/doc/shelver/copyright ./usr/share/doc/shelver/changelog.gz \
            ./usr/share/doc/shelver/examples/SHELVER.CFG \
            ./usr/share/doc/shelver/examples/upload.dsc \
            ./usr/share/doc/shelver/examples/nightly.sh; do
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

# 3. From a system directory without SHELVER_HOME: the home is the state
# directory of the account, made private on the first run, and without an
# absolute HOME the run is refused before anything is done. The unpacked
# programs are mounted over /usr/local/bin in a mount namespace of this
# test's own.
if [ "$(id -u)" -eq 0 ]; then
  chown -R 0:0 "$board"  # root's own board, as a root run of its own home wants it
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount)
fi
installed() {  # env's arguments: the environment's changes, then the program and its words
  rm -f "$board/files/files.dsc"
  shelve "${namespace[@]}" sh -c 'mount --bind "$1" /usr/local/bin && shift && exec env "$@"' \
    sh "$root/usr/bin" "$@"
}
if "${namespace[@]}" true 2> /dev/null; then
  words=("$board/upload" "$board/upload.dsc" "$board/files" "$board/files/files.dsc")
  shelved_from() {  # the state directory the run's home lies in
    [ "$status" -eq 0 ] || fail "exit $status: $(cat "$scratch/stderr")"
    grep -q '^README.TXT          7  ' "$board/files/files.dsc" || fail "$(cat "$scratch/stderr")"
    [ -e "$1/shelver/SHELVER.LCK" ] || fail "the run lock is not in $1/shelver"
  }
  mkdir "$scratch/user"
  installed HOME="$scratch/user" /usr/local/bin/shelver "${words[@]}"
  shelved_from "$scratch/user/.local/state"
  installed HOME="$scratch/user" XDG_STATE_HOME="$scratch/state" /usr/local/bin/shelver "${words[@]}"
  shelved_from "$scratch/state"
  for dir in .local .local/state .local/state/shelver; do
    [ "$(stat -c %a "$scratch/user/$dir")" = 700 ] || fail "$dir is not made 0700"
  done
  for user_home in -u\ HOME HOME=relative/home; do
    # shellcheck disable=SC2086 # the environment's change is two words or one
    installed $user_home /usr/local/bin/shelver
    [ "$status" -eq 255 ] || fail "exit $status with $user_home: $(cat "$scratch/stderr")"
    grep -q 'Set SHELVER_HOME to the board' "$scratch/stderr" || fail "$(cat "$scratch/stderr")"
    [ ! -e "$board/files/README.TXT" ] || fail "a file was copied with $user_home"
  done
  [ -z "$(ls "$root/usr/bin" | grep -v '^shelver$')" ] || fail "files beside the installed program"
else
  echo "not tried: a run from a system directory (no mount namespace to be had)"
fi
echo "1 passed, 0 failed"
