#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Mutation check of the analysis pipeline's and the overlay's constants and calls, and of the
# run's lifecycle: applies each mutant of its table, one at a time, to a scratch copy of the tree,
# rebuilds there the test programs that can see it, runs them (or the tests it names), and prints
# the mutants that no test noticed. The working tree is never changed. Where in the sources a
# mutant applies, and the change itself, are scripts/mutant-scope.pl's.
#
# Usage: scripts/mutants.sh [-j JOBS] [-k] [-n] [ID ...]
#   -j JOBS  scratch copies built and tested side by side (default: the lesser of 6 and nproc)
#   -k       keep the scratch folder (printed at the end)
#   -n       only show each mutant as a diff, build nothing
#   ID ...   run only these mutants
# Exit status: 0 when every observable mutant is killed, 1 when one survives, 2 when a mutant
# cannot be applied (its definition is gone, or its text no longer occurs in it exactly once) or
# does not build.
set -euo pipefail

# The table of mutants, in the tree; its head says how a row reads.
readonly TABLE=scripts/mutants.txt

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
keep=0
dry=0
while getopts "j:kn" opt; do
  case "$opt" in
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    n) dry=1 ;;
    *) sed -n '8,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
only=("$@")

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stirwatch-mutants.XXXXXX")
cleanup() { if [[ $keep -eq 0 ]]; then rm -rf "$scratch"; else echo "scratch kept in $scratch"; fi; }
trap cleanup EXIT

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }
unescape() { printf '%s' "${1//\\n/$'\n'}"; }

# The mutants to run, as parallel arrays: where each applies (a definition under src/, or a
# file), its text and replacement, its tests; `kind` is "observable" or "unobservable"; `files`
# is the file its definition is in, once found.
ids=() wheres=() files=() olds=() news=() tests=() kinds=() reasons=()
declare -A short=()
# A file or test field with each word "$NAME" replaced by what the table named so; false (and
# the name on stderr) for a name the table has not given.
expand() {
  local word out=()
  for word in $1; do
    if [[ $word == \$* ]]; then
      [[ -n "${short[${word#\$}]+set}" ]] || { echo "mutants: $TABLE names no $word" >&2; return 1; }
      out+=("${short[${word#\$}]}")
    else
      out+=("$word")
    fi
  done
  printf '%s' "${out[*]}"
}
read_table() {
  local line id where old new seen reason
  while IFS= read -r line; do
    [[ -z "${line//[[:space:]]/}" || $line == \#* ]] && continue
    if [[ $line =~ ^([A-Z_]+)[[:space:]]*=[[:space:]]*(.*)$ ]]; then
      short[${BASH_REMATCH[1]}]=$(trim "${BASH_REMATCH[2]}")
      continue
    fi
    line="$line @@ "  # so that a missing last field reads as empty
    id=$(trim "${line%%@@*}"); line=${line#*@@}
    where=$(trim "${line%%@@*}"); line=${line#*@@}
    old=$(trim "${line%%@@*}"); line=${line#*@@}
    new=$(trim "${line%%@@*}"); line=${line#*@@}
    seen=$(trim "${line%%@@*}"); line=${line#*@@}
    reason=$(trim "${line%%@@*}")
    where=$(expand "$where") && seen=$(expand "$seen") || exit 2
    if [[ ${#only[@]} -gt 0 && " ${only[*]} " != *" $id "* ]]; then continue; fi
    ids+=("$id") wheres+=("$where") files+=("") olds+=("$(unescape "$old")")
    news+=("$(unescape "$new")")
    tests+=("${seen:-unit}") kinds+=("${reason:+un}observable") reasons+=("$reason")
  done <"$root/$TABLE"
}
read_table
[[ ${#ids[@]} -gt 0 ]] || { echo "mutants: no mutant matches: ${only[*]}" >&2; exit 2; }

# Applies mutant `i` in the tree `root`, writing the mutated file to `out` ("-": in place);
# prints the file's path under `root`, or why the mutant does not apply, and is false then.
apply_mutant() {
  OLD=${olds[$2]} NEW=${news[$2]} perl "$here/mutant-scope.pl" apply "$1" "${wheres[$2]}" "$3"
}

# Copies the tree as it stands (tracked and new files, not the ignored build folders).
mkdir -p "$scratch/pristine" "$scratch/results"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$scratch/pristine")

# Every mutant must apply to the pristine copy before any build starts.
errors=0
for i in "${!ids[@]}"; do
  probe="$scratch/probe"
  if ! why=$(apply_mutant "$scratch/pristine" "$i" "$probe"); then
    echo "ERROR       ${ids[$i]}: $why"
    errors=$((errors + 1))
    continue
  fi
  files[$i]=$why
  if [[ $dry -eq 1 ]]; then
    echo "== ${ids[$i]}"
    diff -u --label "a/${files[$i]}" --label "b/${files[$i]}" \
      "$scratch/pristine/${files[$i]}" "$probe" | tail -n +3 || true
  fi
done
[[ $errors -eq 0 ]] || { echo "mutants: $errors mutants do not apply; fix the table"; exit 2; }
[[ $dry -eq 0 ]] || exit 0
echo "mutants: ${#ids[@]} mutants, $jobs scratch builds in $scratch"

# The test programs by the names the table uses: their build targets and their paths.
declare -A target=([unit]=unit_tests [e2e]=e2e_tests [gui]=gui_tests [streams]=stream_tests
  [camera]=camera_tests)
declare -A binary=([unit]=tests/unit/unit_tests [e2e]=tests/e2e/e2e_tests
  [gui]=tests/e2e/gui_tests [streams]=tests/e2e/stream_tests [camera]=tests/e2e/camera_tests)
for i in "${!ids[@]}"; do
  read -ra selection <<<"${tests[$i]}"
  for one in "${selection[@]}"; do
    if [[ -z "${target[${one%%:*}]:-}" ]]; then
      echo "mutants: ${ids[$i]} names an unknown test program: $one" >&2
      exit 2
    fi
  done
done

# The build targets of a list of tests.
targets_of() {
  local one selection out=()
  read -ra selection <<<"$1"
  for one in "${selection[@]}"; do out+=("${target[${one%%:*}]}"); done
  printf '%s\n' "${out[@]}" | sort -u | paste -sd ' ' -
}

# Runs a list of tests in `build`, output to `log`; false at the first program that fails.
run_tests() {
  local build=$1 list=$2 log=$3 one program filter selection
  read -ra selection <<<"$list"
  for one in "${selection[@]}"; do
    program=${one%%:*}
    filter=
    [[ $one == *:* ]] && filter=--gtest_filter=${one#*:}
    (cd "$build" && timeout 600 "${binary[$program]}" --gtest_brief=1 $filter) >>"$log" 2>&1 ||
      return 1
  done
}

# One worker per scratch copy: configure and build what its mutants need once, and run each of
# their lists of tests unmutated; then per mutant patch, rebuild the test programs it names, run
# them, restore. Each writes one result file per mutant: status, then the killers.
worker() {
  local w=$1 src="$scratch/w$1/src" build="$scratch/w$1/build" i file out list
  local mine=() lists=()
  for ((i = w; i < ${#ids[@]}; i += jobs)); do mine+=("$i") lists+=("${tests[$i]}"); done
  mkdir -p "$scratch/w$w"
  cp -a "$scratch/pristine" "$src"
  # shellcheck disable=SC2046
  if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTIRWATCH_TESTS=ON &&
         cmake --build "$build" -j 1 --target $(targets_of "${lists[*]}"); } \
      >"$scratch/w$w/setup.log" 2>&1; then
    echo "mutants: the unmutated tree does not build, see $scratch/w$w/setup.log" >&2
    return 1
  fi
  while IFS= read -r list; do
    if ! run_tests "$build" "$list" "$scratch/w$w/setup.log"; then
      echo "mutants: $list fails without a mutant, see $scratch/w$w/setup.log" >&2
      return 1
    fi
  done < <(printf '%s\n' "${lists[@]}" | sort -u)
  for i in "${mine[@]}"; do
    file="$src/${files[$i]}"
    out="$scratch/results/$i"
    : >"$out.run"
    if ! apply_mutant "$src" "$i" - >/dev/null; then
      echo "noapply" >"$out"
    # shellcheck disable=SC2046
    elif ! cmake --build "$build" -j 1 --target $(targets_of "${tests[$i]}") >"$out.build" 2>&1; then
      echo "nobuild" >"$out"
    elif run_tests "$build" "${tests[$i]}" "$out.run"; then
      echo "survived" >"$out"
    else
      { echo "killed"
        sed -n 's/^\[  FAILED  \] \([A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\).*/\1/p' "$out.run" | sort -u
      } >"$out"
    fi
    cp "$scratch/pristine/${files[$i]}" "$file"  # a newer time stamp: rebuilt next round
  done
}

pids=()
for ((w = 0; w < jobs && w < ${#ids[@]}; w++)); do
  worker "$w" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed -eq 0 ]] || exit 2

survivors=() nobuild=() surprises=()
for i in "${!ids[@]}"; do
  status=$(head -n 1 "$scratch/results/$i")
  killers=$(tail -n +2 "$scratch/results/$i" | paste -sd ' ' -)
  case "${kinds[$i]}:$status" in
    observable:killed) printf 'killed      %-21s by %s\n' "${ids[$i]}" "${killers:-a crash or hang}" ;;
    observable:survived) printf 'SURVIVED    %s\n' "${ids[$i]}"; survivors+=("${ids[$i]}") ;;
    unobservable:survived) printf 'unobserved  %-20s %s\n' "${ids[$i]}" "${reasons[$i]}" ;;
    unobservable:killed)
      printf 'SURPRISE    %-20s killed by %s, yet listed as unobservable\n' "${ids[$i]}" \
        "${killers:-a crash or hang}"
      surprises+=("${ids[$i]}") ;;
    *:nobuild) printf 'ERROR       %-20s does not build\n' "${ids[$i]}"; nobuild+=("${ids[$i]}") ;;
    *:noapply) printf 'ERROR       %-20s does not apply\n' "${ids[$i]}"; nobuild+=("${ids[$i]}") ;;
  esac
done

echo "mutants: ${#ids[@]} run, ${#survivors[@]} survivors${survivors:+: ${survivors[*]}}"
[[ ${#nobuild[@]} -eq 0 && ${#surprises[@]} -eq 0 ]] || exit 2
[[ ${#survivors[@]} -eq 0 ]] || exit 1
