#!/usr/bin/env bash
# Configures and builds into build/ (or $VELORAN_BUILD). Extra arguments go
# to CMake's configure step, e.g. -DVELORAN_SANITIZE=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
