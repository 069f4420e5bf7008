#!/usr/bin/env bash
# A real pass over a copy of the example file area, first from the command
# line, then from a settings file with an external command, as a second
# board would run it. Usage: demo.sh PROGRAM WORK_DIR
set -euo pipefail
unset SHELVER_HOME  # each board's files beside its program, as shown here
program=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cp -R "$here/area/." "$work/"
# A clone keeps no file dates: give the uploads the days they came in on.
day=0
for file in "$work"/upload/*; do
  touch -d "1995-03-0$((day % 9 + 1)) 21:30" "$file"
  day=$((day + 1))
done
cp "$program" "$work/shelver"
cd "$work"

show() { printf '\n=== %s\n' "$*"; }

show "Pass 1: ./shelver upload upload.dsc files files/files.dsc"
./shelver upload upload.dsc files files/files.dsc || echo "(exit value $?)"
show "files/ now holds:"
ls -l files
show "files/files.dsc now reads:"
tr -d '\r' < files/files.dsc

# A second board shares the one program through a symbolic link and keeps
# its own settings beside the link.
mkdir -p board2/files
printf '%s\r\n' "                      Board 2 - New files" "" > board2/files/files.dsc
ln -s ../shelver board2/shelver
show "Board 2, first run without settings: a sample SHELVER.CFG is written"
board2/shelver || echo "(exit value $?)"

cat > board2/scan.sh <<'SCAN'
#!/bin/sh
# Stands in for a virus scanner: it only says what it was given.
echo "    scan.sh: checked $1"
SCAN
chmod +x board2/scan.sh
# Values may be written in any case: they are upper-cased when read and
# still reach the directories as the host spells them.
printf '%s\r\n' "# Settings of board 2" "$work/upload" "$work/upload.dsc" \
  "$work/board2/files" "$work/board2/files/files.dsc" "$work/board2/scan.sh" \
  > board2/SHELVER.CFG
show "Board 2, second run, from its settings file:"
tr -d '\r' < board2/SHELVER.CFG
board2/shelver || echo "(exit value $?)"
show "board2/files/files.dsc now reads:"
tr -d '\r' < board2/files/files.dsc
