#!/usr/bin/env bash
# Builds the Windows-only pieces (named mutex, adapter list, version resource, datagram
# send, pacing) with the mingw-w64 cross compilers, 64- and 32-bit, and runs the 64-bit checks
# under wine. Builds the device library host as a 32-bit program with a 32-bit recording
# library of the twelve stdcall exports, and runs it under 32-bit wine with host_check
# (tests/legacy/host_check.cpp, native): every function reached with its arguments, every
# result passed back, a missing function and a missing library answered, and a library
# that faults (the stand-in, 32-bit too) ending the host at once.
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

# The device library host, 32-bit, beside the recording library (whole and without
# DownFont) and beside nothing; host_check drives it from Linux.
built32host=""
cxx32=i686-w64-mingw32-g++-posix
if command -v "$cxx32" >/dev/null && command -v g++ >/dev/null; then
  echo "win-tests: building the 32-bit device library host with $cxx32"
  LEG="$OUT/legacy"
  mkdir -p "$LEG/rec-full" "$LEG/rec-partial" "$LEG/nolib"
  "$cxx32" -std=c++20 -O2 -Wall -Wextra -static -o "$LEG/velk-libhost.exe" legacy/host/main.cpp || exit 1
  for kind in full partial; do
    extra=()
    [ "$kind" = partial ] && extra=(-DVELK_REC_PARTIAL)
    "$cxx32" -std=c++20 -O1 -Wall -Wextra -Ilegacy/host "${extra[@]}" -shared -static -Wl,--kill-at \
      -o "$LEG/rec-$kind/VIZERUVUDAZ.dll" tests/legacy/uRecordingLib.cpp || exit 1
    cp "$LEG/velk-libhost.exe" "$LEG/rec-$kind/"
  done
  cp "$LEG/velk-libhost.exe" "$LEG/nolib/"
  mkdir -p "$LEG/standin"
  "$cxx32" -std=c++20 -O1 -Wall -Wextra -Ilegacy/host -shared -static -Wl,--kill-at \
    -o "$LEG/standin/VIZERUVUDAZ.dll" legacy/standin/uStandInLib.cpp || exit 1
  cp "$LEG/velk-libhost.exe" "$LEG/standin/"
  g++ -std=c++20 -O1 -Wall -Wextra -Ilegacy/host -o "$LEG/host_check" tests/legacy/host_check.cpp || exit 1
  built32host=yes
else
  echo "win-tests: $cxx32 or g++ not found; skipping the 32-bit device library host"
fi

WINE=""
if [ -n "$built64" ]; then
  for w in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$w" >/dev/null 2>&1; then WINE=$w; break; fi
  done
  [ -z "$WINE" ] && echo "win-tests: wine64 not found; the 64-bit Windows checks were built but not run"
else
  echo "win-tests: no 64-bit Windows build; nothing 64-bit to run"
fi
# wine64 alone starts a 32-bit program and prints nothing; the 32-bit loader comes with
# wine32:i386 (scripts/deps.sh installs it).
WINE32=""
if [ -n "$built32host" ]; then
  if [ -x /usr/lib/wine/wine ]; then
    WINE32=/usr/lib/wine/wine
  else
    echo "win-tests: /usr/lib/wine/wine (wine32:i386) not found; the 32-bit host was built but not run"
  fi
fi
if [ -z "$WINE" ] && [ -z "$WINE32" ]; then
  exit 0
fi

PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velk-wine.XXXXXX")
# Debian keeps wineserver out of PATH; it must end before its prefix is removed.
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap 'WINEPREFIX="$PREFIX" timeout 30 "$WINESERVER" -k >/dev/null 2>&1; rm -rf "$PREFIX"' EXIT

if [ -n "$WINE" ]; then
  echo "win-tests: running win_checks_x86_64.exe under $WINE (a fresh prefix takes a while)"
  # Bounded: a fresh prefix takes seconds, a hung wine must not stall the test run.
  (cd "$OUT" && WINEDEBUG=-all WINEPREFIX="$PREFIX" timeout 300 "$WINE" win_checks_x86_64.exe "$VERSION" plain_x86_64.exe)
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "win-tests: Windows checks failed (exit $rc)"
    exit 1
  fi
  echo "win-tests: Windows checks passed"
fi

if [ -n "$WINE32" ]; then
  echo "win-tests: running the 32-bit device library host under $WINE32"
  for run in "calls calls.txt rec-full" "noexport noexport.txt rec-partial" "missing nolib" "crash standin"; do
    set -- $run
    mode=$1
    if [ $# -eq 2 ]; then args=("$1"); dir=$2; else args=("$1" "$2"); dir=$3; fi
    (cd "$LEG" && WINEDEBUG=-all WINEPREFIX="$PREFIX" timeout 180 \
       ./host_check "${args[@]}" "$WINE32" "$dir/velk-libhost.exe")
    rc=$?
    if [ $rc -ne 0 ]; then
      echo "win-tests: 32-bit device library host check \"$mode\" failed (exit $rc)"
      exit 1
    fi
  done
  echo "win-tests: 32-bit device library host checks passed"
fi
