#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with address and undefined-behaviour sanitizers and the
# module instrumented for coverage), replays each seed corpus, then fuzzes every target for
# FUZZ_SECONDS (default 60); FUZZ_TARGETS names a subset, FUZZ_WITHOUT_SEEDS=1 starts from
# nothing instead of the seed corpus, FUZZ_BUILD_ONLY=1 stops after the build. Any crash, sanitizer report or broken
# property fails the run; the input that caused it is kept under BUILD_DIR/findings/.
set -euo pipefail
default_build_dir=build-fuzz
source "$(dirname "$0")/built_tests.sh"
seconds="${FUZZ_SECONDS:-60}"
read -r -a targets <<<"${FUZZ_TARGETS:-machine_actions value_texts}"

# Address and undefined-behaviour sanitizers as in the sanitizer build (TREVO_SANITIZE), and
# coverage instrumentation of every library, the module included, for libFuzzer. The shared
# sanitizer runtime lets the module link with -z defs; executables find it by rpath.
runtime="$(clang++ -print-runtime-dir)"
BUILD_TARGETS="${targets[*]/#/trevo_fuzz_}" build_tree \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -shared-libsan" \
    -DCMAKE_EXE_LINKER_FLAGS="-shared-libsan -Wl,-rpath,$runtime" \
    -DCMAKE_MODULE_LINKER_FLAGS="-shared-libsan" -DCMAKE_SHARED_LINKER_FLAGS="-shared-libsan" \
    -DTREVO_SANITIZE=ON -DTREVO_BUILD_FUZZ=ON -DTREVO_BUILD_BENCH=OFF
if [[ "${FUZZ_BUILD_ONLY:-0}" == 1 ]]; then
    exit 0
fi

# libFuzzer pulls libstdc++ in ahead of the runtime; it defines nothing the runtime intercepts.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
for target in "${targets[@]}"; do
    fuzzer="$build_dir/tests/fuzz/trevo_fuzz_$target"
    findings="$build_dir/findings/$target"
    # New inputs go to a scratch folder, never into the seed corpus of the repository.
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$findings"
    echo "== fuzzing $target for ${seconds} s"
    if [[ "${FUZZ_WITHOUT_SEEDS:-0}" == 1 ]]; then
        seeds=()
    else
        seeds=("$root/tests/fuzz/corpus/$target")
    fi
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "${seeds[@]}"
    rm -rf "$work"
    trap - EXIT
done
