#!/usr/bin/env bash
# Checks what gets installed: `cmake --install` puts exactly the program and its manual page
# under the prefix, and the Debian package, unpacked into a scratch root, holds the same, runs,
# and renders its page.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
usage=$'How to run:\n\tstirwatch [camera ID]'

# cmake --install: nothing else of the build escapes.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
[[ "$installed" == "./bin/stirwatch ./share/man/man1/stirwatch.1 " ]] ||
  fail "cmake --install put: $installed"
[[ "$("$scratch/prefix/bin/stirwatch")" == "$usage" ]] || fail "installed binary's usage text"

# The package.
deb=$(ls -t "$build"/stirwatch_*.deb 2>/dev/null | head -n 1)
[[ -n "$deb" ]] || fail "no stirwatch_*.deb in $build (make package builds it)"
fields=$(dpkg-deb --field "$deb")
grep -q '^Package: stirwatch$' <<<"$fields" || fail "package name"
grep -q '^Version: [0-9]' <<<"$fields" || fail "version"
grep -q '^Maintainer: .\+<.\+@.\+>' <<<"$fields" || fail "maintainer"
grep -q '^Depends: .*libopencv-videoio' <<<"$fields" || fail "computed dependencies: $fields"
grep -q '^Description: watch a camera' <<<"$fields" || fail "short description"
grep -q '^ stirwatch learns the background' <<<"$fields" || fail "long description"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$' | sort | tr '\n' ' ')
[[ "$contents" == "./usr/bin/stirwatch ./usr/share/man/man1/stirwatch.1 " ]] ||
  fail "package holds: $contents"

dpkg-deb -x "$deb" "$scratch/root"
[[ "$("$scratch/root/usr/bin/stirwatch")" == "$usage" ]] || fail "packaged binary's usage text"
status=0
"$scratch/root/usr/bin/stirwatch" 0 >/dev/null || status=$?
[[ $status -eq 2 ]] || fail "packaged binary's status without a minimum area: $status"
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/stirwatch.1" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION SOURCES "MINIMUM AREA" KEYS MESSAGES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "manual page lacks $section"
done
echo "package test passed: $(basename "$deb")"
