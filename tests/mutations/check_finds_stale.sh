#!/bin/sh
# The table check lists every stale change by name with its reason, leaves
# out the one that applies, and exits non-zero.
# check_finds_stale.sh MUTATE TABLE BUILD_TREE
output="$("$1" --check --table "$2" --build-tree "$3")"
status=$?
printf '%s\n' "$output"
fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "exit status 0 for a table with stale changes"
printf '%s\n' "$output" | grep -q '^file-gone: file gone' || fail "file-gone not listed"
printf '%s\n' "$output" | grep -q '^text-gone: text not found' || fail "text-gone not listed"
printf '%s\n' "$output" | grep -q '^text-twice: text found [0-9]* times' || fail "text-twice not listed"
printf '%s\n' "$output" | grep -q '^selects-no-test: ctest .* selects no test' || fail "selects-no-test not listed"
if printf '%s\n' "$output" | grep -q '^still-applies:'; then fail "still-applies listed as stale"; fi
exit 0
