#!/usr/bin/env bash
# Runs the installed programs through their links in BIN: both report the
# version; the console, offscreen, loads libtelk.so from the folder the link
# points into and opens the installed node's pseudo-terminal; under Xvfb,
# "telk-console --demo" shows its window with the library's version in the
# caption and the console's icon, with the node beside it as its child.
#   installed_programs.sh BIN VERSION [SCREENSHOT.png]
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
bin="$1"
version="$2"
screenshot="${3:-}"
[ -z "$screenshot" ] || screenshot="$(realpath -m "$screenshot")"

for program in telk-console telk-node telk-dump telk-send telk-replay; do
    [ -L "$bin/$program" ] || fail "$bin/$program is not a link"
    output="$("$bin/$program" --version)"
    [ "$output" = "$program $version" ] || fail "$program --version printed '$output'"
done
private_dir="$(dirname "$(readlink -f "$bin/telk-console")")"
[ "$private_dir" != "$(cd "$bin" && pwd -P)" ] || fail "the link and the program share a folder"

# From elsewhere, so that nothing is found through the current folder.
cd "$scratch"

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
QT_QPA_PLATFORM=offscreen "$bin/telk-console" --device "$node_terminal" >"$scratch/console.log" 2>&1 &
console_pid=$!
background_pids+=("$console_pid")
# The port is opened only after the library answered its version.
wait_until "the console never opened $node_terminal" holds_open "$console_pid" "$node_terminal"
grep -qF "$private_dir/libtelk.so" "/proc/$console_pid/maps" ||
    fail "the console did not load $private_dir/libtelk.so"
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
kill "$node_pid"

{ command -v Xvfb && command -v xwininfo && command -v xprop; } >/dev/null ||
    skip "the --demo window needs Xvfb, xwininfo and xprop"
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
background_pids+=("$!")
exec {display_fd}>&-
wait_until "Xvfb reported no display" test -s "$scratch/display"
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY

caption="T.E.L.K for AVR - with DLL Version  1.0"
"$bin/telk-console" --demo >"$scratch/demo.log" 2>&1 &
console_pid=$!
background_pids+=("$console_pid")
window_id()
{
    window="$(xwininfo -root -tree | grep -F "\"$caption\"" | awk '{print $1}' | head -n 1)"
    [ -n "$window" ]
}
wait_until "no window captioned '$caption'" window_id
node_child="$(ps --ppid "$console_pid" -o pid=,comm= | awk '$2 == "telk-node" {print $1}')"
[ -n "$node_child" ] || fail "--demo started no telk-node"
icons="$(xprop -id "$window" _NET_WM_ICON | { grep -o 'Icon ([0-9]* x [0-9]*)' || true; } | tr '\n' ' ')"
for size in 16 32 48; do
    [[ "$icons" == *"Icon ($size x $size)"* ]] || fail "the window has no ${size}x$size icon: $icons"
done
if [ -n "$screenshot" ] && command -v xwd >/dev/null && command -v convert >/dev/null; then
    xwd -root -silent | convert xwd:- "$screenshot"
fi
kill "$console_pid"
console_status=0
wait "$console_pid" || console_status=$?
[ "$console_status" -eq 0 ] || fail "the --demo console ended by SIGTERM exited with $console_status"
# Gone, or a zombie waiting for a parent that reaps.
gone() { ! ps -p "$node_child" -o stat= | grep -qv '^Z'; }
wait_until "the demo node outlived the console" gone
echo "installed programs in $bin: versions, library from $private_dir, node, extcap, demo window with icons"
