#!/usr/bin/env bash
# The layering check fails where it must: on an include of a folder above,
# of a folder beside, on a cycle and on a folder of code that has no level,
# each with a line that names the include; test code may include anything.
set -euo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Lays out a tree of "file=included" pairs and runs the check over it; the
# check's first line must be the expected one ("" for a pass).
expect() {
  local name=$1 expected=$2
  shift 2
  rm -rf "$scratch/tree"
  for pair in "$@"; do
    mkdir -p "$scratch/tree/$(dirname "${pair%%=*}")"
    echo "#include \"${pair#*=}\"" >> "$scratch/tree/${pair%%=*}"
  done
  local output status=0
  output=$(bash "$check" "$scratch/tree" 2>&1) || status=$?
  if [[ -z $expected ]]; then
    ((status == 0)) || { echo "$name: refused: $output"; exit 1; }
  elif ((status == 0)) || [[ $(head -n 1 <<< "$output") != "$expected" ]]; then
    echo "$name: expected \"$expected\", got (status $status):"
    echo "$output"
    exit 1
  fi
}

expect "downward includes and test code pass" "" \
  "app/driver.cc=lists/scan.h" "os/os.h=os/errors.h" "os/os_test.cc=app/driver.h" \
  "tests/board.cc=app/driver.h"
expect "an include of a folder above" "os/os.h:1 includes console/, a folder above os/" \
  "os/os.h=console/console.h"
expect "an include of a folder beside" "text/text.h:1 includes console/, a folder beside text/" \
  "text/text.h=console/console.h"
expect "a cycle" "transfer/transfer.h:1 includes lists/, a folder above transfer/" \
  "lists/scan.h=transfer/transfer.h" "transfer/transfer.h=lists/scan.h"
expect "a folder of code without a level" \
  "archive/ holds code but has no level in tests/layering_test.sh" "archive/zip.cc=lists/scan.h"
expect "an include of a folder without a level" \
  "lists/scan.cc:1 includes archive/, which has no level in tests/layering_test.sh" \
  "lists/scan.cc=archive/zip.h"
echo "6 passed, 0 failed"
