#!/usr/bin/env bash
# Installs what is missing, builds and starts Veloran.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh"
exec "${VELORAN_BUILD:-$root/build}/Veloran.app/Contents/MacOS/Veloran" "$@"
