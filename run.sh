#!/usr/bin/env bash
# Installs what is missing, builds the tool and the benchmarks, and starts the tool.
#   ./run.sh           start the tool
#   ./run.sh --demo    start it inside a lab of simulated terminals (needs root)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velk_install_missing "${VELK_PACKAGES[@]}"

BUILD=${VELK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(velk-tool velk-sim)
# The benchmarks too (README, "Benchmarks"), unless this build was configured without them.
if cmake --build "$BUILD" --target help | grep -q '^velk_benchmarks:'; then
  targets+=(velk_benchmarks)
fi
cmake --build "$BUILD" --target "${targets[@]}"

if [ "${1:-}" = "--demo" ]; then
  shift
  exec scripts/demo.sh "$BUILD" "$@"
fi
exec "$BUILD/velk-tool" "$@"
