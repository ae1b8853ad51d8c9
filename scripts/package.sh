#!/usr/bin/env bash
# Builds the Debian packages described in packaging/control (trevo, trevo-lv2, python3-trevo,
# libtrevo-dev) into build/packages/ with Debian's own tools. Each package holds what the
# install rules of its component install; a file that no package holds stops the script. Then
# lintian checks the packages: an error, or a warning not explained in docs/install.md, fails.
#   scripts/package.sh      (PACKAGE_BUILD_DIR and PACKAGES_DIR move its two folders)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${PACKAGE_BUILD_DIR:-$root/build/package-build}"
packages_dir="${PACKAGES_DIR:-$root/build/packages}"
umask 022

# Debian's compiler and linker flags, hardening included, as in a package Debian builds.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

# /usr/lib rather than the multiarch folder: the tool and the module look for the machine
# library in /usr/lib/trevo, and every Debian interpreter reads /usr/lib/python3/dist-packages.
echo "== building the release into $build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVO_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
    -DTREVO_PYTHON_INSTALL_DIR=lib/python3/dist-packages \
    -DTREVO_BUILD_TESTS=OFF -DTREVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" >/dev/null

# Debian's tools read debian/control and debian/changelog in the folder they run in, and find
# each package's files in debian/<package>.
work="$build_dir/deb"
rm -rf "$work" "$packages_dir"
mkdir -p "$work/debian" "$packages_dir"
cp "$root/packaging/control" "$root/packaging/changelog" "$work/debian/"
cd "$work"

# The machine-readable copyright file, from LICENSE: its copyright line and its text.
copyright="$work/copyright"
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: trevo"
    echo
    echo "Files: *"
    sed -n 's/^Copyright (c) /Copyright: /p' "$root/LICENSE"
    echo "License: ISC"
    sed '1,/^Copyright/d' "$root/LICENSE" | sed '1{/^$/d}' | sed 's/^$/./; s/^/ /'
} >"$copyright"
gzip -9nc "$root/packaging/changelog" >"$work/changelog.gz"

packages="$(sed -n 's/^Package: //p' debian/control)"
for package in $packages; do
    echo "== $package"
    dir="debian/$package"
    DESTDIR="$work/$dir" cmake --install "$build_dir" --component "$package" --strip >/dev/null
    if [ ! -d "$dir/usr" ]; then
        echo "no install rule installs anything for the package $package" >&2
        exit 1
    fi
    find "$dir/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2>/dev/null || true
    install -D -m 644 "$copyright" "$dir/usr/share/doc/$package/copyright"
    install -D -m 644 "$work/changelog.gz" "$dir/usr/share/doc/$package/changelog.gz"

    mkdir -p "$dir/DEBIAN"
    for script in preinst postinst prerm postrm; do
        if [ -f "$root/packaging/$package/$script" ]; then
            install -m 755 "$root/packaging/$package/$script" "$dir/DEBIAN/$script"
        fi
    done
    # Depends: from the libraries the package's programs and modules link.
    : >"debian/$package.substvars"
    if [ -f "$build_dir/packaging/$package.substvars" ]; then
        cp "$build_dir/packaging/$package.substvars" "debian/$package.substvars"
    fi
    elf=()
    while IFS= read -r -d '' file; do
        if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
            elf+=("$file")
        fi
    done < <(find "$dir/usr" -type f -print0)
    if [ ${#elf[@]} -gt 0 ]; then
        # The compiler's version notes serve no one at run time (Debian strips them too).
        for file in "${elf[@]}"; do objcopy --remove-section=.comment "$file"; done
        dpkg-shlibdeps -T"debian/$package.substvars" "${elf[@]/#/-e}"
    fi
    (cd "$dir" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$dir/DEBIAN/md5sums"
    dpkg-gencontrol -p"$package" -P"$dir" -T"debian/$package.substvars"
    dpkg-deb --root-owner-group -Zxz --build "$dir" "$packages_dir" >/dev/null
    deb="$(ls "$packages_dir/${package}"_*.deb)"
    echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done

echo "== every installed file is in a package"
stage="$work/install-all"
DESTDIR="$stage" cmake --install "$build_dir" >/dev/null
installed="$(cd "$stage" && find . ! -type d | sed 's,^\.,,' | sort)"
packaged="$(for deb in "$packages_dir"/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
    grep -v '/$' | sed 's,^\.,,; s,^\(/usr/share/man/.*\)\.gz$,\1,' | sort)"
unpackaged="$(comm -23 <(echo "$installed") <(echo "$packaged"))"
if [ -n "$unpackaged" ]; then
    echo "installed by the install rules but in no package (the rule's COMPONENT names none):" >&2
    echo "$unpackaged" >&2
    exit 1
fi

# The files of each package as kept in packaging/contents/, the module's file name written with
# the interpreter's suffix for extension modules as @EXT_SUFFIX@.
echo "== each package's files are those listed in packaging/contents/"
ext_suffix="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
for package in $packages; do
    deb="$(ls "$packages_dir/${package}"_*.deb)"
    if ! diff -u "$root/packaging/contents/$package.list" \
        <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed "s,^\./,/,; s,$ext_suffix\$,@EXT_SUFFIX@," | LC_ALL=C sort); then
        echo "$package's files differ from packaging/contents/$package.list (- listed, + packaged)" >&2
        exit 1
    fi
done

echo "== lintian"
lintian --fail-on error,warning "$packages_dir"/*.deb
echo "packages in $packages_dir:"
ls "$packages_dir"
