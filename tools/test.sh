#!/usr/bin/env bash
# Runs the whole test suite on this machine, from a clean clone: installs what is missing, builds
# everything twice (optimised, then with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every test of both builds under CTest, with a real X server for the editor and host tests. Between
# the two, the fuzz targets (clang, libFuzzer) run for a bounded time on the state and preset readers.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1
source tools/common.sh
mkdir -p build

start_x_server || exit 1

status=0

echo "== optimised build"
build_tree build/release || exit 1
ctest --test-dir build/release --parallel "$jobs" --output-on-failure || status=1

echo "== fuzzing (clang, libFuzzer with ASan + UBSan): host state and preset files"
# Only the fuzz targets are built in this tree. Each fuzzer starts from the committed seeds, in a
# working copy so that the corpus it grows stays in the build folder, and runs for a bounded time;
# a crash, a failed check or a leak fails the run and leaves the input as build/fuzz/crash-*.
fuzz_seconds=${ORVEX_FUZZ_SECONDS:-60}
if cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DORVEX_FUZZ=ON -DORVEX_BUILD_TESTS=OFF >build/fuzz.configure.log 2>&1 \
    && cmake --build build/fuzz --parallel "$jobs" --target OrvexFuzzers; then
    for fuzzer in State:state PresetFile:preset; do
        name=${fuzzer%%:*}
        seeds=${fuzzer##*:}
        corpus=build/fuzz/corpus/$seeds
        mkdir -p "$corpus"
        cp fuzz/corpus/"$seeds"/* "$corpus"/
        echo "-- Orvex${name}Fuzzer for ${fuzz_seconds} s"
        if build/fuzz/fuzz/Orvex${name}Fuzzer -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=20 \
            -dict=fuzz/orvex.dict -artifact_prefix=build/fuzz/crash-"$seeds"- -print_final_stats=1 "$corpus" \
            >build/fuzz/"$seeds".log 2>&1; then
            grep -E "^stat::number_of_executed_units|^Done" build/fuzz/"$seeds".log
        else
            tail -n 80 build/fuzz/"$seeds".log
            status=1
        fi
    done
else
    cat build/fuzz.configure.log
    status=1
fi

echo "== sanitizer build (ASan + UBSan)"
# The checks labelled slow (every float through tanh, the chain's renders on every SIMD target) run
# in the optimised build only: under the sanitizers they would take most of the time budget.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
build_tree build/sanitize -DORVEX_SANITIZE=ON || exit 1
ctest --test-dir build/sanitize --parallel "$jobs" --output-on-failure --label-exclude "benchmark|slow" || status=1

exit $status
