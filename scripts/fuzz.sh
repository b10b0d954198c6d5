#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for the given seconds on its seeds in fuzz/corpus/<target>.
# Prints executions and crashes per target; exits non-zero when a target crashed.
#   scripts/fuzz.sh [seconds per target, default 5] [target ...]
# Inputs found on the way go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/crashes/<target>/; fuzz/corpus is never written.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/deps.sh
set +e

SECS=${1:-5}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(fuzz_config_load fuzz_reply fuzz_serial_input fuzz_devicetype)
BUILD=${VELK_FUZZ_BUILD:-build-fuzz}
JOBS=${VELK_JOBS:-2}

velk_install_missing "${VELK_FUZZ_PACKAGES[@]}" || { echo "fuzz.sh: clang could not be installed"; exit 1; }
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVELK_FUZZ=ON -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$BUILD" -j "$JOBS" --target velk_fuzz >"$BUILD/fuzz-build.log" 2>&1 || {
    cat "$BUILD/fuzz-build.log"
    exit 1
}

# Largest input per target: a settings file a little past its 298 bytes, one datagram,
# a serial stream of many frames.
max_len() {
    case "$1" in
        fuzz_config_load) echo 600 ;;
        fuzz_reply) echo 300 ;;
        *) echo 4096 ;;
    esac
}

# What libFuzzer leaves for an input that failed; slow inputs are not failures.
count_artifacts() {
    find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
         -o -name 'oom-*' \) | wc -l
}

failed=0
printf '%-20s %14s %8s\n' target executions crashes
for t in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/${t#fuzz_}"
    crashes="$BUILD/crashes/$t"
    log="$BUILD/fuzz-$t.log"
    mkdir -p "$corpus" "$crashes"
    before=$(count_artifacts "$crashes")
    # Stops itself after SECS; the outer limit only guards against a hang on exit.
    timeout --kill-after=10 $((SECS + 60)) "$BUILD/fuzz/$t" \
        -max_total_time="$SECS" -max_len="$(max_len "$t")" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$crashes/" \
        "$corpus" "fuzz/corpus/${t#fuzz_}" >"$log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(( $(count_artifacts "$crashes") - before ))
    if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then
        found=1  # ended badly without leaving an input: see the log
    fi
    printf '%-20s %14s %8s\n' "$t" "${execs:-?}" "$found"
    if [ "$found" -ne 0 ]; then
        failed=1
        echo "  log: $log; inputs: $crashes"
    fi
done
exit $failed
