"""A packet's frame through the library's codec calls, which use no
station: Packet.encode() and the readers of logs and captures make them
beside an open Line, from any thread."""
from __future__ import annotations

import ctypes
from typing import Tuple

from . import _library

MAX_DATA_BYTES = _library.MAX_DATA_BYTES
MAX_STUFFED_BYTES = _library.MAX_STUFFED_BYTES

# The log's tag for each of TelkChunkFault's reasons.
REASON_TAGS = {
    _library.CHUNK_OUTSIDE_FRAME: "outside-frame",
    _library.CHUNK_INCOMPLETE: "incomplete",
    _library.CHUNK_BAD_LENGTH: "bad-length",
    _library.CHUNK_BAD_STUFFING: "bad-stuffing",
    _library.CHUNK_NDB_ABOVE_LIMIT: "ndb-above-limit",
    _library.CHUNK_UNSUPPORTED_EDM: "bad-edm",
    _library.CHUNK_BAD_CHECK: "bad-check",
}

_DATA_OFFSET = _library.PacketRecord.DB.offset


def _loaded():
    # Imported on first use: loading the library imports the packet module,
    # which imports this one.
    from ._process import library
    return library


class FrameError(ValueError):
    """Bytes that are no valid frame; reason is the log's tag for them."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason.replace("-", " "))
        self.reason = reason


def encode(dad: int, sad: int, edm: int, ack: int, cmd: int, data: bytes) -> bytes:
    """The line frame of these fields, or b"" when no frame carries them."""
    record = _library.PacketRecord(DAD=dad, SAD=sad, NDB=len(data), EDM=edm, ACK=ack, CMD=cmd)
    ctypes.memmove(ctypes.addressof(record) + _DATA_OFFSET, data, len(data))
    frame = ctypes.create_string_buffer(_library.MAX_FRAME_BYTES)
    length = _loaded().TelkEncodeFrame(record, frame, _library.MAX_FRAME_BYTES)
    return frame.raw[:length]


def decode(chunk: bytes) -> Tuple[int, int, int, int, int, int, bytes]:
    """(dad, sad, ndb, edm, ack, cmd, data) of one chunk: an optional
    opening delimiter, the body and the closing one. Raises FrameError."""
    record = _library.PacketRecord()
    reason = _loaded().TelkChunkFault(chunk, len(chunk), record)
    if reason != _library.CHUNK_FRAME:
        raise FrameError(REASON_TAGS.get(reason, "outside-frame"))
    return (record.DAD, record.SAD, record.NDB, record.EDM, record.ACK, record.CMD,
            ctypes.string_at(ctypes.addressof(record) + _DATA_OFFSET, record.NDB))
