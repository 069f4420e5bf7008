#!/usr/bin/env bash
# Configures the program in a scratch build tree as on a Unix that lacks one
# Linux call the backend needs (its check's result preset to "not found")
# and expects the configure to stop with an error that names that call.
set -euo pipefail
source_dir=$1
compiler=$2
generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if cmake -S "$source_dir" -B "$scratch" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
     -DBUILD_TESTING=OFF -DSHELVER_HAVE_SYNCFS=0 > "$scratch/configure.log" 2>&1; then
  echo "configure succeeded without syncfs"
  exit 1
fi
expected='SHELVER is not supported yet on this host: missing syncfs (the backend'
if ! grep -qF "$expected" "$scratch/configure.log"; then
  echo "configure failed without saying what is missing:"
  cat "$scratch/configure.log"
  exit 1
fi
echo "1 passed, 0 failed"
