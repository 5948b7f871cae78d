#!/usr/bin/env bash
# Fresh machine to running product: installs, builds the launcher (which carries the backend,
# keeping its data under ~/.local/share/kelto-dovi) and starts it; it opens the room page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelto-dovi -j "$(nproc)"
exec build/bin/kelto-dovi
