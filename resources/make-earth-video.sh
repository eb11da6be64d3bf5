#!/usr/bin/env bash
# Makes resources/earth.mp4, the short loop of the turning Earth in the main window, from frames
# drawn by our picture program. Run it after a build; the build only copies the result.
#   bash resources/make-earth-video.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELORAN_BUILD:-$root/build}}
art=$build/resources/veloran_art
[ -x "$art" ] || { echo "build first: $art is missing" >&2; exit 1; }
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
# One whole turn in 8 s at 25 frames a second; the last frame leads back into the first.
"$art" --video-frames "$frames" 464 200
ffmpeg -loglevel error -y -framerate 25 -i "$frames/%04d.png" \
  -c:v libx264 -preset veryslow -crf 27 -pix_fmt yuv420p -profile:v main -movflags +faststart \
  -an "$root/resources/earth.mp4"
ls -l "$root/resources/earth.mp4"
