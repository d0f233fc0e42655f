#!/usr/bin/env bash
# Runs the telk package's pytest suite; a run that collects no test fails
# loudly instead of passing on nothing.
#   run_pytest.sh PYTHON TEST_DIR [PYTEST_ARGS...]
set -uo pipefail
python="$1"
tests="$2"
shift 2
"$python" -c 'import pytest, serial' 2>/dev/null ||
    { echo "FAIL: $python lacks pytest or pyserial (scripts/install-deps test installs them)" >&2; exit 1; }
# Out of the source tree, so that pytest leaves nothing in it.
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
"$python" -m pytest -p telk.pytest_plugin -p no:cacheprovider --rootdir "$tests" -c /dev/null \
    -q -rs "$@" "$tests"
status=$?
if [ "$status" -eq 5 ]; then
    echo "FAIL: pytest collected no tests in $tests" >&2
    exit 1
fi
exit "$status"
