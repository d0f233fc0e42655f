# Shared by the bench-* scripts: finds the built tree and brings the programs
# they run up to date. TELK_BUILD names the tree (default: build).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TELK_BUILD:-$root/build}"
bin="$build/bin"

bench_prepare() {
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        echo "no built tree at $build: configure it first, e.g." >&2
        echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo" >&2
        exit 1
    fi
    cmake --build "$build" --target "$@" >/dev/null
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
}

# Removes the lock files that name one of the given processes: a killed
# CuteCom leaves its port's lock behind.
remove_locks_of() {
    local lock owner pid
    for lock in /run/lock/LCK..*; do
        [[ -f "$lock" ]] || continue
        owner="$(head -n 1 "$lock" 2>/dev/null | tr -dc 0-9)"
        for pid in "$@"; do
            [[ "$owner" == "$pid" ]] && rm -f "$lock"
        done
    done
    return 0
}

# CPU time of a process in seconds (user + system), from /proc/PID/stat.
process_cpu_seconds() {
    local fields
    # The command name may hold blanks; the fields after its ')' do not.
    fields="$(sed 's/^.*) //' "/proc/$1/stat")"
    awk -v tick="$(getconf CLK_TCK)" '{ printf "%.3f\n", ($12 + $13) / tick }' <<<"$fields"
}

# CPU time of a process in nanoseconds, summed over its live threads from
# /proc/PID/task/*/schedstat: finer than the clock ticks of /proc/PID/stat,
# which a 1 % load over a few seconds needs.
process_cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ total += $1 } END { printf "%.0f\n", total }'
}

# Prints the share of one core that PID used over SECONDS.
measure_cpu() {
    local pid="$1" seconds="$2" before after
    before="$(process_cpu_seconds "$pid")"
    sleep "$seconds"
    after="$(process_cpu_seconds "$pid")"
    awk -v a="$before" -v b="$after" -v s="$seconds" \
        'BEGIN { printf "CPU time: %.0f ms over %d s = %.2f %% of one core\n", (b - a) * 1000, s, 100 * (b - a) / s }'
}

# Starts telk-node on a pseudo-terminal linked at $1 with the rest as its
# options; sets node_pid.
start_node() {
    local link="$1"
    shift
    "$bin/telk-node" --link "$link" "$@" >/dev/null &
    node_pid=$!
    for _ in $(seq 50); do
        [[ -e "$link" ]] && return 0
        sleep 0.1
    done
    echo "telk-node did not create $link" >&2
    exit 1
}
