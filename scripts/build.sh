#!/usr/bin/env bash
# Builds everything: the native tree (build/bin: launcher, backend, model generator, tests)
# the Windows launcher (build-windows/bin/kelto-dovi.exe) and the fuzz harnesses (build-fuzz/bin).
# KELTO_WERROR=ON makes warnings errors in the product builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset default -DKELTO_WERROR="${KELTO_WERROR:-OFF}" >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset windows -DKELTO_WERROR="${KELTO_WERROR:-OFF}" >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
