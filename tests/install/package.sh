#!/usr/bin/env bash
# Builds the Debian package from BUILD and checks it with dpkg-deb: its name,
# control fields, library dependencies and file list. As root it then
# installs it into an empty dpkg root, runs the programs from there like
# the installed-tree test, and removes it again.
#   package.sh BUILD VERSION
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
build="$(cd "$1" && pwd)"
version="$2"
here="$(cd "$(dirname "$0")" && pwd)"

command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
architecture="$(dpkg --print-architecture)"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb="$scratch/out/telk_${version}_${architecture}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$scratch/out")"

field() { dpkg-deb -f "$deb" "$1"; }
expect_field()
{
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', expected '$2'"
}
expect_field Package telk
expect_field Version "$version"
expect_field Architecture "$architecture"
expect_field Maintainer "T.E.L.K developers <telk-dev@example.org>"
expect_field Section electronics
expect_field Suggests "wireshark | tshark"
description="$(field Description)"
[ "$(head -n 1 <<<"$description")" = "operator console for T.E.L.K serial packet nodes" ] ||
    fail "synopsis: $(head -n 1 <<<"$description")"
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "no long description"
# From dpkg-shlibdeps: the libraries the programs link, not a hand-kept list.
depends="$(field Depends)"
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
    [[ ", $depends," == *", $package ("* ]] || fail "Depends lacks $package: $depends"
done

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
private="usr/lib/$multiarch/telk"
dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' | sed 's|^\./||' | grep -v '/$' |
    sort >"$scratch/files"
sort >"$scratch/expected" <<EOF_FILES
usr/bin/telk-console -> ../lib/$multiarch/telk/telk-console
usr/bin/telk-node -> ../lib/$multiarch/telk/telk-node
usr/bin/telk-dump -> ../lib/$multiarch/telk/telk-dump
usr/bin/telk-send -> ../lib/$multiarch/telk/telk-send
usr/bin/telk-replay -> ../lib/$multiarch/telk/telk-replay
$private/libtelk.so -> libtelk.so.1
$private/libtelk.so.1 -> libtelk.so.1.0.0
$private/libtelk.so.1.0.0
$private/telk-console
$private/telk-node
$private/telk-dump
$private/telk-send
$private/telk-replay
$private/telk-extcap
usr/include/telk/telk_api.h
usr/include/telk/telk_records.h
usr/lib/$multiarch/pkgconfig/telk.pc
usr/lib/$multiarch/cmake/telk/telkConfig.cmake
usr/lib/$multiarch/cmake/telk/telkConfigVersion.cmake
usr/lib/$multiarch/wireshark/plugins/telk.lua
usr/lib/$multiarch/wireshark/extcap/telk-extcap -> ../../telk/telk-extcap
usr/share/applications/telk-console.desktop
usr/share/icons/hicolor/scalable/apps/telk-console.svg
usr/share/icons/hicolor/16x16/apps/telk-console.png
usr/share/icons/hicolor/22x22/apps/telk-console.png
usr/share/icons/hicolor/24x24/apps/telk-console.png
usr/share/icons/hicolor/32x32/apps/telk-console.png
usr/share/icons/hicolor/48x48/apps/telk-console.png
usr/share/icons/hicolor/64x64/apps/telk-console.png
usr/share/icons/hicolor/128x128/apps/telk-console.png
usr/share/icons/hicolor/256x256/apps/telk-console.png
usr/share/man/man1/telk-console.1.gz
usr/share/man/man1/telk-node.1.gz
usr/share/man/man1/telk-dump.1.gz
usr/share/man/man1/telk-send.1.gz
usr/share/man/man1/telk-replay.1.gz
usr/share/doc/telk/copyright
usr/share/doc/telk/changelog.gz
usr/share/lintian/overrides/telk
EOF_FILES
difference="$(diff "$scratch/expected" "$scratch/files")" || fail "file list differs (< expected, > packaged):
$difference"
dpkg-deb -x "$deb" "$scratch/unpacked"
for binary in libtelk.so.1.0.0 telk-console telk-node telk-dump telk-send telk-replay telk-extcap; do
    readelf -S "$scratch/unpacked/$private/$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
    readelf -d "$scratch/unpacked/$private/$binary" | grep -qE 'RPATH|RUNPATH' && fail "$binary has a run path"
done
readelf -d "$scratch/unpacked/$private/libtelk.so.1.0.0" | grep -q 'Library soname: \[libtelk\.so\.1\]' ||
    fail "libtelk's soname is not libtelk.so.1"
grep -q "prefix=/usr$" "$scratch/unpacked/usr/lib/$multiarch/pkgconfig/telk.pc" || fail "telk.pc prefix is not /usr"
# Written by hand, so checked against the version being packaged.
doc="$scratch/unpacked/usr/share"
[ "$(gzip -dc "$doc/doc/telk/changelog.gz" | head -n 1 | cut -d ' ' -f 1,2)" = "telk ($version)" ] ||
    fail "the changelog's latest entry is not telk ($version)"
for page in "$doc"/man/man1/*.1.gz; do
    gzip -dc "$page" | grep -q "^\.TH .* \"telk $version\"" || fail "$(basename "$page") is not of telk $version"
done

[ "$(id -u)" -eq 0 ] || skip "installing the package into a dpkg root needs root"
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The empty root has none of the dependencies; the programs run on the host's.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' telk)" = "install ok installed" ] || fail "not installed"
"$here/installed_programs.sh" "$root/usr/bin" "$version" "$build/installed-console.png"
dpkg --root="$root" --force-depends --force-script-chrootless -r telk >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; fail "dpkg -r failed"; }
left="$(find "$root" -path "$root/var" -prune -o \( -type f -o -type l \) -print)"
[ -z "$left" ] || fail "removal left: $left"
echo "$(basename "$deb"): control fields, dependencies and files as expected; installed, run and removed"
