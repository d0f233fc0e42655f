#!/usr/bin/env bash
# Builds the Debian packages from BUILD and checks them with dpkg-deb: names,
# control fields, dependencies, control files and file lists; the symbols
# file against the library's export table (dpkg-gensymbols) and the
# dependency a program built against the library gets (dpkg-shlibdeps);
# lintian -I --pedantic. As root it then installs them into an empty dpkg
# root one by one: libtelk-dev refuses to go in without libtelk1; the
# programs, the example through pkg-config and the Python package run from
# there, the Python package's decoding through its records module when the
# build has it; then each package is removed and must leave nothing behind,
# and removing telk keeps the library.
#   package.sh BUILD VERSION SOURCE [with-records|without-records]
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
build="$(cd "$1" && pwd)"
version="$2"
source_dir="$3"
records="${4:-without-records}"
here="$(cd "$(dirname "$0")" && pwd)"

command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
architecture="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
libdir="usr/lib/$multiarch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }

packages=(libtelk1 libtelk-dev telk telk-firmware python3-telk)
declare -A deb
for package in "${packages[@]}"; do
    package_architecture="$architecture"
    [ "$package" != python3-telk ] || [ "$records" = with-records ] || package_architecture=all
    deb[$package]="$scratch/out/${package}_${version}_${package_architecture}.deb"
    [ -f "${deb[$package]}" ] || fail "no $(basename "${deb[$package]}"); made: $(ls "$scratch/out")"
done
[ "$(find "$scratch/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq "${#packages[@]}" ] ||
    fail "other packages beside ${packages[*]}: $(ls "$scratch/out")"

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
expect_field()
{
    [ "$(field "$1" "$2")" = "$3" ] || fail "$1: $2 is '$(field "$1" "$2")', expected '$3'"
}
# package, then package names that its Depends must name
expect_depends()
{
    local package="$1" depends
    shift
    depends="$(field "$package" Depends)"
    for name in "$@"; do
        [[ ", $depends," == *", $name "* || ", $depends," == *", $name,"* ]] ||
            fail "$package: Depends lacks $name: $depends"
    done
}
for package in "${packages[@]}"; do
    expect_field "$package" Package "$package"
    expect_field "$package" Version "$version"
    expect_field "$package" Source telk
    expect_field "$package" Maintainer "T.E.L.K developers <telk-dev@example.org>"
    [ "$(field "$package" Description | wc -l)" -gt 2 ] || fail "$package has no long description"
done
python_dir=usr/lib/python3/dist-packages
if [ "$records" = with-records ]; then
    expect_field python3-telk Architecture "$architecture"
    # The stable ABI version the module is built for, 0xMMmm0000, is the
    # oldest interpreter it loads in.
    limited_api="$(sed -n 's/^#define Py_LIMITED_API \(0x[0-9A-Fa-f]*\)$/\1/p' "$source_dir/python/records.c")"
    [ -n "$limited_api" ] || fail "python/records.c defines no Py_LIMITED_API"
    python_floor="$((limited_api >> 24)).$(((limited_api >> 16) & 0xFF))~"
    expect_depends python3-telk libc6 "python3 (>= $python_floor)"
    # An interpreter of another architecture cannot load the module.
    [[ "$(field python3-telk Depends)" != *"python3:any"* ]] ||
        fail "python3-telk takes any architecture's python3: $(field python3-telk Depends)"
    python_module="$python_dir/telk/_records.abi3.so"
else
    expect_field python3-telk Architecture all
    python_module=""
fi
expect_field libtelk1 Section libs
expect_field libtelk-dev Section libdevel
expect_field telk Section electronics
expect_field python3-telk Section python
# From dpkg-shlibdeps where programs link libraries; by hand where they load
# or import them.
expect_depends libtelk1 libc6 libstdc++6
expect_field libtelk-dev Depends "libtelk1 (= $version)"
expect_depends telk "libtelk1 (>= $version)" libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6
expect_depends telk-firmware libsimavr2
expect_depends python3-telk "libtelk1 (>= $version)" python3-serial
expect_field telk Suggests "telk-firmware, wireshark | tshark"
expect_field telk-firmware Suggests avrdude
# Nothing a library user installs pulls in the console.
for package in libtelk1 libtelk-dev python3-telk; do
    for relation in Depends Recommends Pre-Depends; do
        [[ ", $(field "$package" "$relation")" != *", telk "* && ", $(field "$package" "$relation")," != *", telk,"* ]] ||
            fail "$package's $relation names telk: $(field "$package" "$relation")"
    done
done

# The file lists.
files_of()
{
    dpkg-deb -c "${deb[$1]}" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort
}
expect_files()
{
    local package="$1" difference
    sort >"$scratch/expected"
    difference="$(diff "$scratch/expected" <(files_of "$package"))" ||
        fail "$package: file list differs (< expected, > packaged):
$difference"
}
documents() { printf 'usr/share/doc/%s/copyright\nusr/share/doc/%s/changelog.gz\n' "$1" "$1"; }
expect_files libtelk1 <<EOF_FILES
$libdir/libtelk.so.1 -> libtelk.so.1.0.0
$libdir/libtelk.so.1.0.0
$(documents libtelk1)
EOF_FILES
expect_files libtelk-dev <<EOF_FILES
$libdir/libtelk.so -> libtelk.so.1
usr/include/telk/telk_api.h
usr/include/telk/telk_records.h
$libdir/pkgconfig/telk.pc
$libdir/cmake/telk/telkConfig.cmake
$libdir/cmake/telk/telkConfigVersion.cmake
usr/share/doc/libtelk-dev/examples/read_register/CMakeLists.txt
usr/share/doc/libtelk-dev/examples/read_register/read_register.c
$(documents libtelk-dev)
EOF_FILES
expect_files telk <<EOF_FILES
usr/bin/telk-console
usr/bin/telk-node
usr/bin/telk-bus
usr/bin/telk-dump
usr/bin/telk-send
usr/bin/telk-replay
usr/bin/telk-stat
usr/bin/telk-extcap
$libdir/wireshark/plugins/telk.lua
$libdir/wireshark/extcap/telk-extcap -> ../../../../bin/telk-extcap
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
usr/share/man/man1/telk-bus.1.gz
usr/share/man/man1/telk-dump.1.gz
usr/share/man/man1/telk-send.1.gz
usr/share/man/man1/telk-replay.1.gz
usr/share/man/man1/telk-stat.1.gz
usr/share/man/man1/telk-extcap.1.gz
usr/share/lintian/overrides/telk
$(documents telk)
EOF_FILES
expect_files telk-firmware <<EOF_FILES
usr/bin/telk-avr
usr/bin/flash-avr
usr/lib/telk-firmware/telk-firmware.elf
usr/lib/telk-firmware/telk-firmware.hex
usr/share/man/man1/telk-avr.1.gz
usr/share/man/man1/flash-avr.1.gz
usr/share/lintian/overrides/telk-firmware
$(documents telk-firmware)
EOF_FILES
expect_files python3-telk <<EOF_FILES
$(cd "$source_dir/python/telk" && find . -maxdepth 1 -type f | sed "s|^\./|$python_dir/telk/|")
${python_module:+$python_module
}$python_dir/telk-$version.dist-info/METADATA
$python_dir/telk-$version.dist-info/entry_points.txt
$python_dir/telk-$version.dist-info/INSTALLER
$(documents python3-telk)
EOF_FILES

for package in "${packages[@]}"; do
    dpkg-deb --raw-extract "${deb[$package]}" "$scratch/$package"
done
for binary in libtelk1/$libdir/libtelk.so.1.0.0 telk/usr/bin/telk-console telk/usr/bin/telk-node telk/usr/bin/telk-bus \
    telk/usr/bin/telk-dump telk/usr/bin/telk-send telk/usr/bin/telk-replay telk/usr/bin/telk-stat telk/usr/bin/telk-extcap \
    telk-firmware/usr/bin/telk-avr ${python_module:+python3-telk/$python_module}; do
    readelf -S "$scratch/$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
    readelf -d "$scratch/$binary" | grep -qE 'RPATH|RUNPATH' && fail "$binary has a run path"
done
readelf -d "$scratch/libtelk1/$libdir/libtelk.so.1.0.0" | grep -q 'Library soname: \[libtelk\.so\.1\]' ||
    fail "libtelk's soname is not libtelk.so.1"
grep -qx "prefix=/usr" "$scratch/libtelk-dev/$libdir/pkgconfig/telk.pc" || fail "telk.pc prefix is not /usr"
grep -qx "libdir=\${prefix}/lib/$multiarch" "$scratch/libtelk-dev/$libdir/pkgconfig/telk.pc" ||
    fail "telk.pc names another library folder: $(grep libdir= "$scratch/libtelk-dev/$libdir/pkgconfig/telk.pc")"

# The library's control files: shlibs and symbols for programs built
# against it, the ldconfig trigger instead of maintainer scripts.
control="$scratch/libtelk1/DEBIAN"
[ "$(cat "$control/shlibs")" = "libtelk 1 libtelk1 (>= $version)" ] || fail "shlibs: $(cat "$control/shlibs")"
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] || fail "triggers: $(cat "$control/triggers")"
for script in preinst postinst prerm postrm; do
    [ ! -e "$control/$script" ] || fail "libtelk1 has a $script: $(cat "$control/$script")"
done
# dpkg-gensymbols -c4 fails when the export table and the symbols file
# differ in any symbol.
(cd "$scratch" && dpkg-gensymbols -plibtelk1 -v"$version" -P"$scratch/libtelk1" -c4 \
    -I"$control/symbols" -O"$scratch/generated.symbols" >"$scratch/gensymbols.log" 2>&1) ||
    { cat "$scratch/gensymbols.log"; fail "the symbols file does not match the library's export table"; }
# A program linking -ltelk gets libtelk1 (>= the version of its newest symbol).
mkdir -p "$scratch/user/debian"
printf 'Source: user\n\nPackage: user\nArchitecture: any\n' >"$scratch/user/debian/control"
cc "$source_dir/examples/read_register/read_register.c" -I"$scratch/libtelk-dev/usr/include" \
    "$scratch/libtelk1/$libdir/libtelk.so.1" -o "$scratch/user/read-register"
user_depends="$(cd "$scratch/user" && dpkg-shlibdeps -O -S"$scratch/libtelk1" -l"$scratch/libtelk1/$libdir" \
    read-register 2>"$scratch/shlibdeps.log")" || { cat "$scratch/shlibdeps.log"; fail "dpkg-shlibdeps failed"; }
[[ "$user_depends, " == *" libtelk1 (>= $version), "* ]] ||
    fail "a program built against the library gets: $user_depends"

if command -v lintian >/dev/null; then
    report="$(lintian -I --pedantic "${deb[@]}" 2>&1 | grep -v '^running with root privileges' || true)"
    [ -z "$report" ] || fail "lintian -I --pedantic:
$report"
else
    echo "NOTE: lintian is missing (scripts/install-deps package); the packages were not linted"
fi

[ "$(id -u)" -eq 0 ] || skip "installing the packages into a dpkg root needs root"
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-script-chrootless "$@" >>"$scratch/dpkg.log" 2>&1; }
# The empty root has none of the system's packages; the programs run on the host's.
install_package() { dpkg_root --force-depends -i "${deb[$1]}" || { cat "$scratch/dpkg.log"; fail "dpkg -i $1 failed"; }; }
status_of() { dpkg-query --root="$root" -W -f='${Status}' "$1" 2>/dev/null || true; }
files_left() { find "$root" -path "$root/var" -prune -o \( -type f -o -type l \) -print; }
remove_package()
{
    dpkg_root --force-depends --purge "$1" || { cat "$scratch/dpkg.log"; fail "dpkg --purge $1 failed"; }
    local path
    while read -r path; do
        [ ! -e "$root/$path" ] && [ ! -L "$root/$path" ] || fail "removing $1 left /$path"
    done < <(files_of "$1" | sed 's/ -> .*//')
}

# Without libtelk1, libtelk-dev goes no further than unpacked.
if dpkg_root -i "${deb[libtelk-dev]}"; then fail "libtelk-dev was installed without libtelk1"; fi
grep -q "libtelk-dev depends on libtelk1 (= $version)" "$scratch/dpkg.log" ||
    fail "dpkg did not refuse libtelk-dev for libtelk1: $(cat "$scratch/dpkg.log")"
[ "$(status_of libtelk-dev)" != "install ok installed" ] || fail "libtelk-dev counts as installed"
remove_package libtelk-dev
[ -z "$(files_left)" ] || fail "the refused libtelk-dev left: $(files_left)"

install_package libtelk1
# With its library, libtelk-dev needs nothing else: no --force-depends.
dpkg_root -i "${deb[libtelk-dev]}" || { cat "$scratch/dpkg.log"; fail "libtelk-dev did not install beside libtelk1"; }
for package in telk telk-firmware python3-telk; do
    [ -z "$(status_of "$package")" ] || fail "installing libtelk-dev brought $package: $(status_of "$package")"
done

install_package telk
"$here/installed_programs.sh" "$root/usr/bin" "$version"
"$here/library_users.sh" "$root/usr" "$root/usr/share/doc/libtelk-dev/examples/read_register" "" "$root"
install_package telk-firmware
"$here/installed_programs.sh" "$root/usr/bin" "$version" "$build/installed-console.png"
"$root/usr/bin/flash-avr" --dry-run /dev/ttyACM0 | grep -qF "flash:w:$root/usr/lib/telk-firmware/telk-firmware.hex:i" ||
    fail "the installed flash-avr does not write the installed firmware: $("$root/usr/bin/flash-avr" --dry-run /dev/ttyACM0)"

install_package python3-telk
# Which way the installed telk.decode makes its packets, and what it makes of
# the worked example of docs/line-protocol.md (node 1's command 128 to node 4).
cat >"$scratch/decoding_path.py" <<'EOF_PYTHON'
import telk
from telk import _station
module = _station._records
calls = []
if module is not None:
    class Counted:
        @staticmethod
        def packets(*arguments):
            calls.append(arguments[1])
            return module.packets(*arguments)
    _station._records = Counted
frame = bytes.fromhex("00 02 04 02 01 02 05 05 04 01 01 80 01 01 01 03 B6 45 00")
packets = [(p.sad, p.dad, p.ndb, p.edm, p.ack, p.cmd, p.data.hex()) for p in telk.decode(frame)]
print(module.__file__ if module is not None else "ctypes", calls, packets)
EOF_PYTHON
if [ "$records" = with-records ]; then
    decoding_path="/$python_module [1]"
else
    decoding_path="ctypes []"
fi
# The package finds /usr/lib/<triplet>/libtelk.so.1 by that absolute path, so
# it is imported where the root's /usr lies over the system's.
if unshare --mount true 2>/dev/null; then
    mkdir "$scratch/decoy" "$scratch/elsewhere"
    cp "$root/$libdir/libtelk.so.1" "$scratch/decoy/"
    imported="$(LD_LIBRARY_PATH="$scratch/decoy" unshare --mount sh -c '
        mount -t overlay overlay -o lowerdir="$1/usr:/usr" /usr &&
        cd "$2" && /usr/bin/python3 -c "import telk; print(telk.library_folder)" &&
        /usr/bin/python3 "$3" &&
        /usr/bin/python3 -m pytest -p no:cacheprovider --fixtures 2>&1 | grep -o "^telk_node\b" &&
        /usr/bin/python3 -m pytest -p no:cacheprovider -p telk.pytest_plugin --fixtures 2>&1 |
            grep -o "^telk_node\b"' sh "$root" "$scratch/elsewhere" "$scratch/decoding_path.py")" ||
        fail "python3-telk: $imported"
    # The second time the plugin is named with -p as well, and loads once.
    [ "$imported" = "/$libdir
$decoding_path [(1, 4, 5, 4, 1, 1, '8000000000')]
telk_node
telk_node" ] || fail "import telk, its decoding and its pytest plugin gave: $imported"
    python_note="imported through its own /$libdir, decoding ${decoding_path%% *}, its pytest plugin found"
else
    python_note="not imported: no private mount namespace here"
fi
# Byte code compiled as root goes with the package.
/usr/bin/python3 -m compileall -q "$root/$python_dir/telk" >/dev/null

remove_package telk
[ "$(status_of libtelk1)" = "install ok installed" ] || fail "removing telk took libtelk1 along"
[ -e "$root/$libdir/libtelk.so.1" ] || fail "removing telk took libtelk.so.1 along"
for package in telk-firmware python3-telk libtelk-dev libtelk1; do
    remove_package "$package"
done
[ -z "$(files_left)" ] || fail "removal left: $(files_left)"
echo "${packages[*]}: fields, files, symbols, lintian; installed, run, $python_note; removed"
