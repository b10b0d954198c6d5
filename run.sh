#!/usr/bin/env bash
# Installs what is missing, builds and starts the tool.
#   ./run.sh           start the tool
#   ./run.sh --demo    start it inside a lab of simulated terminals (needs root)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velk_install_missing "${VELK_PACKAGES[@]}"

BUILD=${VELK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target velk-tool velk-sim

if [ "${1:-}" = "--demo" ]; then
  shift
  exec scripts/demo.sh "$BUILD" "$@"
fi
exec "$BUILD/velk-tool" "$@"
