#!/usr/bin/env bash
# The device library host's figures under 32-bit wine: builds the 32-bit host and the
# stand-in library as a 32-bit DLL, and runs bench_libhost (from the Linux build) with a
# host path that starts the host under /usr/lib/wine/wine.
#   scripts/bench-libhost-wine.sh [Linux build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
cxx32=i686-w64-mingw32-g++-posix
for need in "$cxx32" /usr/lib/wine/wine "$BUILD/benchmarks/bench_libhost"; do
  command -v "$need" >/dev/null || { echo "bench-libhost-wine: $need not found"; exit 1; }
done
DIR=$(mktemp -d "${TMPDIR:-/tmp}/velk-libhost-wine.XXXXXX")
export WINEPREFIX="$DIR/prefix" WINEDEBUG=-all
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap 'timeout 30 "$WINESERVER" -k >/dev/null 2>&1; rm -rf "$DIR"' EXIT
"$cxx32" -std=c++20 -O2 -static -o "$DIR/velk-libhost.exe" legacy/host/main.cpp
"$cxx32" -std=c++20 -O2 -Ilegacy/host -shared -static -Wl,--kill-at \
  -o "$DIR/VIZERUVUDAZ.dll" legacy/standin/uStandInLib.cpp
printf '#!/bin/sh\nexec /usr/lib/wine/wine "%s/velk-libhost.exe"\n' "$DIR" >"$DIR/host.sh"
chmod +x "$DIR/host.sh"
# The in-process comparison uses the Linux stand-in; the first call includes wine's start.
timeout 600 "$BUILD/benchmarks/bench_libhost" "$DIR/host.sh" "$BUILD/VIZERUVUDAZ.dll"
