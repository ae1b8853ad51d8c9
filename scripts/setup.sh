#!/usr/bin/env bash
# Installs what trevo needs to build, test and plot on Debian (bookworm or later).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config binutils
    libgtest-dev libbenchmark-dev libcairo2-dev libx11-dev
    libsndfile1-dev libsoxr-dev libcli11-dev libwavpack-dev nlohmann-json3-dev
    python3 python3-matplotlib
    python3-dev pybind11-dev python3-numpy python3-pytest python3-distributed python3-soundfile
    lv2-dev lilv-utils liblilv-dev libsuil-dev sordi ardour jalv xvfb xauth jackd2 x11-utils
    clang libclang-rt-dev valgrind clang-format
    help2man bash-completion man-db
    sox libsox-fmt-mp3 ffmpeg
    dpkg-dev lintian mmdebstrap
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
# Another apt or an unattended upgrade may hold the package manager's lock for a while: wait
# for it (apt's own lock timeout, in seconds) rather than fail at once.
lock_wait_seconds=${TREVO_APT_LOCK_WAIT_SECONDS:-300}
apt_options=(-o "DPkg::Lock::Timeout=${lock_wait_seconds}")
echo "installing: ${missing[*]}"
echo "(if another apt holds the package manager's lock, waiting up to ${lock_wait_seconds} s for it)"
gave_up() {
    echo "setup.sh: apt-get failed; if another apt held its lock for ${lock_wait_seconds} s, run" \
        "setup.sh again once it is done (TREVO_APT_LOCK_WAIT_SECONDS=N waits longer)" >&2
    exit 1
}
"${as_root[@]}" apt-get "${apt_options[@]}" update -qq || gave_up
# -q, not -qq: apt then says that it waits for the lock.
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get "${apt_options[@]}" install -y -q \
    --no-install-recommends "${missing[@]}" || gave_up
