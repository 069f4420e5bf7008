# The pass a package test runs with the program it installed: one upload
# with its entry in a board directory, settings beside the program in any
# case and with no external command, then what the pass must have left.
# Sourced; the caller sets board and scratch.

lay_out_board() {
  mkdir -p "$board/upload" "$board/files"
  printf 'hello\r\n' > "$board/upload/readme.txt"
  printf '%-33s%s\r\n' README.TXT "Read this first" > "$board/upload.dsc"
  printf '%s\r\n' "$board/UPLOAD" "$board/upload.dsc" "$board/files" "$board/files/files.dsc" \
    > "$board/SHELVER.CFG"
}

# Takes the exit value of the run; its output is in $scratch/stdout and
# $scratch/stderr.
check_board() {
  if [ "$1" -ne 0 ] || [ -s "$scratch/stdout" ]; then
    echo "exit $1"; cat "$scratch/stderr"; exit 1
  fi
  grep -q 'Update Sucessfull.' "$scratch/stderr"
  cmp "$board/upload/readme.txt" "$board/files/README.TXT"
  # The new list takes its name as the settings spell it.
  grep -q '^README.TXT          7  [0-9-]*  Read this first' "$board/files/FILES.DSC"
  test ! -e "$board/SHELVER.TMP"
  echo "1 passed, 0 failed"
}
