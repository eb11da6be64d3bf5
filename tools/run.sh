#!/usr/bin/env bash
# Installs what is missing, builds and starts Veloran. Run it as the desktop
# user: Veloran sets the desktop picture of the user it runs as.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" debian-packages.txt
# The tests and benchmarks need packages of their own; running needs neither.
"$root/tools/build.sh" -DVELORAN_TESTS=OFF -DVELORAN_BENCH=OFF
exec "${VELORAN_BUILD:-$root/build}/Veloran.app/Contents/MacOS/Veloran" "$@"
