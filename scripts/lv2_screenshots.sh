#!/usr/bin/env bash
# Screenshots of the LV2 editor for docs/lv2.md: jalv.gtk3 under Xvfb with a JACK dummy
# server, the stereo plug-in with a preset, its editor and its generic controls.
# Usage: scripts/lv2_screenshots.sh [OUT_DIR]   (BUILD_DIR: the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
out_dir="${1:-$root/docs/images}"
plugin="urn:trevo:nv-trevo:stereo"
preset="$plugin:preset:vocal-level"
mkdir -p "$out_dir"

for program in Xvfb jackd jalv.gtk3 xdotool import; do
    command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 1; }
done

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# A display and a JACK server of this run's own.
display=":$(( 200 + $$ % 500 ))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
server="trevo-shots-$$"
export DISPLAY="$display" JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$build_dir/lib/lv2"
sleep 1
jackd -n "$server" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Runs jalv with "$@" until its window is drawn, captures the window into $1.
shoot() {
    local file="$1"
    shift
    jalv.gtk3 "$@" >/dev/null 2>&1 &
    local jalv=$!
    local window
    window="$(xdotool search --sync --name '^trevo Stereo' | head -1)"
    sleep 2 # the first paints after the window appears
    import -window "$window" "$file"
    kill "$jalv"
    wait "$jalv" 2>/dev/null || true
    echo "wrote $file"
}

shoot "$out_dir/lv2-editor-jalv.png" -p "$preset" -U "$plugin:editor" "$plugin"
shoot "$out_dir/lv2-generic-jalv.png" -p "$preset" -g "$plugin"
