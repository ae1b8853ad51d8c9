# Sourced by the scripts that run the test executable of a build of their own: sets `root` and
# `build_dir` (BUILD_DIR, else the default the caller gives) and defines
#   build_tree [CMAKE_ARGUMENT...]   configure and build through scripts/build.sh
#                                    (BUILD_TARGETS limits the targets, as there)
#   run_tests GTEST_FILTER [ARGUMENT...]   run the build's trevo_tests with that filter, under
#                                    the command in the array test_launcher when one is set
# so that every such script configures CMake the one way scripts/build.sh does.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/${default_build_dir:-build}}"
test_launcher=()

build_tree() {
    BUILD_DIR="$build_dir" "$root/scripts/build.sh" "$@"
}

run_tests() {
    local filter="$1"
    shift
    "${test_launcher[@]}" "$build_dir/tests/trevo_tests" --gtest_filter="$filter" --gtest_color=no "$@"
}
