#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; ends with CTest's summary.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velk_install_missing "${VELK_PACKAGES[@]}" "${VELK_TEST_PACKAGES[@]}" "${VELK_FUZZ_PACKAGES[@]}" || \
  echo "test.sh: some packages could not be installed; the tests that need them will say so"
set -e

JOBS=${VELK_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# Windows-only pieces, cross-compiled and run under wine.
scripts/win-tests.sh build-win || { echo "test.sh: Windows checks failed"; exit 1; }

# Frames and links again with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON \
      -DVELK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$JOBS" --target velk_sanitized_tests
(cd build-asan && ctest -L sanitize --output-on-failure -j "$JOBS")

# The fuzz targets, a few seconds each (clang, libFuzzer with ASan and UBSan).
VELK_JOBS=$JOBS scripts/fuzz.sh 5 || { echo "test.sh: fuzz targets failed"; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
cd build
ctest --output-on-failure -j "$JOBS" -LE sanitize
