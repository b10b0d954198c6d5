#!/usr/bin/env bash
# Builds the Windows-only pieces (named mutex, adapter list, version resource, datagram
# send, pacing) with the mingw-w64 cross compilers, 64- and 32-bit, and runs the 64-bit checks
# under wine.
#   scripts/win-tests.sh <build dir>
# Where a cross compiler or wine is missing it says so and ends with success.
set -uo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build-win}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

SOURCES=(
  app/platform/uSingleInstance_win.cpp
  app/platform/uFileVersion_win.cpp
  app/platform/uLGetAdapterInfo_win.cpp
  link/platform/uUdpSocketWin.cpp
  link/platform/uSerialLineWin.cpp
  link/platform/uPacer.cpp
  tests/win/win_checks.cpp
)
VERSION=$(sed -n 's/^project(velk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r V1 V2 V3 V4 <<<"$VERSION"

# The tool's own resource template, filled as CMake fills it.
sed -e "s/@PROJECT_VERSION_MAJOR@/${V1:-0}/g" -e "s/@PROJECT_VERSION_MINOR@/${V2:-0}/g" \
    -e "s/@PROJECT_VERSION_PATCH@/${V3:-0}/g" -e "s/@PROJECT_VERSION_TWEAK@/${V4:-0}/g" \
    -e "s/@PROJECT_VERSION@/$VERSION/g" app/velk_version.rc.in >"$OUT/velk_version.rc"

built64=""
for arch in x86_64 i686; do
  cxx="$arch-w64-mingw32-g++-posix"
  windres="$arch-w64-mingw32-windres"
  if ! command -v "$cxx" >/dev/null || ! command -v "$windres" >/dev/null; then
    echo "win-tests: $cxx or $windres not found; skipping the $arch Windows build"
    continue
  fi
  echo "win-tests: building with $cxx"
  "$windres" -i "$OUT/velk_version.rc" -o "$OUT/velk_version_$arch.o" || exit 1
  "$cxx" -std=c++20 -O1 -Wall -Wextra -I. -static -o "$OUT/win_checks_$arch.exe" \
    "${SOURCES[@]}" "$OUT/velk_version_$arch.o" -liphlpapi -lversion -lws2_32 || exit 1
  "$cxx" -static -o "$OUT/plain_$arch.exe" tests/win/plain.cpp || exit 1
  [ "$arch" = x86_64 ] && built64=yes
done

if [ -z "$built64" ]; then
  echo "win-tests: no 64-bit Windows build; nothing to run"
  exit 0
fi

WINE=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then WINE=$w; break; fi
done
if [ -z "$WINE" ]; then
  echo "win-tests: wine64 not found; the Windows checks were built but not run"
  exit 0
fi

PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velk-wine.XXXXXX")
trap 'WINEPREFIX="$PREFIX" timeout 30 wineserver -k >/dev/null 2>&1; rm -rf "$PREFIX"' EXIT
echo "win-tests: running win_checks_x86_64.exe under $WINE (a fresh prefix takes a while)"
cd "$OUT"
# Bounded: a fresh prefix takes seconds, a hung wine must not stall the test run.
WINEDEBUG=-all WINEPREFIX="$PREFIX" timeout 300 "$WINE" win_checks_x86_64.exe "$VERSION" plain_x86_64.exe
rc=$?
if [ $rc -ne 0 ]; then
  echo "win-tests: Windows checks failed (exit $rc)"
  exit 1
fi
echo "win-tests: Windows checks passed"
