#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The rooms of src/ include only from the rooms before them, in this order, and the entry
# routine's files (src/main.cpp, src/watch.hpp) from any: a lower room never reaches up.
set -euo pipefail
src=$(cd "$(dirname "$0")/../src" && pwd)
rooms=(arguments secrets output capture motion display guard)
rank() {
  local i
  for i in "${!rooms[@]}"; do [[ ${rooms[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo "unknown"
}
status=0
for file in "$src"/*/*.[ch]pp; do
  room=$(basename "$(dirname "$file")")
  own=$(rank "$room")
  [[ $own != unknown ]] || { echo "layers: $file is in a room of no known rank"; status=1; continue; }
  while read -r included; do
    other=${included%%/*}
    [[ $included == */* ]] || { echo "layers: $file includes $included, the entry routine's"; status=1; continue; }
    theirs=$(rank "$other")
    if [[ $theirs == unknown || $theirs -gt $own ]]; then
      echo "layers: ${file#"$src"/} includes $included, from a room above its own"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
exit "$status"
