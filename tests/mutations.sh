#!/usr/bin/env bash
# Makes, one at a time, changes to the code that the tests must notice (a
# guard taken away, a flush left out, a column moved), each in a scratch copy
# of the tree, builds it and runs the tests, and says which change the tests
# let pass. Not run by ctest: it builds the program once for each change.
#
#   tests/mutations.sh [--all] [--jobs N] [--keep] [NAME...]
#
# --all also runs the tests labelled slow; NAME picks changes by name (all by
# default). The copy is of the working tree as it stands, under $TMPDIR,
# removed afterwards unless --keep. Ends with 0 when every change made a test
# fail, 1 when one passed the tests or could not be made, 2 when the tests
# fail without any change.
set -u

src=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2> /dev/null || echo 4)
labels=(-LE slow)
keep=0
picked=()
while [ $# -gt 0 ]; do
  case "$1" in
    --all) labels=() ;;
    --jobs) jobs=$2; shift ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) picked+=("$1") ;;
  esac
  shift
done

# Each change: a name, the file, and the Perl substitution that makes it
# (applied to the whole file at once, so that it may span lines).
names=() files=() edits=()
change() { names+=("$1"); files+=("$2"); edits+=("$3"); }

change scan-reads-past-last-match lists/scan.cc \
  's/while \(have_line && found\.transferred_count < found_count\)/while (have_line \&\& found_count >= 0)/'
change name-column-eleven lists/scan.cc \
  's/std::min\(line\.size\(\), kNameField\)/std::min(line.size(), kNameField - 1)/'
change name-column-thirteen lists/scan.cc \
  's/std::min\(line\.size\(\), kNameField\)/std::min(line.size(), kNameField + 1)/'
change dash-path-unguarded os/linux_os.cc \
  's/\(!host_path\.empty\(\) && host_path\[0\] == '"'-'"'\) \? "\.\/" \+ host_path : host_path/host_path/'
change foreign-home-unchecked trust/trust.cc \
  's/if \(!facts\.owner\.empty\(\) && !TrustedOwner\(facts\.owner, accounts\)\)/if (accounts.home_owner == accounts.running \&\& !facts.owner.empty() \&\& !TrustedOwner(facts.owner, accounts))/'
# The rules of a shared host: whose links are followed, what a walk holds,
# and what is never opened.
change foreign-link-followed trust/trust.cc \
  's/return !link\.owner\.empty\(\) &&\n\s*\(link\.owner == accounts\.running \|\| Privileged\(link\.owner, accounts\)\);/return true;/'
change held-places-forgotten os/linux_os.cc \
  's/    if \(held != held_\.end\(\)\) return &held->second;\n    if \(!SplitLexical/    if (!SplitLexical/'
change fifo-taken-for-a-file trust/trust.cc \
  's/    case EntryKind::kOther:\n      return rule\.other;\n//'
# A list replaced or edited between runs is told by the bytes at the append's
# offset, which decide whether an earlier run's append was delivered.
change replaced-list-unchecked lists/update.cc \
  's/  if \(bytes\.compare\(0, there, read\) != 0\) return Found::kNot;\n//'
change stand-in-not-hidden os/linux_os.cc \
  's/return "\." \+ leaf \+ "\." \+ RandomLetters\(\);/return leaf + "." + RandomLetters();/'
change stand-in-not-random os/linux_os.cc \
  's/kLettersAndDigits\[byte % kLettersAndDigits\.size\(\)\]/kLettersAndDigits[0 * byte]/'
# An upload still being written, and names Windows reads as others, never
# reach the area; a command that never started never lets a file through.
change copy-change-unchecked transfer/transfer.cc \
  's/if \(finished && after == before\) \{/if (finished) {/'
change device-names-found catalogue/found_list.cc \
  's/\{PassReason::kDeviceName, "a device name", IsDeviceName\}/{PassReason::kDeviceName, "a device name", [](std::string_view) { return false; }}/'
change dotted-names-found catalogue/found_list.cc \
  's/return name\.back\(\) == '"'\.'"' \|\| name\.back\(\) == '"' '"';/return false;/'
change device-list-accepted settings/settings.cc \
  's/\} else if \(value\.list && IsDeviceName/} else if (false \&\& IsDeviceName/'
change command-start-unreported os/linux_os.cc \
  's/  if \(told == ssize_t\(sizeof exec_error\)\) return Fail\(exec_error\);\n//'
change command-not-regular-run os/linux_os.cc \
  's/  if \(!S_ISREG\(st\.st_mode\)\) return Failure\{kErrorNotRegular\};\n(  char\* direct)/$1/'
# A staged copy that is not published goes at once, not with the pass.
change refused-copy-left-staged transfer/transfer.cc \
  's/  if \(staging && moved\.outcome != Outcome::kTransferred\)\n\s*static_cast<void>\(os\.ClearStaging\(staging\)\);\n//'
# The flushes of the durability promise, in the program and in the backend.
change copies-not-flushed app/driver.cc \
  's/Result<> synced = os\.SyncDisk\(settings\.dest_dir\);/Result<> synced;/'
change record-not-flushed lists/waiting.cc \
  's/  if \(saved\) saved = os\.Sync\(file\.get\(\)\);\n//'
change list-not-flushed lists/update.cc \
  's/bool\(os\.Sync\(list\)\) && //'
change new-list-name-not-flushed lists/update.cc \
  's/ && \(start > 0 \|\| bool\(os\.SyncDisk\(dest_list\)\)\)//'
change backend-fsync-left-out os/linux_os.cc \
  's/if \(fsync\(Fd\(file\)\) == 0\) return \{\};/return {};/'
change backend-syncfs-left-out os/linux_os.cc \
  's/bool synced = syncfs\(fd\) == 0;/bool synced = fd >= 0;/'
change rename-directory-not-flushed os/linux_os.cc \
  's/bool synced = fsync\(fd\) == 0;/bool synced = fd >= 0;/'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/shelver-mutations-XXXXXX") || exit 2
# Open to other accounts, so that the tests that run the built program as
# nobody can reach it rather than skip.
chmod 755 "$scratch"
[ "$keep" = 1 ] || trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree build=$scratch/build
mkdir -p "$tree"
(cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -C "$tree" -xf - || exit 2

build_tree() { cmake --build "$build" -j "$jobs" > "$scratch/build.log" 2>&1; }
# The first failing test's name, or nothing when every test passed.
run_tests() {
  (cd "$build" && ctest -j "$jobs" "${labels[@]}" --timeout 600 --stop-on-failure \
    > "$scratch/test.log" 2>&1)
  [ $? -eq 0 ] && return 0
  sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*(\(Failed\|Timeout\|Subprocess.*\))$/\1/p' \
    "$scratch/test.log" | head -1
  return 1
}

echo "configuring and building the tree as it stands in $tree"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$scratch/configure.log" 2>&1 &&
  build_tree || { cat "$scratch/configure.log" "$scratch/build.log" | tail -30; exit 2; }
if ! failing=$(run_tests); then
  echo "the tests fail without any change (first: $failing); see $scratch/test.log"
  trap - EXIT
  exit 2
fi

survived=0
for i in "${!names[@]}"; do
  name=${names[$i]} file=$tree/${files[$i]}
  if [ ${#picked[@]} -gt 0 ] && [[ ! " ${picked[*]} " =~ " $name " ]]; then continue; fi
  cp "$file" "$scratch/original"
  perl -0pi -e "${edits[$i]}" "$file"
  if cmp -s "$file" "$scratch/original"; then
    echo "NOT MADE  $name: its text is no longer in ${files[$i]}"
    survived=1
  elif ! build_tree; then
    echo "NOT BUILT $name (see the build log with --keep)"
    survived=1
  elif failing=$(run_tests); then
    echo "SURVIVED  $name: every test passed"
    survived=1
  else
    echo "killed    $name by $failing"
  fi
  cp "$scratch/original" "$file"
done
exit $survived
