#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the sources (formatting, layer order), then builds
# and runs every test: the default build and the AddressSanitizer + UndefinedBehaviorSanitizer
# build in full, and the tests labelled "concurrency" in the ThreadSanitizer build; then builds
# the fuzz targets (clang) and runs each for a bounded time (fuzz/run.sh, FUZZ_SECONDS each).
# After the default build, the Debian package is built and its unpacked copy tested on a
# simulated cart (tests/package/run.sh).
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 die_after_fork=0}"

status=0
echo "==== source checks ===="
scripts/check-source.sh || status=1
for preset in default asan-ubsan tsan; do
    echo "==== $preset ===="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if ! ctest --preset "$preset" -j "$jobs"; then
        status=1
    fi
    if [ "$preset" = default ]; then
        echo "==== package ===="
        tests/package/run.sh || status=1
    fi
done
echo "==== fuzz ===="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz/run.sh || status=1
exit $status
