#!/usr/bin/env bash
# Installs the Debian packages of the given lists in tools/ (by default
# debian-packages.txt: building and running), only those still missing.
# Run as the desktop user, it installs through sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- debian-packages.txt
wanted=()
for list in "$@"; do
  mapfile -t -O ${#wanted[@]} wanted < <(grep -v '^\s*#' "$here/$list" | sed '/^\s*$/d')
done
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
as_root=()
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
else
  echo "Installing through sudo: ${missing[*]}"
  as_root=(sudo)
fi
# Through env: sudo drops the caller's environment.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
