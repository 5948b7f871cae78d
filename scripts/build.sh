#!/usr/bin/env bash
# Builds everything: the native tree (build/bin: launcher, backend, model generator, tests)
# and the Windows launcher (build-windows/bin/kelto-dovi.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
