#!/usr/bin/env bash
# Fresh machine to test verdict: installs, builds, then runs every suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
KELTO_WERROR=ON bash scripts/build.sh
ctest --preset default
