#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command (default: make test) in a fresh clone of this repository's HEAD, inside a fresh
# Debian root of RELEASE (trixie, testing, sid...) for ARCH (amd64, i386, arm64).
# Usage: scripts/debian-root.sh [--prepare] RELEASE ARCH [COMMAND ARG...]
#   e.g. scripts/debian-root.sh trixie amd64 make test JOBS=2
# --prepare makes the cached root and runs nothing, so that a caller can make it while it does
# other work.
#
# The cached root is mmdebstrap's minimal system from the mirror the host's apt uses, with git,
# make, sudo and every package of scripts/install-deps.sh's build, test and package sets
# (STIRWATCH_ROOT_SETS names others, for a root of their own: "camera" for the unit tests and the
# camera table alone). It is kept in $STIRWATCH_CACHE (default /var/cache/stirwatch) under a name
# that holds a hash of those sets' packages, so that a change to them makes it anew.
# STIRWATCH_RECOMMENDS=1 installs the sets with their Recommends, as a desktop's apt does (a root
# of its own). Each run works on
# its own copy, which is removed afterwards with every mount in it undone first.
# STIRWATCH_ROOT_SETUP=SCRIPT (a path in this repository) gives a root of its own flavour: a copy
# of the cached root above, in which SCRIPT has run as root with STIRWATCH_RECOMMENDS, JOBS and
# CCACHE_DIR set ($STIRWATCH_CACHE/ccache, kept from one root to the next); its name holds a hash
# of SCRIPT too.
# A mirror whose Release file has expired (a frozen one) is read with Acquire::Check-Valid-Until
# off, inside the root too; a current mirror is read as apt reads it by default.
# arm64 on another architecture runs under qemu's user emulation: its binfmt handler is
# registered when missing, and whatever this script registered or mounted for it is undone when
# no run needs it any more. Needs root, or sudo.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$0" "$@"
fi
prepare_only=false
if [[ ${1:-} == --prepare ]]; then
  prepare_only=true
  shift
fi
if [[ $# -lt 2 ]]; then
  echo "usage: $0 [--prepare] RELEASE ARCH [COMMAND ARG...]" >&2
  exit 2
fi
release=$1 arch=$2
shift 2
case "$arch" in
  amd64 | i386 | arm64) ;;
  *) echo "debian-root: unsupported architecture '$arch' (amd64, i386 or arm64)" >&2; exit 2 ;;
esac
[[ $# -gt 0 ]] || set -- make test
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${STIRWATCH_CACHE:-/var/cache/stirwatch}
recommends=${STIRWATCH_RECOMMENDS:-0}
[[ $recommends == 1 ]] || recommends=0
default_sets="build test package"
sets=${STIRWATCH_ROOT_SETS:-$default_sets}
flavour=$release-$arch
[[ $sets == "$default_sets" ]] || flavour+=-${sets// /-}
[[ $recommends == 0 ]] || flavour+=-recommends
# shellcheck disable=SC2086 # the sets are words
packages=$("$repo/scripts/install-deps.sh" --list $sets)
key=$(sha256sum <<<"$packages" | cut -c 1-16)
setup=${STIRWATCH_ROOT_SETUP:-}
if [[ -n $setup ]]; then
  [[ -f "$repo/$setup" ]] || { echo "debian-root: no setup script $repo/$setup" >&2; exit 2; }
  base_pristine=$cache/root-$flavour-$key
  base_lock=$cache/root-$flavour.lock
  flavour+=-$(basename "$setup" .sh)
  key=$({ echo "$packages"; cat "$repo/$setup"; } | sha256sum | cut -c 1-16)
fi
pristine=$cache/root-$flavour-$key
marker=$pristine/.stirwatch-pristine-complete
inside_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "debian-root $flavour: $*" >&2; }
phase_start=$SECONDS
phase() {
  say "$1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

# The sites the host's apt reads: the main suites' and the security suite's.
host_site() {
  apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Packages' |
    awk -v want="$1" '($2 ~ /-security$/) == (want == "security") { print $1; exit }'
}

# True when the suite's Release file on the mirror carries a Valid-Until that has passed.
release_expired() {
  local file=$scratch_dir/InRelease until
  /usr/lib/apt/apt-helper download-file "$1/dists/$2/InRelease" "$file" >/dev/null 2>&1 ||
    return 1
  until=$(sed -n 's/^Valid-Until: //p' "$file")
  [[ -n "$until" ]] && [[ $(date -d "$until" +%s) -lt $(date +%s) ]]
}

# Mounts and removal. Each mount made is recorded, so that every way out undoes them (in
# reverse order) before a root is removed, and a root that still has a mount is never removed:
# its /dev is the host's.
mounts=()
child=
work=
scratch_dir=
mount_root() {
  local root=$1 m
  for m in proc sys dev dev/pts dev/shm; do
    mkdir -p "$root/$m"
    if [[ $m == proc ]]; then
      mount -t proc proc "$root/proc"
    else
      mount --bind "/$m" "$root/$m"
    fi
    mounts+=("$root/$m")
  done
  rm -f "$root/etc/resolv.conf"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "${mounts[i]}"; then
      umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
    fi
  done
  mounts=()
}
remove_root() {
  local root=$1
  [[ -n "$root" && -d "$root" ]] || return 0
  if findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r "/") == 1 || $0 == r { found = 1 } END { exit !found }'; then
    say "not removing $root: something is still mounted in it:"
    findmnt -rn -o TARGET | grep -F "$root" >&2 || true
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# qemu's binfmt handler for arm64. Runs that need it hold a shared lock; the run that registered
# a handler or mounted binfmt_misc takes the lock exclusively, once the others are done, to undo
# that. The handler is the kernel's, one for the whole machine, so the lock is too, whatever
# cache each run uses.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_lock=/run/lock/stirwatch-binfmt.lock
binfmt_before=
binfmt_mounted=false
binfmt_disabled=false
binfmt_entries() { find "$binfmt" -mindepth 1 -maxdepth 1 ! -name register ! -name status -printf '%f\n' | sort; }
binfmt_ready() { mountpoint -q "$binfmt" && grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; }
binfmt_setup() {
  [[ $arch == arm64 && $(dpkg --print-architecture) != arm64 ]] || return 0
  mkdir -p "${binfmt_lock%/*}"
  exec 8>"$binfmt_lock"
  flock -s 8
  binfmt_ready && return 0
  flock -u 8
  flock -x 8
  if ! binfmt_ready; then
    if ! mountpoint -q "$binfmt"; then
      mount -t binfmt_misc binfmt_misc "$binfmt"
      binfmt_mounted=true
    fi
    binfmt_before=$(binfmt_entries)$'\n'
    [[ ! -e $binfmt/qemu-aarch64 ]] || binfmt_disabled=true
    "$repo/scripts/install-deps.sh" emulation
    [[ -e $binfmt/qemu-aarch64 ]] || update-binfmts --import qemu-aarch64 || true
    grep -qx enabled "$binfmt/qemu-aarch64" || update-binfmts --enable qemu-aarch64 || true
    binfmt_ready || { say "qemu-aarch64's binfmt handler could not be registered"; return 1; }
    say "registered qemu-aarch64's binfmt handler"
  fi
  flock -s 8
}
binfmt_restore() {
  local entry
  [[ $binfmt_mounted == true || -n "$binfmt_before" ]] || return 0
  flock -x 8
  for entry in $(binfmt_entries); do
    if ! grep -qx "$entry" <<<"$binfmt_before"; then
      echo -1 >"$binfmt/$entry"
      say "unregistered the binfmt handler $entry"
    fi
  done
  if [[ $binfmt_disabled == true ]]; then
    echo 0 >"$binfmt/qemu-aarch64"
    say "disabled the binfmt handler qemu-aarch64 again"
  fi
  [[ $binfmt_mounted == false ]] || umount "$binfmt"
  exec 8>&-
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [[ -n "$child" ]] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || true
    for _ in $(seq 20); do kill -0 "$child" 2>/dev/null || break; sleep 0.5; done
    kill -KILL -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  unmount_all
  if [[ -n "$work" ]]; then
    remove_root "$work" || status=1
    phase "removing the scratch root"
  fi
  [[ -z "$scratch_dir" ]] || rm -rf "$scratch_dir"
  binfmt_restore || status=1
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# in_root ROOT COMMAND...: runs COMMAND as root in ROOT with a clean environment, in a session of
# its own, so that an interrupt reaches all it started through the cleanup above. The kernel
# shares the processor between sessions first (their autogroups) and by niceness only within
# one, so the new session's group takes this script's niceness: a root made beside other work at
# a low priority keeps it.
in_root() {
  local root=$1 status=0
  shift
  setsid sh -c 'echo "$(nice)" >/proc/self/autogroup 2>/dev/null || true; exec "$@"' sh \
    chroot "$root" /usr/bin/env -i PATH="$inside_path" HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" "$@" </dev/null &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}

# The cached root, made in a scratch folder and renamed once complete, under the flavour's lock,
# so that a failed or concurrent run leaves no half-made root behind. Roots of the same flavour
# made from another install-deps.sh are removed then: copies of a root are made under a shared
# hold of the same lock, so none is being read.
make_pristine() {
  local mirror security suites options=() include
  if [[ -n $setup ]]; then
    make_setup_pristine
    return
  fi
  "$repo/scripts/install-deps.sh" root
  mirror=$(host_site main)
  mirror=${mirror:-http://deb.debian.org/debian}
  mirror=${mirror%/}
  security=$(host_site security)
  security=${security:-http://deb.debian.org/debian-security}
  security=${security%/}
  suites=("deb $mirror $release main")
  case "$release" in
    testing | unstable | sid | experimental) ;;
    *) suites+=("deb $mirror $release-updates main" "deb $security $release-security main") ;;
  esac
  if release_expired "$mirror" "$release"; then
    say "$mirror's $release Release file has expired: reading it with Check-Valid-Until off"
    options+=(--aptopt='Acquire::Check-Valid-Until "false"')
  fi
  # Without Recommends, mmdebstrap installs the sets' packages with the base system: its apt
  # runs on the host, where one run inside the root would be emulated for another architecture.
  # install-deps.sh then finds them all there. With Recommends, install-deps.sh installs them, as
  # a desktop's apt would.
  include=git,make,sudo,ca-certificates
  [[ $recommends == 1 ]] || include+=,${packages//$'\n'/,}
  say "making the cached root from $mirror"
  work=$(mktemp -d "$cache/root-$flavour-$key.new.XXXXXX")
  chmod 0755 "$work"
  mmdebstrap --variant=minbase --arch="$arch" --include="$include" \
    "${options[@]}" "$release" "$work" "${suites[@]}" >"$work.log" 2>&1 ||
    { tail -n 30 "$work.log" >&2; rm -f "$work.log"; say "mmdebstrap failed"; return 1; }
  rm -f "$work.log"
  phase "mmdebstrap"
  cp "$repo/scripts/install-deps.sh" "$work/root/install-deps.sh"
  mount_root "$work"
  in_root "$work" sh -c 'STIRWATCH_RECOMMENDS=$1 /root/install-deps.sh $2 &&
    apt-get clean && rm -rf /var/lib/apt/lists/* /root/install-deps.sh' sh "$recommends" "$sets"
  unmount_all
  phase "installing the packages"
  touch "$work/${marker##*/}"
  mv "$work" "$pristine"
  work=
  remove_stale_roots
}

# Removes the cached roots of this flavour made from other sources than this one's.
remove_stale_roots() {
  local old
  for old in "$cache/root-$flavour-"*; do
    [[ "${old#"$cache/root-$flavour-"}" =~ ^[0-9a-f]{16}$ && "$old" != "$pristine" ]] || continue
    remove_root "$old" && say "removed the stale cached root $old"
  done
}

# A root of a setup script's flavour: the cached root (made first when missing), copied under a
# shared hold of its lock, then the script run in the copy.
make_setup_pristine() {
  STIRWATCH_ROOT_SETUP= "$0" --prepare "$release" "$arch"
  phase_start=$SECONDS
  say "making the cached root from $base_pristine and $setup"
  work=$(mktemp -d "$cache/root-$flavour-$key.new.XXXXXX")
  chmod 0755 "$work"
  exec 7>"$base_lock"
  flock -s 7
  cp -a "$base_pristine/." "$work/"
  exec 7>&-
  rm -f "$work/${marker##*/}"
  phase "copying the cached root"
  cp "$repo/$setup" "$work/root/setup.sh"
  mkdir -p "$cache/ccache" "$work/var/cache/ccache"
  mount_root "$work"
  mount --bind "$cache/ccache" "$work/var/cache/ccache"
  mounts+=("$work/var/cache/ccache")
  in_root "$work" env STIRWATCH_RECOMMENDS="$recommends" JOBS="${JOBS:-$(nproc)}" \
    CCACHE_DIR=/var/cache/ccache /root/setup.sh
  unmount_all
  rm -f "$work/root/setup.sh"
  phase "running $setup"
  touch "$work/${marker##*/}"
  mv "$work" "$pristine"
  work=
  remove_stale_roots
}

mkdir -p "$cache"
scratch_dir=$(mktemp -d)
binfmt_setup
exec 9>"$cache/root-$flavour.lock"
if [[ ! -e "$marker" ]]; then
  flock -x 9
  [[ -e "$marker" ]] || make_pristine
  flock -u 9
fi
if [[ $prepare_only == true ]]; then
  say "the cached root is $pristine"
  exit 0
fi

flock -s 9
work=$(mktemp -d "$cache/run-$flavour.XXXXXX")
chmod 0755 "$work"
cp -a "$pristine/." "$work/"
flock -u 9
rm -f "$work/${marker##*/}"
phase "copying the cached root"

# A clone of HEAD, as CI's own: only committed files go in. The repository is read as its owner
# (git refuses a repository of another user, as this one is when run through sudo), through a
# bundle that root then clones.
owner=()
[[ $(stat -c %u "$repo") -eq 0 ]] || owner=(runuser -u "$(stat -c %U "$repo")" --)
"${owner[@]}" git -C "$repo" bundle create -q - HEAD >"$work/root/stirwatch.bundle"
git -c advice.detachedHead=false clone -q "$work/root/stirwatch.bundle" "$work/root/stirwatch"
rm "$work/root/stirwatch.bundle"
head=$(git -C "$work/root/stirwatch" rev-parse HEAD)
say "running '$*' on $head in $work"
mount_root "$work"
status=0
in_root "$work" sh -c 'cd /root/stirwatch && exec "$@"' sh "$@" || status=$?
phase "'$*'"
say "'$*' exited with status $status"
exit "$status"
