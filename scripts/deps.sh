#!/usr/bin/env bash
# Installs the Debian packages the tool needs that are missing. Sourced by run.sh and test.sh.
set -euo pipefail

VELK_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-microhei
  socat iproute2
)
# Only what the tests need on top: the Windows cross compilers and wine for the
# Windows-only pieces; 32-bit wine (from the i386 architecture) runs the 32-bit device
# library host.
VELK_TEST_PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 wine32:i386
)

# The fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
VELK_FUZZ_PACKAGES=(
  clang libclang-rt-dev
)

velk_install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Packages of another architecture (wine32:i386) need it added before the update.
  local p arch
  for p in "${missing[@]}"; do
    [[ "$p" == *:* ]] || continue
    arch=${p##*:}
    if [ "$arch" != "$(dpkg --print-architecture)" ] && \
       ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
    fi
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
