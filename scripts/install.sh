#!/usr/bin/env bash
# Installs everything the build, the product and the tests need on a fresh Debian 12
# machine (as root, no input): Debian packages by name, then the pinned npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libgtest-dev libgmock-dev libsqlite3-dev libssl-dev libpq-dev postgresql-15
  g++-mingw-w64-x86-64-posix wine64
  chromium fonts-noto-color-emoji
  nginx-light golang-go wrk sqlite3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
command -v node >/dev/null || apt-get install -y -qq nodejs npm

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
