#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages a make target needs, when any is missing.
# Usage: scripts/install-deps.sh build|test|bench|fuzz|package|root|emulation ...
# Every set holds on Debian 12 and Debian 13. With STIRWATCH_RECOMMENDS=1 the packages come with
# their Recommends, as a desktop's apt installs them; by default without.
set -euo pipefail

build=(cmake g++ make pkg-config dpkg-dev libopencv-dev libglib2.0-dev)
# The tests read the X server's windows (libxcb1-dev) and start a Wayland compositor (weston);
# Qt 5's Wayland platform and its GTK theme are there for the hazards of Debian's OpenCV.
test=(libgtest-dev libjpeg-dev libxcb1-dev xvfb xauth xdotool x11-utils imagemagick ffmpeg
  weston qtwayland5 python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good qt5-gtk-platformtheme dbus-daemon procps ustreamer)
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

wanted=()
for set in "$@"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${build[@]}" "${test[@]}") ;;
    bench) wanted+=("${build[@]}" "${bench[@]}") ;;
    fuzz) wanted+=("${build[@]}" "${fuzz[@]}") ;;
    package) wanted+=("${build[@]}" "${package[@]}") ;;
    root) wanted+=("${root[@]}") ;;
    emulation) wanted+=("${emulation[@]}") ;;
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done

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
