#!/usr/bin/env bash
# Installs what is missing, builds, checks the format and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" debian-packages.txt debian-test-packages.txt
"$root/tools/check-format.sh"
# On, even where tools/run.sh left them off in the same build folder.
"$root/tools/build.sh" -DVELORAN_TESTS=ON -DVELORAN_BENCH=ON "$@"
cd "${VELORAN_BUILD:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
