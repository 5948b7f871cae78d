#!/usr/bin/env bash
# Builds everything: the native tree (build/bin: launcher, backend, model generator, tests)
# and the Windows launcher (build-windows/bin/kelto-dovi.exe). KELTO_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset default -DKELTO_WERROR="${KELTO_WERROR:-OFF}" >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset windows -DKELTO_WERROR="${KELTO_WERROR:-OFF}" >/dev/null
cmake --build --preset windows -j "$jobs"
