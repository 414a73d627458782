#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command (default: make test) in a fresh clone of this repository's HEAD, inside a fresh
# Debian 13 root that has only what a new user starts from: a minimal system with git, make and
# sudo. Whatever else the command needs, the project installs there itself.
# Usage: scripts/debian13.sh [COMMAND ARG...]     e.g. scripts/debian13.sh make test JOBS=2
# The pristine root is made once with debootstrap from the mirror the host's apt uses and kept in
# $STIRWATCH_CACHE (default /var/cache/stirwatch); each run works on its own copy of it, which is
# removed afterwards, with every mount in it undone first. Needs root, or sudo.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$0" "$@"
fi
[[ $# -gt 0 ]] || set -- make test
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${STIRWATCH_CACHE:-/var/cache/stirwatch}
pristine=$cache/debian13-pristine
marker=$pristine/.stirwatch-pristine-complete
suite=trixie
inside_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "debian13: $*" >&2; }
phase_start=$SECONDS
phase() {
  say "$1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

# The Debian mirror the host's apt reads (the first one that serves its main suites), from
# deb822 .sources files or one-line sources.list entries.
host_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    function stanza() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && uris != "" && suites !~ /-security/ && found == "") found = uris
      types = uris = suites = ""
    }
    /^[ \t]*$/ { stanza(); next }
    tolower($1) == "types:" { types = $0 }
    tolower($1) == "uris:" { uris = $2 }
    tolower($1) == "suites:" { suites = $0 }
    END { stanza(); print found }' || true)
  if [[ -z "$uri" ]]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '
      $1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) !~ /-security/) { print $i; exit } }' || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# Mounts and removal. Each mount made is recorded, so that every way out undoes them (in
# reverse order) before a root is removed, and a root that still has a mount is never removed:
# its /dev is the host's.
mounts=()
child=
work=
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
    phase "removing the run root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# in_root ROOT COMMAND...: runs COMMAND as root in ROOT with a clean environment, in a session of
# its own, so that an interrupt reaches all it started through the cleanup above.
in_root() {
  local root=$1 status=0
  shift
  setsid chroot "$root" /usr/bin/env -i PATH="$inside_path" HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" "$@" </dev/null &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}

# The pristine root: debootstrap's minimal system, the suite's updates and security sources,
# and git, make and sudo. Made in a scratch folder and renamed once complete, under a lock, so
# a failed or concurrent run leaves no half-made root behind.
make_pristine() {
  local mirror security
  "$repo/scripts/install-deps.sh" debootstrap
  mirror=$(host_mirror)
  mirror=${mirror%/}
  security=${mirror%/debian}/debian-security
  [[ "$mirror" == */debian ]] || security=http://deb.debian.org/debian-security
  say "making the pristine $suite root from $mirror"
  work=$(mktemp -d "$cache/debian13-pristine.new.XXXXXX")
  chmod 0755 "$work"
  debootstrap --variant=minbase "$suite" "$work" "$mirror" >"$work.log" 2>&1 ||
    { tail -n 30 "$work.log" >&2; rm -f "$work.log"; say "debootstrap failed"; return 1; }
  rm -f "$work.log"
  printf '%s\n' "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb $security $suite-security main" >"$work/etc/apt/sources.list"
  mount_root "$work"
  in_root "$work" sh -c 'export DEBIAN_FRONTEND=noninteractive &&
    apt-get update -q && apt-get install -y -q --no-install-recommends git make sudo ca-certificates &&
    apt-get clean'
  unmount_all
  touch "$work/${marker##*/}"
  rm -rf --one-file-system "$pristine.old"
  [[ ! -e "$pristine" ]] || mv "$pristine" "$pristine.old"
  mv "$work" "$pristine"
  work=
  rm -rf --one-file-system "$pristine.old"
}

mkdir -p "$cache"
if [[ ! -e "$marker" ]]; then
  exec 9>"$cache/debian13-pristine.lock"
  flock 9
  if [[ ! -e "$marker" ]]; then
    make_pristine
  fi
  exec 9>&-
  phase "making the pristine root"
fi

work=$(mktemp -d "$cache/debian13-run.XXXXXX")
chmod 0755 "$work"
cp -a "$pristine/." "$work/"
rm -f "$work/${marker##*/}"
phase "copying the pristine root"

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
