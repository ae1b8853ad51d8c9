#!/usr/bin/env bash
# The long run: an hour of stereo audio through `trevo process`, checking that every frame comes
# out and that the tool's peak memory stays that of a ten-second file (about 15 s optimised).
set -euo pipefail
source "$(dirname "$0")/built_tests.sh"
build_tree
run_tests 'CliFaults.DISABLED_AnHourLongFileRunsInTheMemoryOfATenSecondOne' \
    --gtest_also_run_disabled_tests
