#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into BUILD_DIR (default build-tsan/) and runs the tests
# that make and run machines on several threads at once; any data race fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-tsan}"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVO_WERROR=ON \
    -DTREVO_TSAN=ON -DTREVO_BUILD_BENCH=OFF -DTREVO_BUILD_CLI=OFF >/dev/null
cmake --build "$build_dir" --target trevo_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build_dir/tests/trevo_tests" \
    --gtest_filter='Concurrency.*:TableSharing.Concurrent*' --gtest_color=no
