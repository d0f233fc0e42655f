#!/bin/sh
# check-house on a hand-drawn house with one fault of each kind: it names
# each offending arrow, passes the ones that point down or sideways without a
# circle, and exits 1.
# check_finds_broken.sh CHECK_HOUSE GRAPH
output="$("$1" --root /house "$2")"
status=$?
printf '%s\n' "$output"
fail() { echo "FAILED: $*" >&2; exit 1; }
expect() { printf '%s\n' "$output" | grep -qxF "$1" || fail "missing: $1"; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
expect "stray/ has targets but no floor"
expect "up: serial/ (floor 3) -> console/ (floor 5): lib_serial links lib_form"
expect "up: abi/ (floor 1) -> serial/ (floor 3): lib_abi takes serial/port.cpp"
expect "up: console/ (floor 5) -> tests/ (outside the house): lib_form links test_form"
expect "circle: node/ (floor 5) -> tools/ (floor 5): lib_node depends on lib_tools"
expect "circle: tools/ (floor 5) -> node/ (floor 5): lib_tools links lib_node"
[ "$(printf '%s\n' "$output" | wc -l)" -eq 6 ] || fail "more lines than the six faults"
exit 0
