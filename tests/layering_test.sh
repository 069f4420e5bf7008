#!/usr/bin/env bash
# The folders of the program depend in one direction (ARCHITECTURE.md): the
# code of a folder includes only folders on a lower level, never one above it
# nor one beside it, which also leaves no room for a cycle. Test code
# (*_test.cc, tests/, bench/) may include any folder. A folder that holds code
# and has no level here fails the test until it is given one.
set -euo pipefail
source_dir=${1:?usage: layering_test.sh SOURCE_DIR}

# The levels, from the top down; the folders of one line stand beside each other.
levels=(
  "app"
  "lists"
  "transfer"
  "describe"
  "catalogue entries"
  "settings"
  "trust"
  "console text"
  "os"
)
test_folders=" tests bench "

declare -A level
for i in "${!levels[@]}"; do
  for folder in ${levels[$i]}; do level[$folder]=$i; done
done

faults=0
fault() {
  echo "$*"
  faults=$((faults + 1))
}

edges=0
for dir in "$source_dir"/*/; do
  folder=$(basename "$dir")
  [[ $test_folders == *" $folder "* ]] && continue
  mapfile -t files < <(find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cc' \) \
                         ! -name '*_test.cc' | sort)
  ((${#files[@]})) || continue
  if [[ -z ${level[$folder]+known} ]]; then
    fault "$folder/ holds code but has no level in tests/layering_test.sh"
    continue
  fi
  while IFS= read -r found; do
    file=${found%%:*}
    rest=${found#*:}
    line=${rest%%:*}
    included=$(sed -E 's/.*"([a-z0-9_]+)\/.*/\1/' <<< "$rest")
    [[ $included == "$folder" ]] && continue
    where="$folder/$(basename "$file"):$line includes $included/"
    if [[ -z ${level[$included]+known} ]]; then
      fault "$where, which has no level in tests/layering_test.sh"
    elif ((level[$included] < level[$folder])); then
      fault "$where, a folder above $folder/"
    elif ((level[$included] == level[$folder])); then
      fault "$where, a folder beside $folder/"
    else
      edges=$((edges + 1))
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' "${files[@]}" || true)
done

if ((faults)); then
  echo "$faults faults in the layering"
  exit 1
fi
echo "every include goes down a level ($edges includes); 1 passed, 0 failed"
