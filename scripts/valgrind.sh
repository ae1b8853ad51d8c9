#!/usr/bin/env bash
# Runs the test suite, then the command-line host's built-in example, under valgrind memcheck:
# any invalid access, use of uninitialised memory or definitely lost block fails the run. The shared coefficient table of each loaded module
# copy is never freed by design and shows as still reachable, never as lost.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" "$root/scripts/build.sh"

# Left out: the tests that count or refuse allocations through the test executable's own
# malloc and operator new, which valgrind replaces with its own (they run in every other build).
skipped=(
    MachineLifetime.CreateMachineAnswersNullWhenTheMachineCannotBeAllocated
    TableSharing.DestroyingEveryMachineKeepsTheTableForTheNextOne
    TableSharing.ConcurrentFirstConstructionsBuildExactlyOneCompleteTable
    TableSharing.ARefusedTableBlockMakesNoMachineAndALaterConstructionBuildsIt
)
filter="-$(IFS=:; echo "${skipped[*]}")"

memcheck=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite,possible --track-origins=yes)
"${memcheck[@]}" "$build_dir/tests/trevo_tests" --gtest_filter="$filter" --gtest_color=no

# The tool end to end: reading, the machine, writing, the transfer curve.
demo="$(mktemp -d)"
trap 'rm -rf "$demo"' EXIT
if [ -x "$build_dir/cli/trevo" ]; then
    "${memcheck[@]}" "$build_dir/cli/trevo" demo "$demo/out"
fi
