#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A build folder configured with the tests and then without them lists no test at all: ctest's
# lists are written anew at every configuration, so none names a test program left from before,
# and `ctest --no-tests=error`, as the Makefile runs it, fails there instead of passing on nothing.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
listed() { (cd "$scratch/build" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: //p'; }

cmake -S "$source_dir" -B "$scratch/build" -DSTIRWATCH_TESTS=ON >/dev/null
[[ $(listed | wc -l) -gt 1 ]] || fail "configured with the tests, ctest lists: $(listed)"
cmake -S "$source_dir" -B "$scratch/build" -DSTIRWATCH_TESTS=OFF >/dev/null
[[ -z "$(listed)" ]] || fail "configured without the tests, ctest lists: $(listed)"
if (cd "$scratch/build" && ctest --no-tests=error >/dev/null 2>&1); then
  fail "ctest --no-tests=error passed in a folder without tests"
fi
echo "ok"
