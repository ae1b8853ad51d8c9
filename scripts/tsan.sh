#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into BUILD_DIR (default build-tsan/) and runs the tests
# that make and run machines on several threads at once; any data race fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-tsan}"
# The gain kernel is chosen by the loader (an ifunc resolver that runs before the sanitizer's
# runtime is up, in the test executable that links the signal code); without function entry
# and exit hooks the resolver runs untouched. Accesses are still all checked, and reports
# still name their functions from the addresses.
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVO_WERROR=ON \
    -DCMAKE_CXX_FLAGS="--param=tsan-instrument-func-entry-exit=0" \
    -DTREVO_TSAN=ON -DTREVO_BUILD_BENCH=OFF -DTREVO_BUILD_CLI=OFF >/dev/null
cmake --build "$build_dir" --target trevo_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build_dir/tests/trevo_tests" \
    --gtest_filter='Concurrency.*:TableSharing.Concurrent*' --gtest_color=no
