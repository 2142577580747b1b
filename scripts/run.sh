#!/usr/bin/env bash
# Installs what is missing, builds plyswap into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build --target plyswap -j "$(nproc)"

if [[ -z "${DISPLAY:-}" ]]; then
  echo "built build/plyswap; it needs an X display, and DISPLAY is not set" >&2
  exit 1
fi
exec build/plyswap "$@"
