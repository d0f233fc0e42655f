"""Frames made the way docs/line-protocol.md describes them, independently
of the library: CRC-16/CCITT-FALSE bit by bit (checked against crccheck's),
COBS stuffing, the header low byte first."""
from __future__ import annotations

import struct

try:
    from crccheck.crc import Crc16CcittFalse
except ImportError:  # the bitwise one below is the oracle then
    Crc16CcittFalse = None


def crc16(content: bytes) -> int:
    crc = 0xFFFF
    for byte in content:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    if Crc16CcittFalse is not None:
        assert Crc16CcittFalse.calc(content) == crc, "the two CRC oracles disagree"
    return crc


def content(dad: int, sad: int, data: bytes, ack: int = 1, cmd: int = 1, edm: int = 4) -> bytes:
    header = struct.pack("<HHHBBB", dad, sad, len(data), edm, ack, cmd) + bytes(data)
    if edm == 4:
        return header + struct.pack("<H", crc16(header))
    return header


def stuff(body: bytes) -> bytes:
    out = bytearray()
    run = bytearray()
    for byte in body:
        if byte == 0:
            out += bytes([len(run) + 1]) + run
            run.clear()
            continue
        run.append(byte)
        if len(run) == 254:
            out += b"\xff" + run
            run.clear()
    out += bytes([len(run) + 1]) + run
    return b"\x00" + bytes(out) + b"\x00"


def frame(dad: int, sad: int, data: bytes, ack: int = 1, cmd: int = 1, edm: int = 4) -> bytes:
    return stuff(content(dad, sad, data, ack, cmd, edm))
