#!/usr/bin/env bash
# Shows that fuzzing catches wrong sound, not only crashes: for each deliberate fault below, a
# copy of the tree gets that one fault, its fuzz targets are built as scripts/fuzz.sh builds
# them, and the differential target machine_actions is fuzzed from its seed corpus for
# FUZZ_SECONDS (default 60, the fuzz time of CI). Prints one line per fault: caught or missed,
# after how many seconds of fuzzing (seed replay included, build not) and executions, and the
# property that broke. Most faults are in the library alone, where the comparison with the
# reference of the test support catches them; those marked "shared" are planted in the library
# and in that reference alike, which the comparison cannot see, to show that the properties a
# host relies on (finite output, finite filter states) catch a mistake on their own.
# Exit status 1 when a fault is missed or no longer applies to the sources.
#   FUZZ_SECONDS=N   fuzzing time per fault
#   FUZZ_TARGETS=... the targets to fuzz (default machine_actions)
#   FUZZ_WITHOUT_SEEDS=1 fuzz from nothing instead of the seed corpus
#   WORK_DIR=DIR     where the copy, its build and the logs go (default: a new temporary folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-machine_actions}"
work="${WORK_DIR:-$(mktemp -d)}"
mkdir -p "$work"
source_copy="$work/source"
build_dir="$work/build-fuzz"

# name | file | perl substitution that plants the fault (applied to the whole file), and for a
# fault in several files, further "| file | substitution" pairs
faults=(
    "wrong time law: 4.4 samples per tenth of a ms|dsp/units.h|s/kSamplesPerTenthMs = 4\.41;/kSamplesPerTenthMs = 4.4;/"
    "wrong knee law: floor at e^(-width/2)|params/update_parameters.cpp|s/kneeFloor = std::exp\(-law\.kneeWidth\)/kneeFloor = std::exp(-0.5 * law.kneeWidth)/"
    "wrong threshold law: steps of 0.55 dB|params/parameter_laws.h|s/kDecibelsPerThresholdRaw = 0\.5f;/kDecibelsPerThresholdRaw = 0.55f;/"
    "wrong ratio law: 1.05 + raw/10|params/parameter_laws.h|s/\* kRatioPerRaw \+ 1\.0;/* kRatioPerRaw + 1.05;/"
    "swapped filter indices: F Q chooses the row, F Cut the column|dsp/side_chain_filter.cpp|s/SliceEntryIndex\(TableIndex\(selection\.cutoff\),(\s*)TableIndex\(selection\.resonance\)\)/SliceEntryIndex(TableIndex(selection.resonance),\1TableIndex(selection.cutoff))/"
    "state shared between machines: one left z1 for all|plugin/compressor_machine.cpp|s/namespace trevo::plugin \{/namespace trevo::plugin {\nstatic float gSharedLeftZ1 = 0.0f;/; s/state\.filter\.leftZ1  = leftZ1;/state.filter.leftZ1  = gSharedLeftZ1;/; s/leftZ1   = state\.filter\.leftZ1;/gSharedLeftZ1 = leftZ1 = state.filter.leftZ1;/"
    "missed reset: a new filter type keeps the left z1|params/update_parameters.cpp|s/\n *state\.leftZ1 *= 0\.0f;//"
    "missed reset: a channel's non-finite states kept|dsp/side_chain_filter.h|s/(inline void RestNonFiniteChannels\(FilterState& state\) \{)/\1\n    return;/"
    "wrong rounding: z2 from the unrounded output|dsp/side_chain_filter.h|s/c\.a2 \* static_cast<double>\(output\)/c.a2 * y/"
    "unstable filter: the second feedback term subtracted|dsp/side_chain_filter.h|s/c\.b2 \* x \+ c\.a2 \* static_cast<double>\(output\)/c.b2 * x - c.a2 * static_cast<double>(output)/"
    "shared: unstable filter in library and reference alike|dsp/side_chain_filter.h|s/c\.b2 \* x \+ c\.a2 \* static_cast<double>\(output\)/c.b2 * x - c.a2 * static_cast<double>(output)/|tests/support/reference_coefficients.h|s/double\(c\[2\]\) \* x \+ double\(c\[4\]\) \* double\(stored\)/double(c[2]) * x - double(c[4]) * double(stored)/"
    "shared: non-finite states kept in library and reference alike|dsp/side_chain_filter.h|s/(inline void RestNonFiniteChannels\(FilterState& state\) \{)/\1\n    return;/|tests/support/reference_coefficients.h|s/(void EndBlock\(\) \{)/\1\n        return;/"
    "slightly wrong gain: stereo gains 1e-5 too large|dsp/block_processing.cpp|s/_mm_set1_pd\(frameGains\[i\]\)/_mm_set1_pd(frameGains[i] * 1.00001)/"
)

# The tree as it stands (tracked files and new ones that git does not ignore), copied once.
rm -rf "$source_copy"
mkdir -p "$source_copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"' | tar --null -T - -cf -) |
    tar -xf - -C "$source_copy"

# Back to the intact text, with a new time stamp so that the next build compiles it again.
restore() {
    mv "$1.intact" "$1"
    touch "$1"
}

missed=0
report="$work/report.txt"
: >"$report"
for entry in "${faults[@]}"; do
    IFS='|' read -r -a parts <<<"$entry"
    name="${parts[0]}"
    planted=()
    applies=1
    for ((k = 1; k + 1 < ${#parts[@]}; k += 2)); do
        target_file="$source_copy/${parts[k]}"
        cp "$target_file" "$target_file.intact"
        planted+=("$target_file")
        perl -0pi -e "${parts[k + 1]}" "$target_file"
        if cmp -s "$target_file" "$target_file.intact"; then
            applies=0
        fi
    done
    if [[ $applies -eq 0 ]]; then
        echo "fault no longer applies (update this script): $name" | tee -a "$report"
        for target_file in "${planted[@]}"; do
            restore "$target_file"
        done
        missed=1
        continue
    fi
    log="$work/$(echo "$name" | tr -c 'A-Za-z0-9' '_' | cut -c1-40).log"
    status=0
    export BUILD_DIR="$build_dir" FUZZ_SECONDS="$seconds" FUZZ_TARGETS="$targets"
    FUZZ_BUILD_ONLY=1 "$source_copy/scripts/fuzz.sh" >"$log.build" 2>&1 || status=$?
    start=$(date +%s.%N)
    if [[ $status -eq 0 ]]; then
        "$source_copy/scripts/fuzz.sh" >"$log" 2>&1 || status=$?
    else
        mv "$log.build" "$log"
    fi
    elapsed=$(echo "$(date +%s.%N) - $start" | bc)
    for target_file in "${planted[@]}"; do
        restore "$target_file"
    done
    # libFuzzer's final statistics, or else its last progress line, give the executions.
    executions=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' ||
        grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
    property=$(grep -m1 -oE '(property violated: .*|ERROR: [A-Za-z]+Sanitizer: [a-z-]+|runtime error: .*)' "$log" || true)
    if ! grep -q "== fuzzing" "$log"; then
        printf '%-66s BUILD FAILED (see %s)\n' "$name" "$log" | tee -a "$report"
        missed=1
    elif [[ $status -ne 0 ]]; then
        printf '%-66s caught in %5.1f s, %s executions: %s\n' "$name" "$elapsed" \
            "${executions:-0}" "$property" | tee -a "$report"
    else
        printf '%-66s MISSED in %s s\n' "$name" "$seconds" | tee -a "$report"
        missed=1
    fi
done
echo "report: $report"
exit "$missed"
