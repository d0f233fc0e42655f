"""A station of the library's own, and the calls that move requests in and
bytes and packets through it in bulk."""
from __future__ import annotations

import ctypes
import struct
import time
import weakref
from typing import Callable, Iterable, Iterator, List, Optional

from . import _library
from ._packet import Packet, fast_packet

try:
    # Built beside the package when the interpreter's headers were there;
    # several times faster for short packets. Without it, the ctypes path.
    from . import _records
except ImportError:
    _records = None  # type: ignore[assignment]

# The longest chunk RXBytesIn takes: its count is 16-bit.
MAX_CHUNK = 32767
_BATCH = _library.RECEIVE_QUEUE_SIZE
_RECORD_SIZE = ctypes.sizeof(_library.PacketRecord)
_DATA_OFFSET = _library.PacketRecord.DB.offset
# The fields of a PacketRecord but its data bytes, in the order of Packet
# after sad and dad swap places: DAD, SAD, NDB, EDM, ACK, CMD, Time.
_HEADER = struct.Struct("<ii%dxhBBB3xd" % _library.MAX_DATA_BYTES)
assert _HEADER.size == _RECORD_SIZE
_SECONDS_PER_DAY = 86400.0
# Day 25569 of the day-count dates is 1970-01-01.
_EPOCH_DAY = 25569.0

Sink = Callable[[Iterable[Packet]], None]


def _epoch_seconds_per_day_count() -> float:
    """What to subtract from a day-count date times a day's seconds to get
    seconds since the epoch: the library's stamps are local time."""
    return _EPOCH_DAY * _SECONDS_PER_DAY + time.localtime().tm_gmtoff


class Station:
    """A station of the library's own for one user: its address, queues,
    decoder and statistics, shared with no other in the process. Freed by
    close(), or when it is collected."""

    def __init__(self, library: ctypes.CDLL) -> None:
        self._library = library
        handle = library.TelkStationCreate()
        if not handle:
            raise MemoryError("telk: libtelk.so.1 could not make a station")
        self._handle = ctypes.c_void_p(handle)
        self._free = weakref.finalize(self, library.TelkStationFree, self._handle)
        self._request = _library.TxRequest()
        self._frame = _library.TxFrame()
        self._statistics = _library.LinkStatistics()
        self._batch = (_library.PacketRecord * _BATCH)()
        self._batch_address = ctypes.addressof(self._batch)

    def close(self) -> None:
        """Frees the station with what its queues hold; twice does nothing.
        Later calls reach the library with no station, which refuses them."""
        self._free()
        self._handle = ctypes.c_void_p()

    def set_address(self, address: int) -> None:
        # The library takes the address as unsigned 16 bits.
        self._library.TelkStationSetMyAddress(self._handle, address - 0x10000 if address > 0x7FFF else address)

    def queue(self, dad: int, cmd: int, data: bytes, ack: int) -> bool:
        request = self._request
        request.DAD = dad
        ctypes.memmove(request.DB, data, len(data))
        request.NDB = len(data)
        request.EDM = 4
        request.ACK = ack
        request.CMD = cmd
        return self._library.TelkStationSendData(self._handle, request) != 0

    def frames(self) -> Iterator[bytes]:
        """The queued frames, each as its line bytes, oldest first."""
        frame = self._frame
        while self._library.TelkStationGetTXPacket(self._handle, frame):
            yield ctypes.string_at(frame.Data, frame.Length)

    def feed(self, data: bytes, received: Optional[Sink], monitored: Optional[Sink]) -> None:
        """Hands all of data to the library, taking packets out whenever it
        stops at a full queue, so that none is dropped."""
        feed = self._library.TelkStationRXBytesIn
        handle = self._handle
        length = len(data)
        position = 0
        while position < length:
            chunk = data if position == 0 and length <= MAX_CHUNK else data[position:position + MAX_CHUNK]
            taken = feed(handle, chunk, len(chunk))
            position += taken
            if not self.take(received, monitored) and taken == 0:
                raise RuntimeError("telk: libtelk.so.1 took no byte though its queues are empty")

    def take(self, received: Optional[Sink], monitored: Optional[Sink]) -> int:
        """Moves every waiting packet out of both queues; returns how many."""
        return (self._take_queue(self._library.TelkStationGetRXDataBatch, received)
                + self._take_queue(self._library.TelkStationGetSPYDataBatch, monitored))

    def _take_queue(self, batch_call, sink: Optional[Sink]) -> int:
        moved = 0
        while True:
            count = batch_call(self._handle, self._batch_address, _BATCH)
            moved += count
            if count and sink is not None:
                sink(self._packets(count))
            if count < _BATCH:
                return moved

    def _packets(self, count: int) -> List[Packet]:
        if _records is not None:
            return _records.packets(self._batch_address, count, _epoch_seconds_per_day_count(), Packet)
        return self._packets_by_ctypes(count)

    def _packets_by_ctypes(self, count: int) -> List[Packet]:
        records = ctypes.string_at(self._batch_address, count * _RECORD_SIZE)
        offset = _DATA_OFFSET - _RECORD_SIZE
        epoch = _epoch_seconds_per_day_count()
        packets = []
        append = packets.append
        for dad, sad, ndb, edm, ack, cmd, stamp in _HEADER.iter_unpack(records):
            offset += _RECORD_SIZE
            append(fast_packet(sad, dad, ndb, edm, ack, cmd, records[offset:offset + ndb],
                               stamp * _SECONDS_PER_DAY - epoch))
        return packets

    def statistics(self) -> _library.LinkStatistics:
        self._library.TelkStationGetStatistics(self._handle, self._statistics)
        return _library.LinkStatistics.from_buffer_copy(self._statistics)
