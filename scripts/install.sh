#!/usr/bin/env bash
# Installs everything the build, the product and the tests need on a fresh Debian 12
# machine (as root, no input): Debian packages by name, a current Node.js, then the pinned
# npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/tools.sh

export DEBIAN_FRONTEND=noninteractive
mapfile -t missing < <(missing_debian_packages)
if ! node_is_current && ! command -v npm >/dev/null; then
  missing+=(npm) # Debian's npm (with its Node 18) only fetches the pinned Node
fi
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! node_is_current; then
  npm install --global --prefix "$node_prefix" --no-audit --no-fund --loglevel=error "$node_package"
  hash -r
  node_is_current || { echo "install.sh: $node_prefix/bin/node is not ahead of $(command -v node) on PATH" >&2; exit 1; }
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

# The SQLite source the Windows build compiles (pinned in cmake/SqliteSource.cmake).
cmake -P cmake/SqliteSource.cmake
