#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what gets installed: `cmake --install` puts exactly the program, its gzipped manual
# page, the changelog and the copyright notice under the prefix; the Debian package holds the
# same files with Debian's owners, modes and the last commit's time stamps, passes lintian with
# no error or warning, runs, renders its page, and comes out byte for byte the same when the same
# sources are built again in another folder.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
usage=$'How to run:\n\tstirwatch [camera ID]'
files=(bin/stirwatch share/doc/stirwatch/changelog.gz share/doc/stirwatch/copyright
  share/man/man1/stirwatch.1.gz)

# cmake --install: nothing else of the build escapes.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
[[ "$installed" == "$(printf './%s ' "${files[@]}")" ]] || fail "cmake --install put: $installed"
[[ "$("$scratch/prefix/bin/stirwatch")" == "$usage" ]] || fail "installed binary's usage text"

# The package's control fields.
deb=$(ls -t "$build"/stirwatch_*.deb 2>/dev/null | head -n 1)
[[ -n "$deb" ]] || fail "no stirwatch_*.deb in $build (make package builds it)"
fields=$(dpkg-deb --field "$deb")
grep -q '^Package: stirwatch$' <<<"$fields" || fail "package name"
grep -q '^Version: [0-9]' <<<"$fields" || fail "version"
grep -q '^Maintainer: .\+<.\+@.\+>' <<<"$fields" || fail "maintainer"
grep -q '^Priority: optional$' <<<"$fields" || fail "priority"
grep -q '^Section: video$' <<<"$fields" || fail "section"
grep -q '^Depends: .*libopencv-videoio' <<<"$fields" || fail "computed dependencies: $fields"
grep -q '^Description: watch a camera' <<<"$fields" || fail "short description"
grep -q '^ stirwatch learns the background' <<<"$fields" || fail "long description"

# Its files: the installed set under /usr, owned by root, 0755 for folders and the program,
# 0644 for the rest, every time stamp the one the package was built from.
listing=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time --numeric-owner)
contents=$(awk '$1 !~ /^d/ {print $NF}' <<<"$listing" | sort | tr '\n' ' ')
[[ "$contents" == "$(printf './usr/%s ' "${files[@]}")" ]] || fail "package holds: $contents"
bad_modes=$(awk '{ want = "-rw-r--r--" } $1 ~ /^d/ { want = "drwxr-xr-x" }
  $NF == "./usr/bin/stirwatch" { want = "-rwxr-xr-x" } $2 != "0/0" || $1 != want' <<<"$listing")
[[ -z "$bad_modes" ]] || fail "owner or mode: $bad_modes"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)}
if [[ -n "$epoch" ]]; then
  stamp=$(TZ=UTC date -d "@$epoch" '+%F %T')
  stale=$(awk -v stamp="$stamp" '$4 " " $5 != stamp' <<<"$listing")
  [[ -z "$stale" ]] || fail "time stamps other than $stamp (the last commit's): $stale"
fi

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/stirwatch
for file in "${files[@]:1}"; do
  cmp -s "$scratch/prefix/$file" "$scratch/root/usr/$file" ||
    fail "cmake --install and the package differ on $file"
done
# gzip -9n: no name, no time stamp, maximum compression.
for gz in "$doc/changelog.gz" "$scratch/root/usr/share/man/man1/stirwatch.1.gz"; do
  [[ "$(head -c 10 "$gz" | od -An -tx1 | tr -d ' \n')" == 1f8b0800000000000203 ]] ||
    fail "$(basename "$gz") is not compressed with gzip -9n"
done

# The copyright file, machine-readable, with the notice of LICENSE and a pointer to the
# licence's text on the system, which is the text of LICENSE.
copyright=$(<"$doc/copyright")
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  <<<"$copyright" || fail "copyright file's format line"
grep -qx 'Upstream-Name: stirwatch' <<<"$copyright" || fail "copyright file's upstream name"
grep -qx 'License: Apache-2.0' <<<"$copyright" || fail "copyright file's licence"
grep -q '"/usr/share/common-licenses/Apache-2.0"' <<<"$copyright" ||
  fail "copyright file's pointer to the licence text"
notice=$(head -n 1 "$source_dir/LICENSE")
[[ "$(sed -n 's/^Copyright: /Copyright /p' <<<"$copyright")" == "$notice" ]] ||
  fail "copyright file's notice differs from LICENSE's: $notice"
tail -n +2 "$source_dir/LICENSE" | cmp -s - /usr/share/common-licenses/Apache-2.0 ||
  fail "LICENSE is not the notice followed by the Apache License 2.0"

# The changelog's latest entry is the packaged version.
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
version=$(sed -n 's/^Version: //p' <<<"$fields")
[[ "$(dpkg-parsechangelog -l "$scratch/changelog" -SVersion)" == "$version" ]] ||
  fail "changelog has no entry for $version"

# The program: stripped, and it runs.
[[ "$(file -b "$scratch/root/usr/bin/stirwatch")" == *", stripped" ]] || fail "binary not stripped"
[[ "$("$scratch/root/usr/bin/stirwatch")" == "$usage" ]] || fail "packaged binary's usage text"
status=0
"$scratch/root/usr/bin/stirwatch" 0 >/dev/null || status=$?
[[ $status -eq 2 ]] || fail "packaged binary's status without a minimum area: $status"
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/stirwatch.1.gz" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION SOURCES "MINIMUM AREA" KEYS MESSAGES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "manual page lacks $section"
done

# lintian: informational and pedantic tags are fine, errors and warnings are not.
lint_status=0
lint=$(lintian --fail-on error,warning "$deb" 2>"$scratch/lintian.err") || lint_status=$?
if [[ $lint_status -ne 0 ]] || grep -q '^[EW]: ' <<<"$lint"; then
  fail "lintian (status $lint_status):"$'\n'"$lint"$'\n'"$(<"$scratch/lintian.err")"
fi

# The same sources built again in another folder, under another umask and without the tests,
# give the same bytes. cpack itself runs under umask 0022, as `make package` runs it (and as
# dpkg-buildpackage does): it gives the archive's members the modes of its scratch files.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
rebuild=$scratch/rebuild
(
  umask 0002
  cmake -S "$source_dir" -B "$rebuild" -DSTIRWATCH_TESTS=OFF \
    -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
    -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" -DSTIRWATCH_SANITIZE="$(cache STIRWATCH_SANITIZE)" \
    -DSTIRWATCH_MAINTAINER="$(cache STIRWATCH_MAINTAINER)"
  cmake --build "$rebuild" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  cd "$rebuild" && umask 0022 && cpack -G DEB
) >"$scratch/rebuild.log" 2>&1 || fail "rebuild in $rebuild:"$'\n'"$(<"$scratch/rebuild.log")"
again=$rebuild/$(basename "$deb")
if ! cmp "$deb" "$again"; then
  list() { dpkg-deb "$1" "$2" | TZ=UTC tar -tv --full-time --numeric-owner; }
  diff <(list --ctrl-tarfile "$deb") <(list --ctrl-tarfile "$again") || true
  diff <(list --fsys-tarfile "$deb") <(list --fsys-tarfile "$again") || true
  mkdir "$scratch/first" "$scratch/second"
  dpkg-deb -R "$deb" "$scratch/first" && dpkg-deb -R "$again" "$scratch/second"
  diff -r "$scratch/first" "$scratch/second" || true
  fail "a second build of the same sources gives a different package"
fi
echo "package test passed: $(basename "$deb"), lintian clean, rebuilt byte for byte"
