#!/usr/bin/env bash
# The packages as a user meets them. In a fresh Debian system of this machine's release, made
# with mmdebstrap from this machine's apt sources and configuration, `apt-get install
# ./build/packages/*.deb` brings what the packages depend on and recommend from Debian's
# archive; then each package's files are used as their users use them (trevo demo and process,
# lv2ls and lv2apply on the bundle, import trevo, a find_package(trevo) program), the packages
# are purged, and nothing of them, nor of what they brought, may be left.
#
# Needs root and mmdebstrap (scripts/setup.sh installs it); the packages come from
# scripts/package.sh. The new system is made once and kept as build/debian-chroot/SUITE.tar
# (CHROOT_CACHE moves that folder; delete the tarball for a newer one); each run unpacks it
# anew.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages_dir="${PACKAGES_DIR:-$root/build/packages}"
cache_dir="${CHROOT_CACHE:-$root/build/debian-chroot}"
package_build_dir="${PACKAGE_BUILD_DIR:-$root/build/package-build}"

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root (mmdebstrap and chroot)" >&2
    exit 1
fi
# In a mount namespace of its own, so that the new system's /proc goes away with the test.
if [ -z "${TREVO_PACKAGE_TEST_NAMESPACE:-}" ]; then
    export TREVO_PACKAGE_TEST_NAMESPACE=1
    exec unshare --mount --propagation private "$0" "$@"
fi

# A step's heading, with the seconds since the test started.
step() { printf '\n== [%d s] %s\n' "$SECONDS" "$*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

packages=()
for deb in "$packages_dir"/*.deb; do
    [ -f "$deb" ] || fail "no packages in $packages_dir (scripts/package.sh makes them)"
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$package_build_dir/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $package_build_dir/CMakeCache.txt"
IFS=. read -r version_major version_minor version_patch <<<"$version"
echo "packages ${packages[*]}, version $version"

# --- the fresh system -----------------------------------------------------------------------
# shellcheck source=/dev/null
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
tarball="$cache_dir/$suite.tar"
mkdir -p "$cache_dir"
if [ ! -f "$tarball" ]; then
    step "a new Debian $suite system with mmdebstrap (this machine's sources and apt settings)"
    sources=()
    if grep -qs '^[[:space:]]*deb' /etc/apt/sources.list; then
        sources+=(/etc/apt/sources.list)
    fi
    for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sources+=("$file")
    done
    apt_settings=()
    for file in /etc/apt/apt.conf.d/*; do
        [ -f "$file" ] && apt_settings+=(--aptopt="$file")
    done
    start=$SECONDS
    # The packages of priority required, as every Debian system has them (tzdata among them),
    # and what apt itself recommends: a system with less would keep what the packages bring.
    # dpkg does not sync each file to disk in this throw-away system: installing takes half as
    # long.
    mmdebstrap --variant=required --include=ca-certificates --mode=root --quiet \
        --dpkgopt=force-unsafe-io "${apt_settings[@]}" "$suite" "$cache_dir/$suite.new.tar" \
        "${sources[@]}"
    mv "$cache_dir/$suite.new.tar" "$tarball"
    echo "made in $((SECONDS - start)) s"
fi

system="$cache_dir/system"
if [ -e "$system" ]; then
    # --one-file-system: a mount left inside from an interrupted run is not followed.
    rm -rf --one-file-system "$system"
fi
mkdir "$system"
tar -xf "$tarball" -C "$system"
mount -t proc proc "$system/proc"
mount -t tmpfs tmpfs "$system/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$system/dev/pts"

# A command in the new system with a clean environment, shown (on standard error) as it runs.
in_system() {
    printf '$ %s\n' "$*" >&2
    chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c "cd /root && $*"
}
# Every path of the system but the ones apt, dpkg and the test's own runs change.
snapshot() {
    chroot "$system" find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run \
        -o -path /tmp -o -path /root -o -path /var/cache -o -path /var/lib/apt \
        -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print | LC_ALL=C sort
}

step "the tools the test checks with: cmake, g++ and make for a find_package program, lilv-utils"
in_system apt-get update -qq
before="$(snapshot)"
in_system apt-get install -y -qq --no-install-recommends cmake g++ make lilv-utils >/dev/null

step "apt-get install ./build/packages/*.deb"
mkdir -p "$system/root/build/packages"
cp "$packages_dir"/*.deb "$system/root/build/packages/"
in_system apt-get install -y ./build/packages/*.deb
in_system dpkg-query -W -f "'\${Package} \${Version} \${Status}\n'" "${packages[*]}" python3-matplotlib

# --- each package as its users use it --------------------------------------------------------
step "trevo --version: the source's version, the installed machine library"
version_text="$(in_system trevo --version)"
echo "$version_text"
[ "$(echo "$version_text" | sed -n 2p)" = "machine library: /usr/bin/../lib/trevo/nv trevo.so" ] ||
    fail "trevo --version does not name the installed machine library"
[ "$(echo "$version_text" | sed -n 1p)" = "trevo $version" ] ||
    fail "trevo --version is not $version"

step "trevo demo (its pictures drawn by the recommended python3-matplotlib)"
in_system trevo demo demo
for file in input.wav output.wav; do
    [ "$(head -c 4 "$system/root/demo/$file")" = RIFF ] || fail "demo/$file is no WAV file"
done
for file in gain-reduction.png curve.png; do
    [ "$(head -c 4 "$system/root/demo/$file" | tail -c 3)" = PNG ] || fail "demo/$file is no PNG"
done

step "trevo process on a file, with a picture"
in_system trevo process demo/input.wav processed.wav --no-progress --set threshold=-20dB \
    --set ratio=4:1 --set knee=6dB --set attack=10ms --plot processed.png
[ "$(head -c 4 "$system/root/processed.png" | tail -c 3)" = PNG ] || fail "no picture"

# The 32-bit float WAV files of these steps, read without any package the test does not bring.
cat >"$system/root/wav.py" <<'EOF'
import struct
import numpy as np

def read_float_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    position, channels, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            assert bits == 32 and tag in (3, 0xFFFE), f"{path}: not 32-bit float"
        elif chunk == b"data":
            samples = np.frombuffer(body, dtype="<f4").reshape(-1, channels)
        position += 8 + size + (size & 1)
    return samples, rate
EOF

step "python3 -c 'import trevo; ...': the machine library of trevo; an array through the module equals trevo process's file"
in_system python3 -c "'
import numpy as np, trevo, wav
print(\"trevo from\", trevo.__file__)
samples, rate = wav.read_float_wav(\"demo/input.wav\")
out = trevo.Compressor(threshold=\"-20dB\", ratio=\"4:1\", knee=\"6dB\", attack=\"10ms\").process(samples, rate)
expected, _ = wav.read_float_wav(\"processed.wav\")
assert trevo.__file__.startswith(\"/usr/lib/python3/dist-packages/trevo/\"), trevo.__file__
import trevo._location
machine = trevo._location.machine_path()
print(\"machine library\", machine)
assert machine == \"/usr/lib/trevo/nv trevo.so\", \"not the machine library of the trevo package\"
assert np.array_equal(out, expected), \"the module and trevo process differ\"
print(f\"{len(out)} frames equal bit for bit; peak {np.abs(samples).max():.3f} in, {np.abs(out).max():.3f} out\")
'"

step "lv2ls and lv2apply on the installed bundle /usr/lib/lv2/trevo.lv2"
plugins="$(in_system lv2ls)"
echo "$plugins"
for uri in urn:trevo:nv-trevo:stereo urn:trevo:nv-trevo:mono urn:trevo:nv-trevo:stereo-sidechain; do
    echo "$plugins" | grep -qx "$uri" || fail "lv2ls does not list $uri"
done
in_system lv2apply -i demo/input.wav -o lv2.wav -c threshold -20 -c ratio 4 -c knee 5.2 \
    -c attack 10 urn:trevo:nv-trevo:stereo
in_system python3 -c "'
import numpy as np, wav
before, _ = wav.read_float_wav(\"demo/input.wav\")
after, _ = wav.read_float_wav(\"lv2.wav\")
assert after.shape == before.shape, (after.shape, before.shape)
print(f\"peak {np.abs(before).max():.3f} in, {np.abs(after).max():.3f} out\")
assert np.abs(after).max() < 0.8 * np.abs(before).max(), \"the plug-in did not compress\"
'"

step "the bundle's version: doap:revision $version, lv2:minorVersion $((2 * version_minor)), lv2:microVersion $((2 * version_patch))"
ttl="$system/usr/lib/lv2/trevo.lv2/trevo.ttl"
plugin_count=3 # stereo, mono, stereo-sidechain
[ "$(grep -c "doap:revision \"$version\"" "$ttl")" -eq $plugin_count ] ||
    fail "doap:revision is not $version"
[ "$(grep -c "lv2:minorVersion $((2 * version_minor)) ;" "$ttl")" -eq $plugin_count ] ||
    fail "lv2:minorVersion is not $((2 * version_minor))"
[ "$(grep -c "lv2:microVersion $((2 * version_patch)) ;" "$ttl")" -eq $plugin_count ] ||
    fail "lv2:microVersion is not $((2 * version_patch))"
grep -E "doap:revision|lv2:minorVersion|lv2:microVersion" "$ttl" | sort | uniq -c

step "a C++ program built with find_package(trevo $version_major.$version_minor) against the installed package"
cp -r "$root/tests/lv2/consumer" "$system/root/consumer"
in_system cmake -S consumer -B consumer-build >/dev/null
in_system cmake --build consumer-build
in_system consumer-build/tiny_host

# --- removal --------------------------------------------------------------------------------
step "apt-get purge, and autoremove of what the packages brought"
in_system apt-get purge -y "${packages[*]}"
in_system apt-get autoremove --purge -y >/dev/null
for package in "${packages[@]}"; do
    if in_system dpkg-query -W "$package" >/dev/null 2>&1; then
        fail "dpkg still knows $package"
    fi
    while IFS= read -r path; do
        case "$path" in */) continue ;; esac # folders shared with other packages
        if [ -e "$system$path" ] || [ -L "$system$path" ]; then
            fail "$path is left"
        fi
        if chroot "$system" dpkg -S "$path" >/dev/null 2>&1; then
            fail "dpkg -S still finds $path"
        fi
    done < <(dpkg-deb --fsys-tarfile "$packages_dir/$package"_*.deb | tar -t | sed 's,^\.,,')
done
echo "no file of the packages is left, and dpkg knows none of them"

step "the test's tools purged too: the system is as it was made, file for file"
in_system apt-get purge -y -qq cmake g++ make lilv-utils >/dev/null
in_system apt-get autoremove --purge -y -qq >/dev/null
left="$(comm -13 <(echo "$before") <(snapshot))"
if [ -n "$left" ]; then
    head -50 <<<"$left" >&2
    fail "$(echo "$left" | wc -l) paths are left after the purge"
fi
echo "nothing is left (the test took $SECONDS s)"
umount "$system/dev/pts" "$system/dev/shm" "$system/proc"
rm -rf --one-file-system "$system"
echo
echo "package install test: 1 passed, 0 failed"
