#!/usr/bin/env bash
# Fresh machine to test verdict: installs, checks the tools the suites rely on, builds, checks
# the C++ style (scripts/check_style.sh), then runs every suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
source scripts/tools.sh
check_tools
KELTO_WERROR=ON bash scripts/build.sh
bash scripts/check_style.sh
ctest --preset default
