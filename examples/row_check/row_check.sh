#!/bin/sh
# Writes a register row of a node and reads it back: exit 0 when the node
# keeps what was written, 1 when not (or when it does not answer).
#   row_check.sh DEVICE [NODE [ROW]]
device="$1"
node="${2:-4}"
row="${3:-2}"
written="7 0 255 42"

telk-send --device "$device" --write-row "$row" $written "$node" >/dev/null || exit 1
read_back="$(telk-send --device "$device" --read-row "$row" "$node")" || exit 1
if [ "$read_back" = "$written" ]; then
    echo "row $row of node $node holds $read_back"
    exit 0
fi
echo "row $row of node $node holds $read_back, not $written" >&2
exit 1
