#!/usr/bin/env bash
# Runs the whole test suite on this machine, from a clean clone: installs what is missing, builds
# everything twice (optimised, then with AddressSanitizer and UndefinedBehaviorSanitizer on the
# project's own code) and runs every test of both builds under CTest, with a real X server for the
# editor and host tests. Between the two, the fuzz targets (clang, libFuzzer) run for a bounded time on
# the state and preset readers. At the end, no process of the build may still run and no temporary
# folder of the tests may be left.
set -uo pipefail
cd "$(dirname "$0")/.."
run_start=$(date +%s)
bash tools/setup.sh || exit 1
source tools/common.sh
mkdir -p build

root=$(pwd -P)

# Each stage prints its start, and its length (wall clock and the CPU time of its processes) when the
# next one starts; a summary follows at the end.
stage_name=
stage_start=
stage_cpu=0
stage_times=()
children_cpu() # CPU seconds (user + system) of this shell's finished children so far
{
    times >build/.times # the builtin runs in this shell, not in a subshell that has no children yet
    sed -n 2p build/.times | awk '{ n = 0; for (i = 1; i <= 2; ++i) { split ($i, t, "m"); n += t[1] * 60 + t[2] } printf "%d", n }'
}
stage()
{
    local now cpu
    now=$(date +%s)
    children_cpu >build/.cpu
    cpu=$(cat build/.cpu)
    if [ -n "$stage_name" ]; then
        stage_times+=("$(printf '%-18s %4d s   (CPU %5d s)' "$stage_name" $((now - stage_start)) $((cpu - stage_cpu)))")
        echo "-- $stage_name took $((now - stage_start)) s (CPU $((cpu - stage_cpu)) s)"
    fi
    stage_name=$1
    stage_start=$now
    stage_cpu=$cpu
    [ -n "$stage_name" ] && echo "== $stage_name ($(date '+%H:%M:%S'))"
    return 0
}

# Processes (id and start time) that run before this script starts are not the build's: the shell
# that started it, a tee of its output, the user's editor.
process_start() # prints the start time (clock ticks since boot) of process $1
{
    local stat fields
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
    read -r -a fields <<<"${stat##*) }"
    echo "${fields[19]}"
}
declare -A processes_before=()
for dir in /proc/[0-9]*; do
    started=$(process_start "${dir#/proc/}") && processes_before[${dir#/proc/}:$started]=1
done

# The temporary folders that the tests, the fuzzers and the benchmarks make, in the temporary folder
# they use (TMPDIR, else /tmp) and in /tmp: the test processes' homes ("orvex-test-home-*",
# "orvex-host-test-home-*"), the tests' own folders ("orvex-test-*", "orvex-<purpose>-*", the fuzzers'
# "orvex-fuzz-*") and the folders named by JUCE's createTempFile ("temp_<hex>.orvex-*"). Those that
# exist before the run are not this run's.
temp_roots=("${TMPDIR:-/tmp}")
temp_roots[0]=${temp_roots[0]%/}
[ "${temp_roots[0]}" != /tmp ] && temp_roots+=(/tmp)
test_temp_folders() # prints each such folder (or file) that exists now, one a line
{
    local root folder
    for root in "${temp_roots[@]}"; do
        for folder in "$root"/orvex-* "$root"/temp_*.orvex-*; do
            [ -e "$folder" ] && printf '%s\n' "$folder"
        done
    done
    return 0
}
declare -A temp_folders_before=()
while IFS= read -r folder; do
    temp_folders_before[$folder]=1
done < <(test_temp_folders)

# A compiler cache of this clone's own, inside build/: the sanitizer build compiles JUCE's modules with
# exactly the optimised build's commands, so it takes those objects from the cache instead of
# compiling them again. Paths are made relative to the clone (CCACHE_BASEDIR) and the build folder's
# name left out of the key (CCACHE_NOHASHDIR), so build/release and build/sanitize share entries; the
# one module that expands __DATE__ and __TIME__ keeps the optimised build's date. Most files compile
# once and miss the cache: it learns their headers from the compiler's own dependency output
# (CCACHE_DEPEND) instead of running the preprocessor over JUCE's headers once more for each of them.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_DIR="$root/build/ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
    export CCACHE_SLOPPINESS=time_macros CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
    echo "ccache not found: the sanitizer build compiles JUCE's modules again"
    launcher=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
fi

start_x_server || exit 1

status=0

stage "optimised build"
build_tree build/release "${launcher[@]}" || exit 1
stage "optimised tests"
test_windows=("$(date +%s)") # when this run's tests ran: their temporary folders change only then
ctest --test-dir build/release --parallel "$jobs" --output-on-failure || status=1
test_windows[-1]+=":$(date +%s)"

stage "fuzzing build"
# Only the fuzz targets are built in this tree. Each fuzzer starts from the committed seeds, in a
# working copy so that the corpus it grows stays in the build folder, and runs for a bounded time;
# a crash, a failed check or a leak fails the run and leaves the input as build/fuzz/crash-*.
fuzz_seconds=${ORVEX_FUZZ_SECONDS:-60}
if cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DORVEX_FUZZ=ON -DORVEX_BUILD_TESTS=OFF >build/fuzz.configure.log 2>&1 \
    && cmake --build build/fuzz --parallel "$jobs" --target OrvexFuzzers; then
    stage "fuzzing"
    test_windows+=("$(date +%s)")
    # The two fuzzers run side by side, each for the whole time.
    declare -A fuzz_pids=()
    for fuzzer in State:state PresetFile:preset; do
        name=${fuzzer%%:*}
        seeds=${fuzzer##*:}
        corpus=build/fuzz/corpus/$seeds
        mkdir -p "$corpus"
        cp fuzz/corpus/"$seeds"/* "$corpus"/
        echo "-- Orvex${name}Fuzzer for ${fuzz_seconds} s"
        build/fuzz/fuzz/Orvex${name}Fuzzer -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=20 \
            -dict=fuzz/orvex.dict -artifact_prefix=build/fuzz/crash-"$seeds"- -print_final_stats=1 "$corpus" \
            >build/fuzz/"$seeds".log 2>&1 &
        fuzz_pids[$seeds]=$!
    done
    for seeds in state preset; do
        if wait "${fuzz_pids[$seeds]}"; then
            echo "-- $seeds: $(grep -E "^stat::number_of_executed_units|^Done" build/fuzz/"$seeds".log | tr '\n' ' ')"
        else
            tail -n 80 build/fuzz/"$seeds".log
            status=1
        fi
    done
    test_windows[-1]+=":$(date +%s)"
else
    cat build/fuzz.configure.log
    status=1
fi

stage "sanitizer build"
# The checks labelled slow (every float through tanh, the chain's renders on every SIMD target) and the
# benchmarks run in the optimised build only: under the sanitizers they would take most of the time
# budget, so this tree does not build them either (ORVEX_SLOW_CHECKS).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
command -v ccache >/dev/null 2>&1 && ccache --zero-stats >/dev/null
build_tree build/sanitize -DORVEX_SANITIZE=ON -DORVEX_SLOW_CHECKS=OFF "${launcher[@]}" || exit 1
command -v ccache >/dev/null 2>&1 && ccache --print-stats | awk '
    /^(direct|preprocessed)_cache_hit/ { hits += $2 } /^cache_miss/ { misses = $2 }
    END { printf "-- compiler cache: %d objects taken from the optimised build, %d compiled\n", hits, misses }'
stage "sanitizer tests"
test_windows+=("$(date +%s)")
ctest --test-dir build/sanitize --parallel "$jobs" --output-on-failure --label-exclude "benchmark|slow" || status=1
test_windows[-1]+=":$(date +%s)"

stage "leftovers"
# Nothing that the build made may still run: a process whose program lies in this clone's build folder
# or whose command line names it. Processes older than this script, and ctest, are not counted.
build_prefixes=("$root/build/")
[ "$PWD/build/" != "$root/build/" ] && build_prefixes+=("$PWD/build/")

# Prints "pid: command line" for each process of the build that still runs.
build_processes()
{
    local dir pid exe arg prefix hit args started
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
        started=$(process_start "$pid") || continue
        [ -n "${processes_before[$pid:$started]:-}" ] && continue
        exe=$(readlink "$dir/exe" 2>/dev/null) || exe=
        [[ $exe == */ctest ]] && continue
        args=()
        while IFS= read -r -d '' arg; do args+=("$arg"); done 2>/dev/null <"$dir/cmdline" || true
        [ ${#args[@]} -eq 0 ] && continue # a kernel thread, a zombie, or gone already
        hit=
        for prefix in "${build_prefixes[@]}"; do
            [[ $exe == "$prefix"* || "${args[*]}" == *"$prefix"* ]] && hit=1
        done
        [ -n "$hit" ] && echo "$pid: ${args[*]}"
    done
    return 0
}

leftover=$(build_processes)
for _ in $(seq 10); do # a process that is just ending gets a few seconds
    [ -z "$leftover" ] && break
    sleep 1
    leftover=$(build_processes)
done
if [ -n "$leftover" ]; then
    echo "FAILED: processes of the build still running after the tests:"
    echo "$leftover" | sed 's/^/  /'
    status=1
fi

# The temporary folders that this run's tests made must be gone. A folder that was there before the
# run, that a live process (another checkout's tests) still uses (as its home or working folder, or
# through an open file), or that last changed while none of this run's tests ran, is not this run's;
# ORVEX_KEEP_TEST_HOME keeps the test homes on purpose.
paths_in_use=$( {
    cat /proc/[0-9]*/environ | tr '\0' '\n' | sed -n 's/^HOME=//p'
    for dir in /proc/[0-9]*; do
        readlink "$dir/cwd"
        for fd in "$dir"/fd/*; do readlink "$fd"; done
    done
} 2>/dev/null | sort -u)
in_use() # whether a live process uses the folder $1 or anything in it
{
    local path
    while IFS= read -r path; do
        [[ $path == "$1" || $path == "$1"/* ]] && return 0
    done <<<"$paths_in_use"
    return 1
}
left_folders=()
while IFS= read -r folder; do
    [ -n "${temp_folders_before[$folder]:-}" ] && continue
    [[ $folder == *test-home-* && -n "${ORVEX_KEEP_TEST_HOME:-}" ]] && continue
    in_use "$folder" && continue
    changed=$(stat -c %Y "$folder" 2>/dev/null) || continue
    for window in "${test_windows[@]}"; do
        from=${window%%:*}
        to=${window##*:}
        if [ "$changed" -ge $((from - 1)) ] && [ "$changed" -le $((to + 1)) ]; then
            left_folders+=("$folder")
            break
        fi
    done
done < <(test_temp_folders)
if [ ${#left_folders[@]} -gt 0 ]; then
    echo "FAILED: temporary folders of the tests left behind:"
    printf '  %s\n' "${left_folders[@]}"
    status=1
fi

stage ""
echo "== stage times"
printf '  %s\n' "${stage_times[@]}"
total=$(($(date +%s) - run_start))
children_cpu >build/.cpu
echo "  total $((total / 60)) min $((total % 60)) s (CPU $(cat build/.cpu) s)"
rm -f build/.times build/.cpu

exit $status
