#!/usr/bin/env bash
# The long run: an hour of stereo audio through `trevo process`, checking that every frame comes
# out and that the tool's peak memory stays that of a ten-second file (about 15 s optimised).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" "$root/scripts/build.sh"
"$build_dir/tests/trevo_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='CliFaults.DISABLED_AnHourLongFileRunsInTheMemoryOfATenSecondOne' --gtest_color=no
