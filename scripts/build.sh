#!/usr/bin/env bash
# Configures and builds trevo into BUILD_DIR (default build/); extra arguments go to cmake.
# BUILD_TYPE chooses the CMake build type (default RelWithDebInfo); BUILD_TARGETS, a list
# separated by spaces, builds only those targets instead of everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DTREVO_WERROR=ON "$@" >/dev/null
read -r -a targets <<<"${BUILD_TARGETS:-}"
if [[ ${#targets[@]} -gt 0 ]]; then
    cmake --build "$build_dir" --target "${targets[@]}"
else
    cmake --build "$build_dir"
fi
