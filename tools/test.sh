#!/usr/bin/env bash
# Installs what is missing, builds, checks the format and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/check-format.sh"
"$root/tools/build.sh" "$@"
cd "${VELORAN_BUILD:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
