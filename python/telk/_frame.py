"""A packet's frame in pure Python: header, data and CRC-16, stuffed
between two 0x00 delimiters, and back. The library does this for a Line;
this copy serves Packet.encode() and the readers of logs and captures,
which must work while a Line holds the library's station."""
from __future__ import annotations

from typing import Tuple

DELIMITER = 0
EDM_NONE = 0
EDM_CRC16 = 4
HEADER_BYTES = 9
CRC_BYTES = 2
MAX_DATA_BYTES = 512
_LONGEST_RUN_CODE = 0xFF
# The longest content (header, data, check) and its stuffed form.
MAX_CONTENT_BYTES = HEADER_BYTES + MAX_DATA_BYTES + CRC_BYTES
MAX_STUFFED_BYTES = MAX_CONTENT_BYTES + MAX_CONTENT_BYTES // 254 + 1


def _crc_table() -> Tuple[int, ...]:
    table = []
    for index in range(256):
        crc = index << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
        table.append(crc & 0xFFFF)
    return tuple(table)


_CRC_TABLE = _crc_table()


def crc16(content: bytes) -> int:
    """CRC-16 with polynomial 0x1021, starting from 0xFFFF, unreflected."""
    crc = 0xFFFF
    table = _CRC_TABLE
    for byte in content:
        crc = ((crc << 8) & 0xFFFF) ^ table[(crc >> 8) ^ byte]
    return crc


def stuff(content: bytes) -> bytes:
    """content with its zeros replaced by code bytes, each giving the
    distance to the next zero; a run of 254 non-zero bytes ends a code."""
    out = bytearray([DELIMITER, 0])
    code_at = 1
    code = 1
    for byte in content:
        if byte == 0:
            out[code_at] = code
            code_at = len(out)
            out.append(0)
            code = 1
            continue
        out.append(byte)
        code += 1
        if code == _LONGEST_RUN_CODE:
            out[code_at] = code
            code_at = len(out)
            out.append(0)
            code = 1
    out[code_at] = code
    out.append(DELIMITER)
    return bytes(out)


def encode(dad: int, sad: int, ndb: int, edm: int, ack: int, cmd: int, data: bytes) -> bytes:
    content = bytearray(dad.to_bytes(2, "little") + sad.to_bytes(2, "little") + ndb.to_bytes(2, "little"))
    content += bytes([edm, ack, cmd]) + data
    if edm == EDM_CRC16:
        content += crc16(content).to_bytes(2, "little")
    return stuff(bytes(content))


class FrameError(ValueError):
    """Bytes that are no valid frame; reason is the log's tag for them."""

    def __init__(self, reason: str, message: str) -> None:
        super().__init__(message)
        self.reason = reason


def unstuff(body: bytes) -> bytes:
    if len(body) > MAX_STUFFED_BYTES:
        raise FrameError("bad-length", f"{len(body)} stuffed bytes, longer than a frame can be")
    content = bytearray()
    position = 0
    while position < len(body):
        code = body[position]
        end = position + code
        if code == 0 or end > len(body):
            raise FrameError("bad-stuffing", f"the code byte at {position} points past the closing delimiter")
        content += body[position + 1:end]
        position = end
        if code != _LONGEST_RUN_CODE and position < len(body):
            content.append(0)
    return bytes(content)


def decode(frame: bytes) -> Tuple[int, int, int, int, int, int, bytes]:
    """(dad, sad, ndb, edm, ack, cmd, data) of one frame: its bytes with
    the closing delimiter and at most one opening one. Raises FrameError."""
    body = frame
    if body[:1] == b"\x00":
        body = body[1:]
    if not body or body[0] == DELIMITER or DELIMITER in body[:-1]:
        raise FrameError("outside-frame", "not one frame between two delimiters")
    if body[-1] != DELIMITER:
        raise FrameError("incomplete", "no closing delimiter")
    content = unstuff(body[:-1])
    if len(content) < HEADER_BYTES:
        raise FrameError("bad-length", f"{len(content)} content bytes, fewer than a header")
    ndb = int.from_bytes(content[4:6], "little")
    edm = content[6]
    if ndb > MAX_DATA_BYTES:
        raise FrameError("ndb-above-limit", f"NDB {ndb} above {MAX_DATA_BYTES}")
    if edm not in (EDM_NONE, EDM_CRC16):
        raise FrameError("bad-edm", f"error detection method {edm}, neither 0 nor 4")
    expected = HEADER_BYTES + ndb + (CRC_BYTES if edm == EDM_CRC16 else 0)
    if len(content) != expected:
        raise FrameError("bad-length", f"{len(content)} content bytes for NDB {ndb}, not {expected}")
    if edm == EDM_CRC16 and crc16(content[:-CRC_BYTES]) != int.from_bytes(content[-CRC_BYTES:], "little"):
        raise FrameError("bad-check", "the CRC-16 does not match")
    return (int.from_bytes(content[0:2], "little"), int.from_bytes(content[2:4], "little"), ndb, edm,
            content[7], content[8], content[HEADER_BYTES:HEADER_BYTES + ndb])
