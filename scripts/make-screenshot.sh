#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes docs/stirwatch-windows.png: stirwatch on the demo clip on a virtual X display of its own
# (xvfb-run), served at its real frame rate so that the picture is taken while the large object
# crosses the scene. Needs a build (make) and xvfb, xauth, xdotool, imagemagick and ffmpeg.
#   scripts/make-screenshot.sh [OUT]
set -euo pipefail
if [[ "${1:-}" != --on-display ]]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1400x560x24 -nolisten tcp" \
    "$0" --on-display "$@"
fi
shift
cd "$(dirname "$0")/.."
build=${BUILD:-build}
out=${1:-docs/stirwatch-windows.png}
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
# The windows go to xvfb-run's display, whatever session the caller's shell belongs to.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

port=$((20000 + RANDOM % 20000))
ffmpeg -nostdin -loglevel error -re -ss 2.5 -i "$build/demo.avi" -c:v mpeg2video -q:v 2 \
  -f mpegts "tcp://127.0.0.1:$port?listen=1" &
sleep 1
"$build/stirwatch" "tcp://127.0.0.1:$port" 1500 &
motion=$(xdotool search --sync --name '^Motion Window$')
thresh=$(xdotool search --sync --name '^Threshold window$')
xdotool windowsize --sync "$motion" 660 540 windowmove --sync "$motion" 10 10
xdotool windowsize --sync "$thresh" 660 540 windowmove --sync "$thresh" 690 10
sleep 6
import -window root -crop 1360x550+5+5 "$out"
xdotool windowfocus --sync "$motion" key Escape
echo "wrote $out"
