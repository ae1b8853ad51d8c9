#!/usr/bin/env bash
# Runs the test suite, then the command-line host's built-in example, under valgrind memcheck:
# any invalid access, use of uninitialised memory or definitely lost block fails the run. The shared coefficient table of each loaded module
# copy is never freed by design and shows as still reachable, never as lost.
set -euo pipefail
source "$(dirname "$0")/built_tests.sh"
build_tree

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
    --show-leak-kinds=definite,possible --track-origins=yes
    --suppressions="$(cd "$(dirname "$0")/.." && pwd)/tests/support/valgrind.supp")
test_launcher=("${memcheck[@]}")
# The suite in one shard per processor (GoogleTest's sharding: every test in exactly one shard);
# each shard's report is printed when it ends, and any failing shard fails the run.
shards="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
pids=()
for ((shard = 0; shard < shards; ++shard)); do
    GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" \
        run_tests "$filter" >"$logs/shard$shard.log" 2>&1 &
    pids+=($!)
done
failed=0
for ((shard = 0; shard < shards; ++shard)); do
    status=0
    wait "${pids[$shard]}" || status=$?
    echo "== valgrind shard $((shard + 1)) of $shards: status $status"
    cat "$logs/shard$shard.log"
    [ "$status" -eq 0 ] || failed=1
done
[ "$failed" -eq 0 ]

# The tool end to end: reading, the machine, writing, the transfer curve.
demo="$(mktemp -d)"
trap 'rm -rf "$logs" "$demo"' EXIT
if [ -x "$build_dir/cli/trevo" ]; then
    "${memcheck[@]}" "$build_dir/cli/trevo" demo "$demo/out"
fi
