#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages a make target needs, when any is missing.
# Usage: scripts/install-deps.sh [--list] build|test|camera|bench|fuzz|package|root|emulation ...
# --list prints the sets' packages, one a line, sorted, and installs nothing.
# Every set holds on Debian 12 and Debian 13. With STIRWATCH_RECOMMENDS=1 the packages come with
# their Recommends, as a desktop's apt installs them; by default without.
set -euo pipefail

build=(cmake g++ make pkg-config dpkg-dev libopencv-dev libglib2.0-dev)
# What any build of the tests needs (GoogleTest, the X server's windows read with libxcb1-dev,
# the fake camera's JPEG), and what the unit tests and the camera table need to run: Xvfb for the
# program's windows and ustreamer for the board camera. Alone, it is the arm64 root's set.
camera=(libgtest-dev libjpeg-dev libxcb1-dev xvfb ustreamer)
# The rest of the suite starts a Wayland compositor (weston); Qt 5's Wayland platform and its GTK
# theme are there for the hazards of Debian's OpenCV.
test=("${camera[@]}" xauth xdotool x11-utils imagemagick ffmpeg weston qtwayland5 python3-gi
  gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  qt5-gtk-platformtheme dbus-daemon procps)
bench=(libbenchmark-dev python3 python3-opencv xvfb xauth valgrind)
# libFuzzer comes with the clang runtime of clang's own major version, so that package is
# picked once clang is installed.
fuzz=(clang)
package=(binutils file man-db lintian)
# What scripts/debian-root.sh needs on the host: mmdebstrap for the roots (arch-test for another
# architecture's), and for an arm64 root on another architecture qemu's user emulation with its
# binfmt handlers.
root=(mmdebstrap arch-test debian-archive-keyring)
emulation=(qemu-user-static binfmt-support)

list_only=false
if [[ ${1:-} == --list ]]; then
  list_only=true
  shift
fi
wanted=()
for set in "$@"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${build[@]}" "${test[@]}") ;;
    camera) wanted+=("${build[@]}" "${camera[@]}") ;;
    bench) wanted+=("${build[@]}" "${bench[@]}") ;;
    fuzz) wanted+=("${build[@]}" "${fuzz[@]}") ;;
    package) wanted+=("${build[@]}" "${package[@]}") ;;
    root) wanted+=("${root[@]}") ;;
    emulation) wanted+=("${emulation[@]}") ;;
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done
if [[ $list_only == true ]]; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
updated=false
recommends=--no-install-recommends
[[ ${STIRWATCH_RECOMMENDS:-0} != 1 ]] || recommends=--install-recommends

# install PACKAGE...: installs those not installed yet.
install() {
  local missing=() pkg status
  for pkg in $(printf '%s\n' "$@" | sort -u); do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ ${#sudo[@]} -ne 0 ]] && ! command -v sudo >/dev/null; then
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ $updated == false ]]; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    updated=true
  fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q "$recommends" "${missing[@]}"
}

install "${wanted[@]}"
for set in "$@"; do
  if [[ "$set" == fuzz ]]; then
    major=$(/usr/bin/clang -dumpversion)
    install "libclang-rt-${major%%.*}-dev"
    break
  fi
done
