#!/usr/bin/env bash
# Runs the installed programs in BIN: each reports the version; the console,
# offscreen, loads libtelk.so.1 from the installed library folder beside BIN
# (never from LD_LIBRARY_PATH) and opens the installed node's
# pseudo-terminal; under Xvfb, "telk-console --demo" shows its window with
# the library's version in the caption and the console's icon, with the
# node beside it as its child, and reads a register row from it. So does
# --demo=avr when telk-avr is installed; without it the console names the
# package to install and ends with status 1.
#   installed_programs.sh BIN VERSION [SCREENSHOT.png]
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
bin="$1"
version="$2"
screenshot="${3:-}"
[ -z "$screenshot" ] || screenshot="$(realpath -m "$screenshot")"

programs=(telk-console telk-node telk-bus telk-dump telk-send telk-replay telk-stat telk-extcap)
[ ! -e "$bin/telk-avr" ] || programs+=(telk-avr)
for program in "${programs[@]}"; do
    [ -x "$bin/$program" ] && [ ! -L "$bin/$program" ] || fail "$bin/$program is not an installed program"
    output="$("$bin/$program" --version)"
    [ "$output" = "$program $version" ] || fail "$program --version printed '$output'"
done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
library_dir="$(cd "$bin/../lib/$multiarch" && pwd -P)"
[ -e "$library_dir/libtelk.so.1" ] || fail "no libtelk.so.1 in $library_dir"

# From elsewhere, so that nothing is found through the current folder; a
# copy of the library on LD_LIBRARY_PATH must not be taken either.
cd "$scratch"
mkdir "$scratch/decoy"
cp "$library_dir/libtelk.so.1" "$scratch/decoy/libtelk.so.1"

# Wireshark runs telk-extcap through its link in the extcap folder: the
# program finds the library and the demo's node beside the file it leads to.
extcap="$(find "$bin/.." -path '*/wireshark/extcap/telk-extcap' | head -n 1)"
[ -L "$extcap" ] || fail "no telk-extcap link in a wireshark/extcap folder under $bin/.."
"$extcap" --extcap-interfaces | grep -q '^interface {value=telk-demo}' || fail "telk-extcap lists no telk-demo"
mkfifo "$scratch/extcap.fifo"
"$extcap" --extcap-interface telk-demo --capture --fifo "$scratch/extcap.fifo" 2>"$scratch/extcap.err" &
extcap_pid=$!
background_pids+=("$extcap_pid")
timeout 2 cat "$scratch/extcap.fifo" >"$scratch/extcap.pcapng" || true
wait "$extcap_pid" || fail "telk-extcap did not end cleanly when its fifo closed: $(cat "$scratch/extcap.err")"
[ "$(head -c 4 "$scratch/extcap.pcapng" | od -An -tx1 | tr -d ' ')" = "0a0d0d0a" ] ||
    fail "telk-extcap wrote no pcapng section header: $(cat "$scratch/extcap.err")"
# The two header blocks take some 150 bytes; the rest are the node's scan packets.
[ "$(stat -c %s "$scratch/extcap.pcapng")" -gt 400 ] || fail "telk-extcap captured no scan packets"

holds_open()
{
    local pid="$1" path="$2" descriptor
    for descriptor in /proc/"$pid"/fd/*; do
        [ "$(readlink "$descriptor" 2>/dev/null)" = "$path" ] && return 0
    done
    return 1
}

start_node "$bin/telk-node" --verbose --no-pacing
LD_LIBRARY_PATH="$scratch/decoy" QT_QPA_PLATFORM=offscreen "$bin/telk-console" --device "$node_terminal" \
    >"$scratch/console.log" 2>&1 &
console_pid=$!
background_pids+=("$console_pid")
# The port is opened only after the library answered its version.
wait_until "the console never opened $node_terminal" holds_open "$console_pid" "$node_terminal"
grep -qF "$library_dir/libtelk.so.1" "/proc/$console_pid/maps" ||
    fail "the console did not load $library_dir/libtelk.so.1: $(grep -F libtelk "/proc/$console_pid/maps")"
! grep -qF "$scratch/decoy" "/proc/$console_pid/maps" || fail "the console loaded the library from LD_LIBRARY_PATH"
# Ended as a session ends it: the console leaves as when its window is
# closed, and the device's lock file goes with it.
kill "$console_pid"
console_status=0
wait "$console_pid" || console_status=$?
[ "$console_status" -eq 0 ] || fail "the console ended by SIGTERM exited with $console_status"
lock_file="/var/lock/LCK..${node_terminal#/dev/}"
lock_file="${lock_file//pts\//pts_}"
[ ! -e "$lock_file" ] || fail "the console left its lock file $lock_file behind"
wait_until "the node did not see the console close" \
    grep -qF "the console closed $node_terminal" "$scratch/node.err"
# The line tools bind the installed library as the console does.
LD_LIBRARY_PATH="$scratch/decoy" "$bin/telk-send" --device "$node_terminal" --write-row 2 7 0 255 42 4 >/dev/null ||
    fail "the installed telk-send could not write row 2"
read_back="$(LD_LIBRARY_PATH="$scratch/decoy" "$bin/telk-send" --device "$node_terminal" --read-row 2 4)" ||
    fail "the installed telk-send could not read row 2: $read_back"
[ "$read_back" = "7 0 255 42" ] || fail "the installed telk-send read row 2 as '$read_back'"
kill "$node_pid"

{ command -v Xvfb && command -v xwininfo && command -v xprop && command -v xdotool; } >/dev/null ||
    skip "the --demo window needs Xvfb, xwininfo, xprop and xdotool"
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
background_pids+=("$!")
exec {display_fd}>&-
wait_until "Xvfb reported no display" test -s "$scratch/display"
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY

caption="T.E.L.K for AVR - with DLL Version  1.0"
window_id()
{
    window="$(xwininfo -root -tree | grep -F "\"$caption\"" | awk '{print $1}' | head -n 1)"
    [ -n "$window" ]
}
# The answer to a read of row 0 from node 4 to station 1 (command 16), as
# the monitor logs it: source, destination, then the data bytes.
read_answered() { grep -qE '^[0-9:]+ \| 00004 \| 00001 \| 4 \| 0 \| 1 \| 016 ' "$1"; }

# Starts the console with --demo or --demo=avr, waits for its window and
# node, clicks R00 (its place in console/layout at 96 dots per inch) and
# waits for the node's answer in the monitor log.
demo_reads_a_register()
{
    local option="$1" node_program="$2"
    local log="$scratch/bus$option.log"
    "$bin/telk-console" "$option" --log "$log" >"$scratch/demo.log" 2>&1 &
    console_pid=$!
    background_pids+=("$console_pid")
    wait_until "no window captioned '$caption' for $option" window_id
    node_child="$(ps --ppid "$console_pid" -o pid=,comm= | awk -v name="$node_program" '$2 == name {print $1}')"
    [ -n "$node_child" ] || fail "$option started no $node_program"
    icons="$(xprop -id "$window" _NET_WM_ICON | { grep -o 'Icon ([0-9]* x [0-9]*)' || true; } | tr '\n' ' ')"
    for size in 16 32 48; do
        [[ "$icons" == *"Icon ($size x $size)"* ]] || fail "the window has no ${size}x$size icon: $icons"
    done
    xdotool mousemove --window "$window" 196 241 click 1
    wait_until "$option: no answer to R00 in the monitor: $(cat "$log" 2>/dev/null)" read_answered "$log"
    if [ -n "$screenshot" ] && [ "$option" = --demo ] && command -v xwd >/dev/null && command -v convert >/dev/null; then
        xwd -root -silent | convert xwd:- "$screenshot"
    fi
    kill "$console_pid"
    local console_status=0
    wait "$console_pid" || console_status=$?
    [ "$console_status" -eq 0 ] || fail "the $option console ended by SIGTERM exited with $console_status"
    # Gone, or a zombie waiting for a parent that reaps.
    gone() { ! ps -p "$node_child" -o stat= | grep -qv '^Z'; }
    wait_until "the $option node outlived the console" gone
}

demo_reads_a_register --demo telk-node
if [ -x "$bin/telk-avr" ]; then
    demo_reads_a_register --demo=avr telk-avr
    avr="--demo=avr read a register from telk-avr"
else
    status=0
    # Bounded: a console that opened its window instead would wait for a person.
    timeout 30 "$bin/telk-console" --demo=avr >"$scratch/avr.out" 2>"$scratch/avr.err" || status=$?
    expected="$bin/telk-console: --demo=avr needs telk-avr and its firmware: install the telk-firmware package"
    [ "$status" -eq 1 ] || fail "--demo=avr without telk-avr ended with $status"
    [ "$(cat "$scratch/avr.err")" = "$expected" ] || fail "--demo=avr without telk-avr said: $(cat "$scratch/avr.err")"
    # The tools say it in the same words.
    status=0
    timeout 30 "$bin/telk-dump" --demo=avr -n 1 >"$scratch/avr.out" 2>"$scratch/avr.err" || status=$?
    expected="telk-dump: --demo=avr needs telk-avr and its firmware: install the telk-firmware package"
    [ "$status" -eq 4 ] || fail "telk-dump --demo=avr without telk-avr ended with $status"
    [ "$(cat "$scratch/avr.err")" = "$expected" ] || fail "telk-dump --demo=avr without telk-avr said: $(cat "$scratch/avr.err")"
    avr="--demo=avr names telk-firmware"
fi
# The installed bus: a node on it answers a tool on one of its endpoints.
start_node "$bin/telk-bus" --endpoint "$scratch/bus-desk" --node 5 --node 6
written="$(timeout 20 "$bin/telk-send" --device "$scratch/bus-desk" --write-row 2 1 2 3 4 6)" ||
    fail "telk-send through the installed telk-bus failed: $written"
[ "$(timeout 20 "$bin/telk-send" --device "$scratch/bus-desk" --read-row 2 6)" = "1 2 3 4" ] ||
    fail "node 6 on the installed telk-bus did not keep its row"
kill "$node_pid"
wait "$node_pid" || fail "telk-bus ended by SIGTERM with status $?"
[ ! -e "$scratch/bus-desk" ] || fail "telk-bus left its endpoint's link behind"
if [ ! -x "$bin/telk-avr" ]; then
    status=0
    timeout 30 "$bin/telk-bus" --avr 7 >/dev/null 2>"$scratch/bus.err" || status=$?
    expected="telk-bus: --avr needs telk-avr and its firmware: install the telk-firmware package"
    [ "$status" -eq 1 ] && [ "$(cat "$scratch/bus.err")" = "$expected" ] ||
        fail "telk-bus --avr without telk-avr ended with $status: $(cat "$scratch/bus.err")"
fi

echo "installed programs in $bin: versions, library from $library_dir, node, extcap, demo window with icons and a read; $avr"
