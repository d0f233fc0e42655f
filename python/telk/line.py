"""A T.E.L.K serial line: requests out through the library's encoder, line
bytes in through its decoder, over a pyserial port."""
from __future__ import annotations

import collections
import math
import os
import threading
import time
from typing import Callable, Deque, Iterator, List, Optional, Sequence, Union

import serial

from . import _arguments, _library, _port
from ._listening import Notifier, PeriodicSend
from ._arguments import DataLike, data as _data, integer as _integer, seconds as _seconds
from ._process import new_station as _new_station
from ._packet import BadAnswer, Direction, Nak, NoAnswer, Packet, PortError, Statistics
from .node import DEFAULT_NODE_ADDRESS, Node

BROADCAST = 0xFFFF
CLOSED_BY_CLOSE = "the line was closed"
READ_ROW_COMMAND = 16  # + row; the answer carries the row's four bytes
WRITE_ROW_COMMAND = 144  # + row, then the four bytes
ROWS = 4
ROW_BYTES = 4
ACK_POSITIVE = 0
ACK_REQUESTED = 1
ACK_NEGATIVE = 2
# Packets seen but not yet iterated by packets(); older ones give way.
MONITOR_BACKLOG = 65536
# The longest a call waits for the line without looking at the Line's
# state again: another thread may have closed it or taken its bytes.
WAIT_SLICE = 0.05
_set = object.__setattr__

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
    or on the two ends of one line.

    A Line may be shared by threads: it serializes its calls to the
    library and the port with a lock of its own (the library takes none),
    and waits for the line outside it, so that a Notifier or a periodic
    send on another thread goes on while a call waits. Requests from
    several threads go one at a time. It reads the line only inside its
    calls and those of its Notifiers.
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
        self._lock = threading.RLock()
        self._request_lock = threading.Lock()
        # The stuffed bytes of the frame arriving, for the packets' raw.
        self._body = b""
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
        """Closes the port, gives the station back, ends a demo's node.
        Frames not yet written are dropped. Closing twice does nothing.
        Notifiers and periodic sends on the Line end by themselves."""
        with self._lock:
            self._drop_port(CLOSED_BY_CLOSE)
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
        with self._lock:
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
        with self._request_lock:
            with self._lock:
                self._usable()
                # An answer that came too late for an earlier request is no answer.
                self._read_waiting()
                self._answers.clear()
                self.send(dad, cmd, payload)
            deadline = time.monotonic() + wait
            while True:
                with self._lock:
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
            packet = self._next(wait)
            if packet is None:
                return
            yield packet

    def recv(self, timeout: Optional[float] = None) -> Optional[Packet]:
        """The next packet seen on the line, as packets() gives them
        (received ones, whatever their address, and those this line sent),
        or None when none came within timeout seconds (None: wait for
        ever; 0: only one already read). Raises PortError when the line is
        closed or gone."""
        if timeout is not None and timeout != math.inf:
            if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
                raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
            if not timeout >= 0:
                raise ValueError(f"timeout must be 0 seconds or more, not {timeout}")
        return self._next(math.inf if timeout is None else float(timeout))

    def __iter__(self) -> Iterator[Packet]:
        """Every packet seen, as recv() gives them, until the Line is
        closed (by close(), from another thread too); a line that went
        away raises PortError."""
        while True:
            try:
                packet = self._next(math.inf)
            except PortError:
                if self.closed_by_close:
                    return
                raise
            if packet is not None:
                yield packet

    def listen(self, callback: Callable[[Packet], object], timeout: float = 0.1) -> Notifier:
        """Calls callback(packet) for every packet seen, from a thread of
        the returned Notifier, until its stop() or the Line's close().
        While it runs the Notifier takes every packet; recv(), packets()
        and iterating get none."""
        return Notifier(self, [callback], timeout)

    def send_periodic(self, dad: int, cmd: int, data: DataLike, period: float, *, ack: int = ACK_REQUESTED,
                      duration: Optional[float] = None) -> PeriodicSend:
        """Sends the packet (as send() does) now and every period seconds
        from a thread of its own, on a fixed schedule, until the returned
        handle's stop(), duration seconds (None: no limit) or the Line's
        close(). Arguments are checked here, before the first send."""
        dad = _integer("dad", dad, 0, BROADCAST)
        cmd = _integer("cmd", cmd, 0, 255)
        payload = _data("data", data, _library.MAX_DATA_BYTES)
        ack = _integer("ack", ack, 0, 255)
        period = _seconds("period", period)
        if duration is not None:
            duration = _seconds("duration", duration)
        self._usable()
        return PeriodicSend(self, lambda: self.send(dad, cmd, payload, ack), period, duration)

    def _unread(self, packet: Packet) -> None:
        """Puts packet back as the next one: telk.aio's recv() was cancelled
        after its thread had taken it."""
        with self._lock:
            self._seen.appendleft(packet)

    @property
    def closed_by_close(self) -> bool:
        """Whether close() closed the Line (rather than the line going away)."""
        return self._port is None and self._closed_because == CLOSED_BY_CLOSE

    @property
    def statistics(self) -> Statistics:
        """The link counters since this Line was opened."""
        with self._lock:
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
            raise PortError(self._closed_because or CLOSED_BY_CLOSE, self.device)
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

    def _next(self, wait: float) -> Optional[Packet]:
        """The oldest packet seen, after reading the line for up to wait
        seconds when none is there yet."""
        deadline = time.monotonic() + wait
        while True:
            with self._lock:
                if self._seen:
                    return self._seen.popleft()
                self._usable()
                self._read_waiting()
                if self._seen:
                    return self._seen.popleft()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self._pump(remaining)

    def _write_frames(self) -> None:
        port = self._usable()
        written: List[bytes] = []
        try:
            for frame in self._station.frames():
                port.write(frame)
                written.append(frame)
        except serial.SerialTimeoutException as error:
            reason = f"{self.device} did not take a frame within {self.timeout:g} s"
            self._drop_port(reason)
            raise PortError(reason, self.device) from error
        except (OSError, serial.SerialException) as error:
            raise self._lost(port, error) from error
        # The monitor copies of the frames just written, one per frame.
        copies: List[Packet] = []
        self._station.take(None, copies.extend)
        for copy, frame in zip(copies, written):
            _set(copy, "raw", frame)
            _set(copy, "direction", Direction.SENT)
        self._seen.extend(copies)

    def _pump(self, wait: float) -> None:
        """Waits up to wait seconds (at most a slice) for line bytes outside
        the lock, then reads them and moves the packets they complete out
        of the library."""
        with self._lock:
            port = self._usable()
        try:
            readable = _port.wait_readable(port, min(wait, WAIT_SLICE))
        except (OSError, ValueError, serial.SerialException) as error:
            with self._lock:
                self._usable()  # closed meanwhile: says so
                raise self._lost(port, error) from error
        with self._lock:
            self._read_waiting(readable)

    def _read_waiting(self, readable: bool = False) -> None:
        """Reads what the line holds without waiting; under the lock. A
        line found readable is read even when it counts no byte: a hung-up
        one says so only then."""
        port = self._usable()
        try:
            count = port.in_waiting
            if count == 0 and not readable:
                return
            data = port.read(max(count, 1))
        except (OSError, serial.SerialException) as error:
            raise self._lost(port, error) from error
        if data:
            self._feed(data)

    def _feed(self, data: bytes) -> None:
        """Hands data to the library one frame at a time, so that each
        packet it completes gets the frame's bytes as its raw."""
        start = 0
        length = len(data)
        while start < length:
            end = data.find(b"\x00", start)
            if end < 0:
                piece = data[start:]
                self._station.feed(piece, self._answers.extend, self._seen.extend)
                # Beyond the longest frame nothing completes a packet.
                self._body = (self._body + piece)[:_library.MAX_STUFFED_BYTES + 1]
                return
            body = self._body + data[start:end]
            self._body = b""
            answers: List[Packet] = []
            seen: List[Packet] = []
            self._station.feed(data[start:end + 1], answers.extend, seen.extend)
            if answers or seen:
                raw = b"\x00" + body + b"\x00"
                for packet in answers:
                    _set(packet, "raw", raw)
                for packet in seen:
                    _set(packet, "raw", raw)
                self._answers.extend(answers)
                self._seen.extend(seen)
            start = end + 1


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
