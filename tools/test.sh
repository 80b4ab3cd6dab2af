#!/usr/bin/env bash
# Runs the whole test suite on this machine, from a clean clone: installs what is missing, builds
# everything twice (optimised, then with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every test of both builds under CTest, with a real X server for the editor and host tests.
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

echo "== sanitizer build (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
build_tree build/sanitize -DORVEX_SANITIZE=ON || exit 1
ctest --test-dir build/sanitize --parallel "$jobs" --output-on-failure --label-exclude benchmark || status=1

exit $status
