#!/usr/bin/env bash
# Configures and builds SOURCE with BUILD_TESTING=OFF while GoogleTest,
# Google Benchmark and Qt Test count as absent: the programs and the library
# need only Qt and a compiler.
#   without_test_tools.sh SOURCE
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
source_dir="$1"

absent=()
for package in GTest GMock benchmark Qt6Test; do
    absent+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    "${absent[@]}" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "configuring failed"; }
cmake --build "$scratch/build" -j 4 >>"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "building failed"; }
for built in telk-console telk-node libtelk.so; do
    [ -f "$scratch/build/bin/$built" ] || fail "no $built"
done
echo "built telk-console, telk-node and libtelk.so without the test tools"
