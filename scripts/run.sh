#!/usr/bin/env bash
# Fresh machine to running product: installs, builds, starts the backend on its embedded
# default (SQLite file under var/) and then the launcher, which opens the room page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
build/bin/kelto-backend &
backend=$!
trap 'kill "$backend" 2>/dev/null' EXIT
build/bin/kelto-dovi
