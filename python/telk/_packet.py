"""The values the package hands out: packets, link statistics, and the
exceptions of a line."""
from __future__ import annotations

import dataclasses
from typing import Optional


@dataclasses.dataclass(frozen=True)
class Packet:
    """One packet seen on the line.

    sad, dad: source and destination address (0..65535);
    ndb: number of data bytes, len(data);
    edm: error-detection method (4: CRC-16, 0: none);
    ack: 0 positive answer or no answer wanted, 1 answer wanted, 2 NAK;
    cmd: 1 command packet, 0 data packet;
    data: the data bytes, DB(1) first;
    time: when its last byte arrived, or it was sent, in seconds since the
    epoch as time.time() gives them, to within a few milliseconds.
    """

    sad: int
    dad: int
    ndb: int
    edm: int
    ack: int
    cmd: int
    data: bytes
    time: float


_new = object.__new__
_set = object.__setattr__


def fast_packet(sad: int, dad: int, ndb: int, edm: int, ack: int, cmd: int, data: bytes, time: float) -> Packet:
    """A Packet without the frozen constructor's eight guarded stores: the
    decoding loop makes one per packet, and the stores were half its cost."""
    packet = _new(Packet)
    _set(packet, "__dict__", {"sad": sad, "dad": dad, "ndb": ndb, "edm": edm, "ack": ack, "cmd": cmd,
                              "data": data, "time": time})
    return packet


@dataclasses.dataclass(frozen=True)
class Statistics:
    """The library's link counters since the Line was opened.

    rejected_packets: frames started but failed (length, NDB, EDM, check,
    stuffing); transmitted_packets: frames sent; received_packets: valid
    frames for this station (own address or broadcast); total_packets:
    transmitted plus every valid frame received, whatever its address;
    rejected_bytes: received bytes of no valid frame; unshown_count:
    packets the library dropped from a full queue (0 unless something else
    in the process used the library); received_bytes: line bytes of the
    received packets; total_bytes: line bytes sent and received; since: when
    the Line was opened, in seconds since the epoch.
    """

    rejected_packets: int
    transmitted_packets: int
    received_packets: int
    total_packets: int
    rejected_bytes: int
    unshown_count: int
    received_bytes: int
    total_bytes: int
    since: float


class PortError(OSError):
    """The serial line cannot be used: it cannot be opened, is no serial
    line, or went away. str() and reason give why; device names it."""

    def __init__(self, reason: str, device: str = "") -> None:
        super().__init__(reason)
        self.reason = reason
        self.device = device

    def __str__(self) -> str:
        return self.reason


class NoAnswer(TimeoutError):
    """No answer came from the node within the timeout."""

    def __init__(self, dad: int, cmd: int, command: Optional[int], timeout: float) -> None:
        what = f"command {command}" if command is not None else f"CMD {cmd}"
        super().__init__(f"no answer from {dad} to {what} within {timeout:g} s")
        self.dad = dad
        self.cmd = cmd
        self.timeout = timeout


class Nak(Exception):
    """The node answered with a NAK (ACK 2): received and understood, but
    not done. packet is the answer."""

    def __init__(self, packet: Packet) -> None:
        command = packet.data[0] if packet.data else None
        super().__init__(f"node {packet.sad} refused command {command} (NAK), answer data {packet.data.hex(' ')}")
        self.packet = packet


class BadAnswer(Exception):
    """The node answered, but not in the form the request expects (a row
    read answered with fewer than five data bytes). packet is the answer."""

    def __init__(self, message: str, packet: Packet) -> None:
        super().__init__(message)
        self.packet = packet
