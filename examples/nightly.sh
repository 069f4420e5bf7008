#!/bin/sh
# A nightly pass for one board, run from the crontab of the board's account:
#   30 4 * * *  /var/lib/shelver/board1/nightly.sh
# The record of every pass is appended to nightly.log in the board's home,
# and the screen's text of the last pass is kept in last-pass.txt. When a
# pass fails, the last line of the record goes to standard output, which
# cron mails to the account.
home=/var/lib/shelver/board1
SHELVER_HOME=$home shelver --log "$home/nightly.log" 2>"$home/last-pass.txt" || {
  tail -n 1 "$home/nightly.log"
  exit 1
}
