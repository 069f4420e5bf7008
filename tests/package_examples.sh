#!/usr/bin/env bash
# Runs every example of the README's "Installing" section and of the manual
# page's EXAMPLES and RUNNING FROM CRON on an unpacked package, as written:
# the lines below are the examples, each with the account that runs it and
# its exit value, and each must stand in the documents as the documents must
# stand here. Started by package_test.sh as root, in a mount namespace of its
# own, with the account bbs made: the package is laid over /usr, and /srv,
# /var/lib and /home are empty file systems of this namespace, so that the
# examples' paths are the examples' own. Usage: package_examples.sh ROOT
# SOURCE_DIR SCRATCH
set -euo pipefail
root=$1
source_dir=$2
scratch=$3
fail() { echo "$*"; exit 1; }

# account | exit value | the line, blanks squeezed. The build's lines are not
# run: the test builds the package and unpacks it itself.
examples='build | - | cmake --workflow --preset package # build-package/shelver_1.1_amd64.deb
build | - | apt-get install -y ./build-package/shelver_1.1_amd64.deb # as root
build | - | cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
build | - | cmake --build build-release && cmake --install build-release --prefix /usr/local # as root
root | 0 | install -d -o bbs -g bbs -m 0700 /var/lib/shelver/board1
bbs | 0 | cp /usr/share/doc/shelver/examples/SHELVER.CFG /var/lib/shelver/board1/
bbs | 0 | SHELVER_HOME=/var/lib/shelver/board1 shelver
cron | 0 | 30 4 * * * SHELVER_HOME=/var/lib/shelver/board1 shelver 2>>/var/lib/shelver/board1/shelver.log
cron | 0 | 30 4 * * * SHELVER_HOME=/var/lib/shelver/board1 shelver --log /var/lib/shelver/board1/nightly.log 2>/dev/null
bbs | 0 | install -m 0755 /usr/share/doc/shelver/examples/nightly.sh /var/lib/shelver/board1/
cron | 0 | 30 4 * * * /var/lib/shelver/board1/nightly.sh
bbs | 255 | shelver
bbs | 0 | shelver /srv/bbs/upload /srv/bbs/upload.dsc /srv/bbs/files /srv/bbs/files/files.dsc
bbs | 0 | ln -s /usr/bin/shelver /srv/bbs/board2/shelver
bbs | 255 | /srv/bbs/board2/shelver
bbs | 255 | /srv/bbs/board2/shelver # writes /srv/bbs/board2/SHELVER.CFG'

# The manual's blocks in its two sections, as text; a script is shown whole.
manual_blocks() {
  awk '/^\.SH / { inside = ($0 == ".SH EXAMPLES" || $0 == ".SH RUNNING FROM CRON") }
       inside && /^\.EX/ { block = 1; next }
       inside && /^\.EE/ { block = 0; print "" ; next }
       inside && block' "$source_dir/doc/shelver.1" | sed 's/\\-/-/g; s/\\e/\\/g'
}
documented() {
  awk '/^## / { inside = ($0 == "## Installing") }
       inside && /^```/ { block = !block; next }
       inside && block' "$source_dir/README.md"
  # The lines of a script are no commands of their own: the script is
  # compared with the packaged one below.
  manual_blocks | awk '/^#!/ { script = 1 } /^$/ { script = 0 } !script && !/^$/'
}
shown_script=$(manual_blocks | awk '/^#!/ { script = 1 } /^$/ { script = 0 } script')
[ "$shown_script" = "$(cat "$source_dir/examples/nightly.sh")" ] ||
  fail "the manual shows another nightly script than examples/nightly.sh"
listed=$(sed 's/^[^|]*| [^|]* | //' <<<"$examples" | sort -u)
in_docs=$(documented | tr -s ' ' | sort -u)
missing=$(comm -13 <(echo "$listed") <(echo "$in_docs"))
[ -z "$missing" ] || fail "examples that the test does not run: $missing"
stale=$(comm -23 <(echo "$listed") <(echo "$in_docs"))
[ -z "$stale" ] || fail "lines that the documents no longer show: $stale"

mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
for dir in /srv /var/lib /home; do mount -t tmpfs -o mode=0755 tmpfs "$dir"; done
# The board's tree that the annotated settings name, in the board's hands,
# with the example list beside the uploads' directory.
for dir in /home/bbs /srv/bbs /srv/bbs/upload /srv/bbs/files /srv/bbs/files/utils /srv/bbs/bin \
           /srv/bbs/board2; do
  install -d -o bbs -g bbs "$dir"
done
install -o bbs -g bbs -m 0644 "$source_dir"/examples/area/upload/* /srv/bbs/upload/
install -o bbs -g bbs -m 0644 /usr/share/doc/shelver/examples/upload.dsc /srv/bbs/upload.dsc
printf '#!/bin/sh\nid -un >> /srv/bbs/scanned\n' > /srv/bbs/bin/scan-upload
chown bbs:bbs /srv/bbs/bin/scan-upload
chmod 0755 /srv/bbs/bin/scan-upload

# Each line in the environment cron gives its account, without a terminal.
as_account() {  # account, line
  local account=$1 line=$2 home=/root
  local as=()
  if [ "$account" != root ]; then
    home=/home/bbs
    as=(setpriv --reuid=bbs --regid=bbs --init-groups)
  fi
  (cd "$home" && setsid "${as[@]}" env -i HOME="$home" LOGNAME="$account" USER="$account" \
     SHELL=/bin/sh PATH=/usr/bin:/bin sh -c "$line" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr")
}
while IFS='|' read -r account expected line; do
  account=${account// /}
  expected=${expected// /}
  line=${line# }
  [ "$account" = build ] && continue
  if [ "$account" = cron ]; then
    account=bbs
    line=$(sed -E 's/^([^ ]+ ){5}//' <<<"$line")
  fi
  status=0
  as_account "$account" "$line" || status=$?
  [ "$status" = "$expected" ] || fail "exit $status from \"$line\": $(cat "$scratch/stderr")"
  [ ! -s "$scratch/stdout" ] || fail "standard output from \"$line\": $(cat "$scratch/stdout")"
done <<<"$examples"

owner_mode() { stat -c '%U %a' "$1"; }
[ "$(owner_mode /var/lib/shelver/board1)" = "bbs 700" ] || fail "the board's home is not bbs's"
# Two passes logged their record: each its start and its end, exit 0.
[ "$(grep -c ' start version 1.1 pid ' /var/lib/shelver/board1/nightly.log)" = 2 ] &&
  [ "$(grep -c ' end found 6 not-listed 1 shelved 5 .* exit 0$' /var/lib/shelver/board1/nightly.log)" = 2 ] &&
  [ "$(grep -c ' not-listed newfile.arj$' /var/lib/shelver/board1/nightly.log)" = 2 ] ||
  fail "the nightly record reads: $(cat /var/lib/shelver/board1/nightly.log)"
[ -s /var/lib/shelver/board1/last-pass.txt ] || fail "the nightly script kept no screen text"
# Both passes shelved every upload with an entry and ran the scanner as bbs;
# the list, outside the uploads' directory, is no upload without an entry.
for name in ARCHIVER.EXE QWKREAD.ZIP DOORFIX.ZIP ANSIART.LZH README.TXT; do
  [ -e "/srv/bbs/files/utils/$name" ] || fail "$name was not shelved"
  # One entry from each of the four passes on board 1.
  [ "$(grep -c "^$name " /srv/bbs/files/utils/FILES.DSC)" = 4 ] || fail "$name: not four entries"
  [ "$(grep -c "^$name " /srv/bbs/files/files.dsc)" = 1 ] || fail "$name: not in files.dsc"
done
[ "$(sort -u /srv/bbs/scanned)" = bbs ] || fail "the scanner ran as $(sort -u /srv/bbs/scanned)"
grep -q 'Update Sucessfull\|All new files successfully added' /var/lib/shelver/board1/shelver.log ||
  fail "the nightly log says: $(cat /var/lib/shelver/board1/shelver.log)"
# Found files are listed in lower case, the paths of the settings upper-cased.
grep -q 'upload\.dsc' /var/lib/shelver/board1/shelver.log && fail "the list was taken for an upload"
for dir in .local .local/state .local/state/shelver; do
  [ "$(owner_mode "/home/bbs/$dir")" = "bbs 700" ] || fail "/home/bbs/$dir: $(owner_mode "/home/bbs/$dir")"
done
[ -e /home/bbs/.local/state/shelver/SHELVER.CFG ] || fail "no sample in the state home"
[ -e /home/bbs/.local/state/shelver/SHELVER.LCK ] || fail "the four-word pass kept no lock there"
[ -e /srv/bbs/board2/SHELVER.CFG ] || fail "no sample beside the link"
exit 0
