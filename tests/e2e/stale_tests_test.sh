#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A build folder configured with the tests and then without them (as `make`, `make demo` and
# `make bench` do) must not let ctest run the test binaries left from before: ctest there runs
# only the test that says the folder has no tests.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
listed() { (cd "$scratch/build" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: //p'; }

cmake -S "$source_dir" -B "$scratch/build" -DSTIRWATCH_TESTS=ON >/dev/null
[[ $(listed | wc -l) -gt 1 ]] || fail "configured with the tests, ctest lists: $(listed)"
cmake -S "$source_dir" -B "$scratch/build" -DSTIRWATCH_TESTS=OFF >/dev/null
[[ "$(listed)" == "no-tests-in-this-build" ]] || fail "configured without the tests, ctest lists: $(listed)"
[[ ! -e "$scratch/build/tests" ]] || fail "the old test folder is still there"
if (cd "$scratch/build" && ctest >/dev/null 2>&1); then fail "ctest passed in a folder without tests"; fi
echo "ok"
