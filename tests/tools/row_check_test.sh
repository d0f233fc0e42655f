#!/usr/bin/env bash
# Runs the README's register script (examples/row_check/row_check.sh, which
# the README shows word for word) with the built tools on the PATH against
# telk-node or the firmware under telk-avr; then against a node that is not
# there, where it must fail.
#   row_check_test.sh SCRIPT BIN telk-node|telk-avr README
set -euo pipefail
script="$1"
bin="$2"
node_program="$3"
readme="$4"
scratch="$(mktemp -d)"
node_pid=""
cleanup() {
    [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The README shows the script as it is.
body="$(sed -n '/^device="\$1"$/,/^exit 1$/p' "$script")"
grep -qxF 'read_back="$(telk-send --device "$device" --read-row "$row" "$node")" || exit 1' "$readme" ||
    fail "the README does not show $script"
[ "$(awk '/^```$/{p=0} p; /^# row_check.sh/{p=1}' "$readme" | sed -n '/^device="\$1"$/,/^exit 1$/p')" = "$body" ] ||
    fail "the README's copy of $script differs from the file"

"$bin/$node_program" --link "$scratch/node" >"$scratch/node.out" 2>"$scratch/node.err" &
node_pid=$!
for _ in $(seq 100); do [ -e "$scratch/node" ] && break; sleep 0.1; done
[ -e "$scratch/node" ] || fail "$node_program made no link"

PATH="$bin:$PATH" "$script" "$scratch/node" >"$scratch/out" || fail "the script failed against $node_program: $(cat "$scratch/out")"
[ "$(cat "$scratch/out")" = "row 2 of node 4 holds 7 0 255 42" ] || fail "printed: $(cat "$scratch/out")"
# Node 9 is not on the line: no answer, and the script says so by its status.
if PATH="$bin:$PATH" "$script" "$scratch/node" 9 >/dev/null 2>&1; then fail "the script passed without a node 9"; fi
echo "row_check.sh against $node_program: passes with node 4, fails without node 9"
