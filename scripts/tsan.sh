#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into BUILD_DIR (default build-tsan/) and runs the tests
# that make and run machines on several threads at once, and those of `trevo process` with its
# stages on threads (the command built with the sanitizer too); any data race fails the run.
set -euo pipefail
default_build_dir=build-tsan
source "$(dirname "$0")/built_tests.sh"
BUILD_TARGETS="trevo_tests trevo trevo_machine" build_tree -DTREVO_TSAN=ON -DTREVO_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    run_tests 'Concurrency.*:TableSharing.Concurrent*:ProcessThreadsTest.*'
