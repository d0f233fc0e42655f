# shellcheck shell=bash
# Shared by the installed-tree tests: failing with a reason, waiting on
# another process with a deadline, and a scratch folder that goes away.
# Tests exit with skipped_status when the machine lacks what they need.
set -euo pipefail

skipped_status=77
deadline_seconds=60

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

skip()
{
    echo "SKIPPED: $*"
    exit "$skipped_status"
}

# Runs the command given until it succeeds; fails with the message after the
# deadline. The other process gives no signal to wait on, so this polls.
wait_until()
{
    local message="$1"
    shift
    local tries=$((deadline_seconds * 20))
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "$message"
        sleep 0.05
    done
}

background_pids=()
scratch="$(mktemp -d)"
cleanup()
{
    local pid
    for pid in "${background_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Starts the node given and sets node_pid and node_terminal to its
# pseudo-terminal's path.
start_node()
{
    local node="$1"
    shift
    "$node" "$@" >"$scratch/node.out" 2>"$scratch/node.err" &
    node_pid=$!
    background_pids+=("$node_pid")
    wait_until "$node printed no pseudo-terminal" test -s "$scratch/node.out"
    # shellcheck disable=SC2034  # read by the test that sourced this
    node_terminal="$(head -n 1 "$scratch/node.out")"
}
