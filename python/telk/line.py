"""A T.E.L.K serial line: requests out through the library's encoder, line
bytes in through its decoder, over a pyserial port."""
from __future__ import annotations

import collections
import math
import os
import time
from typing import Deque, Iterator, List, Optional, Sequence, Union

import serial

from . import _arguments, _library, _port
from ._arguments import DataLike, data as _data, integer as _integer, seconds as _seconds
from ._process import new_station as _new_station
from ._packet import BadAnswer, Nak, NoAnswer, Packet, PortError, Statistics
from .node import DEFAULT_NODE_ADDRESS, Node

BROADCAST = 0xFFFF
READ_ROW_COMMAND = 16  # + row; the answer carries the row's four bytes
WRITE_ROW_COMMAND = 144  # + row, then the four bytes
ROWS = 4
ROW_BYTES = 4
ACK_POSITIVE = 0
ACK_REQUESTED = 1
ACK_NEGATIVE = 2
# Packets seen but not yet iterated by packets(); older ones give way.
MONITOR_BACKLOG = 65536

class Line:
    """A serial line to T.E.L.K nodes, as station address.

    Opens device with the console's settings (9600 bit/s, 8 data bits, no
    parity, 1 stop bit, no handshaking, DTR and RTS off), or raises
    PortError with the reason. device is a path (str or path-like), or a
    line that a server such as ser2net shares: rfc2217://HOST:PORT (the
    settings go to the server) or socket://HOST:PORT (raw TCP, at the
    server's settings), opened by pyserial's own handlers, which take their
    options after "?" too; errors name it as given. timeout is how long
    request() waits for an answer and packets() for the next packet, unless
    they are given one. A wrong argument raises TypeError or ValueError
    naming it.

    Each Line has a station of its own in the packet library (its
    address, queues, decoder and statistics) from opening to close(), so
    any number of Lines may be open in one process, on different devices
    or on the two ends of one line. A Line is used from one thread at a
    time; it reads the line only inside its calls.
    """

    def __init__(self, device: Union[str, "os.PathLike[str]"], address: int = 1, timeout: float = 1.0) -> None:
        self.device = _arguments.device("device", device)
        self.address = _integer("address", address, 0, BROADCAST - 1)
        self.timeout = _seconds("timeout", timeout)
        self.node: Optional[Node] = None
        self._station = _new_station()
        self._port: Optional[serial.Serial] = None
        self._closed_because: Optional[str] = None
        self._seen: Deque[Packet] = collections.deque(maxlen=MONITOR_BACKLOG)
        self._answers: Deque[Packet] = collections.deque(maxlen=_library.RECEIVE_QUEUE_SIZE)
        try:
            self._port = _port.open_line(device, self.timeout)
        except BaseException:
            self._station.close()
            raise
        self._station.set_address(self.address)
        self._baseline = self._station.statistics()
        self._opened_at = time.time()

    @classmethod
    def demo(cls, address: int = 1, timeout: float = 1.0, *, node_address: int = DEFAULT_NODE_ADDRESS,
             arguments: Sequence[str] = ()) -> "Line":
        """Starts the simulated node (telk-node, with arguments) on a
        pseudo-terminal and opens a Line to it; closing the Line ends the
        node. The node is line.node, at line.node.address."""
        _integer("address", address, 0, BROADCAST - 1)
        _seconds("timeout", timeout)
        _integer("node_address", node_address, 0, BROADCAST - 1)
        node = Node.start("telk-node", arguments, node_address)
        try:
            line = cls(node.path, address, timeout)
        except BaseException:
            node.stop()
            raise
        line.node = node
        return line

    def __enter__(self) -> "Line":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._port is not None else "closed"
        return f"<telk.Line {self.device!r} as {self.address}, {state}>"

    def close(self) -> None:
        """Closes the port, frees the station, ends a demo's node.
        Frames not yet written are dropped. Closing twice does nothing."""
        self._drop_port("the line was closed")
        if self.node is not None:
            self.node.stop()

    @property
    def is_open(self) -> bool:
        return self._port is not None

    def send(self, dad: int, cmd: int, data: DataLike = b"", ack: int = ACK_REQUESTED) -> None:
        """Sends one packet to dad with CMD cmd (1 command, 0 data packet),
        the data bytes (at most 512) and ACK ack (1: please answer), checked
        by CRC-16 (EDM 4), from this line's address. Returns once the frame
        is written. Raises ValueError naming the field for a value out of
        range, PortError when the line is gone."""
        dad = _integer("dad", dad, 0, BROADCAST)
        cmd = _integer("cmd", cmd, 0, 255)
        payload = _data("data", data, _library.MAX_DATA_BYTES)
        ack = _integer("ack", ack, 0, 255)
        self._usable()
        if not self._station.queue(dad, cmd, payload, ack):
            raise RuntimeError("telk: libtelk.so.1 refused a request that can travel")
        self._write_frames()

    def request(self, dad: int, cmd: int, data: DataLike = b"", timeout: Optional[float] = None) -> Packet:
        """Sends a packet as send() does, with ACK 1, and returns the answer
        from dad: the next packet from dad to this station with the same
        CMD, an ACK other than 1 and, when data was given, its first byte
        repeated. Raises Nak (the answer in .packet) for a NAK, NoAnswer
        when none comes within timeout (the line's when None)."""
        wait = self.timeout if timeout is None else _seconds("timeout", timeout)
        dad = _integer("dad", dad, 0, BROADCAST)
        cmd = _integer("cmd", cmd, 0, 255)
        if dad == BROADCAST:
            raise ValueError("dad 65535 is the broadcast address, which nodes never answer; use send()")
        payload = _data("data", data, _library.MAX_DATA_BYTES)
        self._usable()
        # An answer that came too late for an earlier request is no answer.
        self._pump(0.0)
        self._answers.clear()
        self.send(dad, cmd, payload)
        deadline = time.monotonic() + wait
        while True:
            while self._answers:
                answer = self._answers.popleft()
                if (answer.sad == dad and answer.cmd == cmd and answer.ack != ACK_REQUESTED
                        and (not payload or answer.data[:1] == payload[:1])):
                    if answer.ack == ACK_NEGATIVE:
                        raise Nak(answer)
                    return answer
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise NoAnswer(dad, cmd, payload[0] if payload else None, wait)
            self._pump(remaining)

    def read_row(self, dad: int, row: int) -> bytes:
        """The four register bytes of row 0..3 of node dad (command 16 +
        row)."""
        row = _integer("row", row, 0, ROWS - 1)
        command = READ_ROW_COMMAND + row
        answer = self.request(dad, 1, bytes([command, 0, 0, 0, 0]))
        if answer.ndb < 1 + ROW_BYTES:
            raise BadAnswer(f"node {dad} answered the read of row {row} with {answer.ndb} data bytes, "
                            f"not {1 + ROW_BYTES}", answer)
        return answer.data[1:1 + ROW_BYTES]

    def write_row(self, dad: int, row: int, values: DataLike) -> None:
        """Writes four bytes into row 0..3 of node dad (command 144 + row)
        and waits for its positive answer."""
        row = _integer("row", row, 0, ROWS - 1)
        data = _data("values", values, ROW_BYTES)
        if len(data) != ROW_BYTES:
            raise ValueError(f"values must hold {ROW_BYTES} bytes, not {len(data)}")
        self.request(dad, 1, bytes([WRITE_ROW_COMMAND + row]) + data)

    def packets(self, timeout: Optional[float] = None) -> Iterator[Packet]:
        """Every packet seen on the line, in order: those received, whatever
        their address, and those this line sent. Starts with the packets
        seen since the Line was opened (or last iterated) and ends when none
        has come for timeout seconds (the line's when None; math.inf for
        ever)."""
        wait = self.timeout if timeout is None else (math.inf if timeout == math.inf
                                                     else _seconds("timeout", timeout))
        while True:
            while self._seen:
                yield self._seen.popleft()
            self._usable()
            deadline = time.monotonic() + wait
            while not self._seen:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return
                self._pump(remaining)

    @property
    def statistics(self) -> Statistics:
        """The link counters since this Line was opened."""
        self._usable()
        now = self._station.statistics()
        base = self._baseline
        return Statistics(
            rejected_packets=now.RejectedPackets - base.RejectedPackets,
            transmitted_packets=now.TransmittedPackets - base.TransmittedPackets,
            received_packets=now.ReceivedPackets - base.ReceivedPackets,
            total_packets=now.TotalPackets - base.TotalPackets,
            rejected_bytes=now.RejectedBytes - base.RejectedBytes,
            unshown_count=now.UnshownCount - base.UnshownCount,
            received_bytes=now.ReceivedBytes - base.ReceivedBytes,
            total_bytes=now.TotalBytes - base.TotalBytes,
            since=self._opened_at,
        )

    def _usable(self) -> serial.Serial:
        if self._port is None:
            raise PortError(self._closed_because or "the line was closed", self.device)
        return self._port

    def _drop_port(self, reason: str) -> None:
        port = self._port
        if port is None:
            return
        self._port = None
        self._closed_because = reason
        try:
            port.close()
        except (OSError, serial.SerialException):
            pass
        self._station.close()

    def _lost(self, port: serial.Serial, error: BaseException) -> PortError:
        reason = (f"{self.device} was disconnected" if _port.hung_up(port)
                  else f"{self.device} failed: {error}")
        self._drop_port(reason)
        return PortError(reason, self.device)

    def _write_frames(self) -> None:
        port = self._usable()
        try:
            for frame in self._station.frames():
                port.write(frame)
        except serial.SerialTimeoutException as error:
            reason = f"{self.device} did not take a frame within {self.timeout:g} s"
            self._drop_port(reason)
            raise PortError(reason, self.device) from error
        except (OSError, serial.SerialException) as error:
            raise self._lost(port, error) from error
        # The monitor copies of the frames just written.
        self._station.take(None, self._seen.extend)

    def _pump(self, wait: float) -> None:
        """Reads what the line holds, waiting up to wait seconds for a first
        byte, and moves every packet it completes out of the library."""
        port = self._usable()
        try:
            if not _port.wait_readable(port, None if wait == math.inf else wait):
                return
            data = port.read(max(port.in_waiting, 1))
        except (OSError, serial.SerialException) as error:
            raise self._lost(port, error) from error
        if data:
            self._station.feed(data, self._answers.extend, self._seen.extend)


def decode(stream: Union[bytes, bytearray, memoryview]) -> List[Packet]:
    """Every valid packet in a recording of line bytes (a bytes-like
    object), in order, decoded by the library as a Line decodes what it
    reads (time: when decoded), on a station of its own."""
    recording = _arguments.stream("stream", stream)
    packets: List[Packet] = []
    station = _new_station()
    try:
        station.feed(recording, None, packets.extend)
    finally:
        station.close()
    return packets
