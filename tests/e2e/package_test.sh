#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what gets installed: `cmake --install` puts exactly the program, its gzipped manual
# page, the changelog and the copyright notice under the prefix; the Debian package holds the
# same files with Debian's owners, modes and the last commit's time stamps, holds the build
# folder's program hardened as Debian's are, passes lintian with no error, warning or hardening
# tag, runs, renders its page, and comes out byte for byte the same when the same sources are
# built again in another folder.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
usage=$'How to run:\n\tstirwatch [camera ID]'
files=(bin/stirwatch share/doc/stirwatch/changelog.gz share/doc/stirwatch/copyright
  share/man/man1/stirwatch.1.gz)

# cmake --install: nothing else of the build escapes.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
[[ "$installed" == "$(printf './%s ' "${files[@]}")" ]] || fail "cmake --install put: $installed"
[[ "$("$scratch/prefix/bin/stirwatch")" == "$usage" ]] || fail "installed binary's usage text"

# The package's control fields.
# ls fails when there is none; the check below then says so.
deb=$(ls -t "$build"/stirwatch_*.deb 2>/dev/null | head -n 1 || true)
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

# The program: the build folder's own, stripped (the same GNU build ID), and it runs.
[[ "$(file -b "$scratch/root/usr/bin/stirwatch")" == *", stripped" ]] || fail "binary not stripped"
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
id=$(build_id "$build/stirwatch")
[[ -n "$id" ]] || fail "$build/stirwatch has no GNU build ID"
[[ "$(build_id "$scratch/root/usr/bin/stirwatch")" == "$id" ]] ||
  fail "the packaged program is not $build/stirwatch (build ID $id)"
[[ "$("$scratch/root/usr/bin/stirwatch")" == "$usage" ]] || fail "packaged binary's usage text"
status=0
"$scratch/root/usr/bin/stirwatch" 0 >/dev/null || status=$?
[[ $status -eq 2 ]] || fail "packaged binary's status without a minimum area: $status"

# Hardened with Debian's flags: a position-independent executable, full RELRO (the GOT made
# read-only once every symbol is bound at load), the stack protector, and none of the sections
# Debian strips (.comment, .note).
program=$scratch/root/usr/bin/stirwatch
readelf -W --file-header --program-headers --section-headers --dynamic --dyn-syms "$program" \
  >"$scratch/readelf" || fail "readelf on the packaged binary"
elf=$(<"$scratch/readelf")
grep -q '^ *Type: *DYN (Position-Independent Executable' <<<"$elf" || fail "not a PIE"
grep -q '^ *GNU_RELRO ' <<<"$elf" || fail "no RELRO segment"
grep -Eq '\((BIND_NOW|FLAGS)\) .*BIND_NOW|\(FLAGS_1\) .*\bNOW\b' <<<"$elf" ||
  fail "partial RELRO only: no BIND_NOW"
grep -Eq ' __stack_chk_fail(@| |$)' <<<"$elf" || fail "no stack protector: no __stack_chk_fail"
if grep -Eq '^ *\[ *[0-9]+\] \.(comment|note) ' <<<"$elf"; then
  fail "a .comment or .note section is left"
fi
# Fortified libc calls. glibc calls the plain function wherever the compiler proves the sizes
# fit, so a program whose every call is proved safe imports no __*_chk function and looks
# unfortified to readelf and lintian (stirwatch's poll and recv take constant sizes). So the
# flags its objects were compiled with (the Makefile generator's flags.make) must turn a read
# whose size is known only at run time into __read_chk.
printf '%s\n' '#include <unistd.h>' \
  'int probe(int fd, unsigned long n) { char b[16]; return read(fd, b, n) > 0 ? b[0] : 0; }' \
  >"$scratch/probe.cpp"
for target in stirwatch_core stirwatch; do
  flags_file=$build/CMakeFiles/$target.dir/flags.make
  [[ -f "$flags_file" ]] || fail "no $flags_file (configure with the Makefile generator)"
  read -ra flags <<<"$(sed -n 's/^CXX_\(DEFINES\|FLAGS\) = //p' "$flags_file" | tr '\n' ' ')"
  "$(cache CMAKE_CXX_COMPILER)" "${flags[@]}" -c "$scratch/probe.cpp" -o "$scratch/probe.o" ||
    fail "the probe does not compile with $target's flags: ${flags[*]}"
  grep -q ' __read_chk' <<<"$(nm -u "$scratch/probe.o")" ||
    fail "$target is compiled without fortified libc calls: ${flags[*]}"
done
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/stirwatch.1.gz" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION SOURCES "MINIMUM AREA" KEYS MESSAGES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "manual page lacks $section"
done

# lintian with every tag shown: errors and warnings fail, and so do the hardening tags and
# binary-has-unneeded-section, which lintian only calls informational. Other informational,
# pedantic and experimental tags are fine, and so is hardening-no-fortify-functions, which reads
# only the imports: the probe above has shown the program's objects fortified.
lint_status=0
lint=$(lintian -EvIL +pedantic --fail-on error,warning "$deb" 2>"$scratch/lintian.err") ||
  lint_status=$?
refused=$(grep -E '^[EW]: |^.: [^ ]+: (hardening-[a-z-]+|binary-has-unneeded-section)( |$)' \
  <<<"$lint" | grep -v ': hardening-no-fortify-functions' || true)
if [[ $lint_status -ne 0 || -n "$refused" ]]; then
  fail "lintian (status $lint_status):"$'\n'"$lint"$'\n'"$(<"$scratch/lintian.err")"
fi

# The same sources built again in another folder, under another umask and without the tests,
# give the same bytes. cpack itself runs under umask 0022, as `make package` runs it (and as
# dpkg-buildpackage does): it gives the archive's members the modes of its scratch files.
rebuild=$scratch/rebuild
(
  umask 0002
  cmake -S "$source_dir" -B "$rebuild" -DSTIRWATCH_TESTS=OFF \
    -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
    -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" -DSTIRWATCH_SANITIZE="$(cache STIRWATCH_SANITIZE)" \
    -DSTIRWATCH_HARDENING="$(cache STIRWATCH_HARDENING)" \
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
