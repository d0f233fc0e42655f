#!/usr/bin/env bash
# Builds the register example against the library installed under PREFIX,
# once through pkg-config and once through find_package(telk), and runs both
# against the installed node: a row write and a read back, each with the
# frame it put on the line. With SYSROOT, PREFIX is SYSROOT/usr of a package
# install into another root, whose telk.pc names /usr.
#   library_users.sh PREFIX EXAMPLE_SOURCE_DIR [EXTRA_C_FLAGS] [SYSROOT]
# (a sanitizer-built library needs the example built with the same runtime)
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
prefix="$1"
example="$2"
extra_flags="${3:-}"
sysroot="${4:-}"

pc_dir="$(dirname "$(find "$prefix" -name telk.pc -print -quit)")"
[ -d "$pc_dir" ] || fail "no telk.pc under $prefix"
flags="$(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_SYSROOT_DIR="$sysroot" pkg-config --cflags --libs telk)"
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags "$example/read_register.c" $flags -o "$scratch/with-pkg-config" ||
    fail "cannot build with pkg-config flags: $flags"

cmake -S "$example" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror $extra_flags" >"$scratch/cmake.log" 2>&1 ||
    { cat "$scratch/cmake.log"; fail "find_package(telk) failed"; }
cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "cmake build failed"; }

# Linked by -ltelk through the link, bound at run time by the soname from
# the public library folder: telk.pc gives no run path (CMake gives its
# build trees one to a folder outside the system's).
for program in "$scratch/with-pkg-config" "$scratch/cmake/telk-read-register"; do
    readelf -d "$program" | grep -q 'Shared library: \[libtelk\.so\.1\]' ||
        fail "$(basename "$program") does not need libtelk.so.1: $(readelf -d "$program" | grep NEEDED)"
done
! readelf -d "$scratch/with-pkg-config" | grep -qE 'RPATH|RUNPATH' || fail "telk.pc gives a run path: $flags"
# That folder is the loader's under /usr; this prefix is not, so say it.
export LD_LIBRARY_PATH="$(dirname "$pc_dir")"
[ -e "$LD_LIBRARY_PATH/libtelk.so.1" ] || fail "no libtelk.so.1 beside $pc_dir"

start_node "$prefix/bin/telk-node" --no-pacing

# Frames worked out by hand: DAD 4, SAD 1, NDB 5, EDM 4, ACK 1, CMD 1, the
# command and its four bytes, CRC-16/CCITT-FALSE low byte first, stuffed.
expect_output()
{
    local expected="$1"
    shift
    local output
    output="$("$@")" || fail "$* ended with $?: $output"
    [ "$output" = "$expected" ] || fail "$* printed:
$output
expected:
$expected"
}
expect_output "sent: 00 02 04 02 01 02 05 06 04 01 01 92 07 05 FF 2A 95 D2 00
node 4 row 2: 7 0 255 42" "$scratch/with-pkg-config" "$node_terminal" 2 7 0 255 42
expect_output "sent: 00 02 04 02 01 02 05 05 04 01 01 12 01 01 01 03 BF 27 00
node 4 row 2: 7 0 255 42" "$scratch/cmake/telk-read-register" "$node_terminal" 2
echo "example built with pkg-config ($flags) and find_package, both read node 4"
