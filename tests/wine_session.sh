#!/usr/bin/env bash
# The Wine session the Windows tests share, in the prefix WINEPREFIX names.
#
# Wine's server and the programs it runs in the background (services,
# device drivers, the desktop) keep the standard error of the program that
# first needed them, and Debian's wineserver ends as soon as its last
# program does. A test that happened to be that program would have its
# output held open by them until every other Wine program had ended, and
# ctest waits for a test's output to close: the test ran on, long after its
# program had passed, until its time was up. So the prefix is made when
# the tests are built, the session starts before the first test with its
# background programs writing to a log of their own and lasts until the
# last test has ended, and no test starts any of them.
#
#   wine_session.sh WINE WINESERVER LOG prepare|start|stop
set -euo pipefail
wine=$1
wineserver=$2
log=$3
case $4 in
  prepare)  # the prefix, made in full, its server ended once it is saved
    # A build without the preset, whose environment names the prefix, would
    # make the user's own: the tests then make it as they first run.
    [ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set: no prefix made"; exit 0; }
    "$wine" wineboot --init < /dev/null >> "$log" 2>&1
    "$wineserver" -w
    ;;
  start)
    # A server still running is one that the listing of the tests started,
    # or one left by a run that was interrupted: it goes, with its programs.
    "$wineserver" -k 2> /dev/null || true
    "$wineserver" -w
    "$wineserver" -p < /dev/null >> "$log" 2>&1
    # The session's first program brings up the services; a console program
    # in a console of its own brings up the desktop, as a program started
    # without a console does when it runs a batch file.
    "$wine" start /wait /min cmd /c exit < /dev/null >> "$log" 2>&1
    ;;
  stop)
    "$wineserver" -k
    "$wineserver" -w
    ;;
  *)
    echo "usage: $0 WINE WINESERVER LOG prepare|start|stop" >&2
    exit 2
    ;;
esac
