"""The values the package hands out: packets, link statistics, and the
exceptions of a line."""
from __future__ import annotations

import dataclasses
import enum
from typing import Optional

from . import _arguments, _frame


class Direction(enum.Enum):
    """Which way a packet went: received from the line, or sent by this
    station (pcapng's inbound and outbound)."""

    RECEIVED = "received"
    SENT = "sent"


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
    epoch as time.time() gives them, to within a few milliseconds;
    raw: its frame as it travelled, both delimiters and the stuffing
    included (b"" when unknown: telk.decode() leaves it out for speed);
    direction: Direction.RECEIVED or Direction.SENT.

    Two packets are equal when the same frame content travelled: time, raw
    (the stuffing may differ) and direction take no part, nor in hash().
    """

    sad: int
    dad: int
    ndb: int
    edm: int
    ack: int
    cmd: int
    data: bytes
    time: float = dataclasses.field(default=0.0, compare=False)
    raw: bytes = dataclasses.field(default=b"", compare=False)
    direction: Direction = dataclasses.field(default=Direction.RECEIVED, compare=False)

    def encode(self) -> bytes:
        """The frame's line bytes, delimiters included, as this station's
        encoder writes them; for EDM 4 with its CRC-16. Raises ValueError
        for a field out of range, an NDB other than len(data), or an EDM
        other than 0 and 4."""
        for name, high in (("sad", 0xFFFF), ("dad", 0xFFFF), ("edm", 255), ("ack", 255), ("cmd", 255)):
            _arguments.integer(name, getattr(self, name), 0, high)
        data = _arguments.data("data", self.data, _frame.MAX_DATA_BYTES)
        if self.ndb != len(data):
            raise ValueError(f"ndb is {self.ndb} but data holds {len(data)} bytes")
        frame = _frame.encode(self.dad, self.sad, self.edm, self.ack, self.cmd, data)
        if not frame:
            # Every other field was checked above: the library knows no such EDM.
            raise ValueError(f"edm must be 0 (none) or 4 (CRC-16) to encode, not {self.edm}")
        return frame


_new = object.__new__
_set = object.__setattr__


def fast_packet(sad: int, dad: int, ndb: int, edm: int, ack: int, cmd: int, data: bytes, time: float) -> Packet:
    """A Packet without the frozen constructor's eight guarded stores: the
    decoding loop makes one per packet, and the stores were half its cost."""
    packet = _new(Packet)
    _set(packet, "__dict__", {"sad": sad, "dad": dad, "ndb": ndb, "edm": edm, "ack": ack, "cmd": cmd,
                              "data": data, "time": time, "raw": b"", "direction": Direction.RECEIVED})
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
