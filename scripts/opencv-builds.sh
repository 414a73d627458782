#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds OpenCV from this Debian release's own source package three ways, one for each window
# back-end of highgui on Linux, each into a prefix of its own:
#   /opt/opencv-gtk3  GTK 3 (OpenCV's default on Linux)
#   /opt/opencv-qt6   Qt 6
#   /opt/opencv-none  no window back-end
# with the modules stirwatch uses and FFmpeg, GStreamer and V4L2 in videoio, as a user who builds
# their own OpenCV would; and installs what each back-end needs at run time (GTK 3, Qt 6 with its
# X and Wayland platform plugins, weston for a Wayland session). Each prefix's libraries carry an
# RPATH to the prefix, so that a program built against one runs without LD_LIBRARY_PATH.
# Runs as root inside a root of scripts/debian-root.sh, which runs it when it makes the root of
# that flavour (STIRWATCH_ROOT_SETUP=scripts/opencv-builds.sh): compiles go through ccache, whose
# files are kept in $CCACHE_DIR from one root to the next. JOBS (default: every core) builds.
set -euo pipefail

backends=(gtk3 qt6 none)
# What the modules core, imgproc, video, videoio and highgui build with: Debian's build
# dependencies that they use, GTK 3 (which Debian's package does not build with) and Qt 6.
build_deps=(ccache cmake ninja-build g++ pkg-config dpkg-dev zlib1g-dev libavcodec-dev
  libavformat-dev libavutil-dev libswscale-dev libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev libv4l-dev libgtk-3-dev qt6-base-dev)
runtime=(libgtk-3-0t64 libqt6widgets6 qt6-qpa-plugins qt6-wayland weston)
jobs=${JOBS:-$(nproc)}
work=/root/opencv
sources=/etc/apt/sources.list.d/stirwatch-opencv-source.list

say() { echo "opencv-builds: $*" >&2; }
begin=$SECONDS
took() {
  say "$1 took $((SECONDS - begin)) s"
  begin=$SECONDS
}

recommends=--no-install-recommends
[[ ${STIRWATCH_RECOMMENDS:-0} != 1 ]] || recommends=--install-recommends
export DEBIAN_FRONTEND=noninteractive
# The source suites beside the binary ones the root reads.
{
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list 2>/dev/null
  find /etc/apt/sources.list.d -name '*.list' ! -path "$sources" -exec sed -n 's/^deb /deb-src /p' {} +
} >"$sources"
[[ -s $sources ]] || { say "no deb line in the root's apt sources"; exit 1; }
apt-get update -q
apt-get install -y -q "$recommends" "${build_deps[@]}" "${runtime[@]}"
took "installing the build dependencies and the run-time packages"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
apt-get source -q opencv
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'opencv-*' | head -n 1)
[[ -n $source_dir ]] || { say "apt-get source gave no opencv-* folder"; exit 1; }
took "fetching the source"

# Every build folder sits at the same depth under $work, so that with ccache's base_dir the
# compiles of one back-end's build are the same as another's.
export CCACHE_BASEDIR=$work CCACHE_DIR=${CCACHE_DIR:-/var/cache/ccache}
ccache --zero-stats >/dev/null
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release
  -DBUILD_LIST=core,imgproc,video,videoio,highgui
  -DWITH_FFMPEG=ON -DWITH_GSTREAMER=ON -DWITH_V4L=ON
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DENABLE_CCACHE=OFF
  -DENABLE_PRECOMPILED_HEADERS=OFF -DBUILD_INFO_SKIP_TIMESTAMP=ON
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
  -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF
  # Debian's source has no bundled third-party code and nothing may be downloaded.
  -DBUILD_ZLIB=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_ADE=OFF
  -DWITH_CAROTENE=OFF -DWITH_FLATBUFFERS=OFF -DWITH_PROTOBUF=OFF -DWITH_EIGEN=OFF
  -DWITH_LAPACK=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_1394=OFF -DWITH_JASPER=OFF
  -DWITH_OPENJPEG=OFF
  -DOPENCV_DOWNLOAD_TRIES_LIST=)
for backend in "${backends[@]}"; do
  case "$backend" in
    gtk3) gui=(-DWITH_GTK=ON -DWITH_QT=OFF) want=GTK3 ;;
    # WITH_QT=6 asks for Qt 6 only; WITH_QT=ON would take Qt 5 where Qt 6 is missing.
    qt6) gui=(-DWITH_GTK=OFF -DWITH_QT=6) want=QT6 ;;
    none) gui=(-DWITH_GTK=OFF -DWITH_QT=OFF) want=NONE ;;
  esac
  prefix=/opt/opencv-$backend
  build=$work/$backend
  cmake -S "$source_dir" -B "$build" "${common[@]}" "${gui[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_RPATH="$prefix/lib" >"$build.log" 2>&1 ||
    { grep -A 8 'CMake Error' "$build.log" >&2; say "configuring the $backend build failed"; exit 1; }
  got=$(sed -n 's/^-- *highgui: using builtin backend: //p' "$build.log")
  [[ $got == "$want" ]] || { say "the $backend build's window back-end is '$got', not $want"; exit 1; }
  rm -rf "$prefix"
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; say "building the $backend build failed"; exit 1; }
  [[ -f $prefix/lib/cmake/opencv4/OpenCVConfig.cmake ]] ||
    { say "$prefix has no lib/cmake/opencv4/OpenCVConfig.cmake"; exit 1; }
  took "the $backend build ($prefix)"
done
ccache --show-stats | sed -n '/[Hh]its\|[Mm]isses/p' >&2 || true

cd /
rm -rf "$work" "$sources"
apt-get clean
rm -rf /var/lib/apt/lists/*
