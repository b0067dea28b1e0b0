#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time, each over a copy of its seed
# corpus (fuzz/corpus/<target>/) so the committed corpus stays as it is. Exits non-zero when
# a target crashes, trips a sanitizer, hangs or runs out of memory; the input that did it is
# kept in build/fuzz/artifacts/<target>/ and belongs in the corpus once the parser is fixed.
#   FUZZ_SECONDS   time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
bin=build/fuzz/bin
shopt -s nullglob
targets=("$bin"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets in $bin; build the fuzz preset first" >&2
    exit 1
fi

# The INI and language targets write a file per input; memory is much faster than a disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d -p /dev/shm slatehub-fuzz.XXXXXX)
else
    scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    name=${name#fuzz_}
    corpus="$scratch/corpus/$name"
    artifacts="build/fuzz/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts" "$scratch/tmp/$name"
    if [ -d "fuzz/corpus/$name" ]; then
        cp -r "fuzz/corpus/$name/." "$corpus/"
    fi
    log="$scratch/$name.log"
    if TMPDIR="$scratch/tmp/$name" "$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" \
        >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $name: ${runs:-?} runs in ${seconds}s, no fault"
    else
        status=1
        # The report without libFuzzer's progress lines.
        grep -v -E '^#[0-9]+' "$log" | tail -n 200 >&2
        echo "fuzz $name: FAILED; the input is in $artifacts" >&2
    fi
done
exit $status
