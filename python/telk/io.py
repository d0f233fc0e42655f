"""Reading and writing what the tools record: telk-dump logs
(docs/log-format.md), rejected chunks included, and pcapng (or pcap)
captures of the T.E.L.K link type, as telk-dump -w and Wireshark write
them. Readers are iterators that hold one record at a time; they decode
frames with the library's codec calls, which use no station, so they work
beside an open Line.

    for record in telk.io.read_log("bus.log"):
        if isinstance(record, telk.Packet):
            print(record.sad, record.dad, record.data.hex(" "))
        else:
            print("rejected", record.reason, record.raw.hex(" "))
"""
from __future__ import annotations

import dataclasses
import datetime
import os
import re
import struct
import time as _time
import warnings
from typing import BinaryIO, Iterable, Iterator, Optional, TextIO, Union

from . import _frame
from ._packet import Direction, Packet

LINK_TYPE = 147  # LINKTYPE_USER0, as telk-dump -w and the extcap write it
LOG_HEADER = "# telk-dump log, format 1 (docs/log-format.md)"
MAX_CHUNK_BYTES = 1042
MAX_LOG_LINE_CHARS = 4096
# The tags of the log, and the words of a capture's comment for each.
REJECTED_REASONS = {
    "bad-check": "bad check",
    "bad-length": "bad length",
    "ndb-above-limit": "NDB above 512",
    "bad-stuffing": "bad stuffing",
    "bad-edm": "unsupported EDM",
    "outside-frame": "bytes outside a frame",
    "incomplete": "incomplete frame",
}
_REASON_BY_COMMENT = {f"rejected: {words}": tag for tag, words in REJECTED_REASONS.items()}

PathOrFile = Union[str, "os.PathLike[str]", TextIO, BinaryIO]


@dataclasses.dataclass(frozen=True)
class Rejected:
    """Line bytes that made no valid frame: reason is the log's tag for
    them (REJECTED_REASONS), raw the bytes, time as a Packet's."""

    reason: str
    raw: bytes
    time: float = 0.0
    direction: Direction = Direction.RECEIVED


Record = Union[Packet, Rejected]


class LogError(ValueError):
    """A log line that breaks the grammar, or a frame entry that is no
    valid frame; str() is "NAME:LINE: reason", as telk-replay says it."""

    def __init__(self, name: str, line: int, reason: str) -> None:
        super().__init__(f"{name}:{line}: {reason}")
        self.name = name
        self.line = line
        self.reason = reason


class CaptureError(ValueError):
    """A file that is no pcapng or pcap capture, or one cut short."""


_DIGITS = r"[0-9]{1,12}\.[0-9]{1,9}"
_STAMPS = {
    "seconds": re.compile(_DIGITS),
    "delta": re.compile(r"\+" + _DIGITS),
    "date": re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{1,9}"),
}
_HEX = re.compile(r"(?:[0-9A-Fa-f]{2})+")
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def _fraction(text: str) -> float:
    whole, fraction = text.split(".")
    # Read to the microsecond, as the tools do.
    return int(whole) + int(fraction[:6].ljust(6, "0")) / 1e6


def _stamp(text: str):
    for kind, pattern in _STAMPS.items():
        if pattern.fullmatch(text):
            if kind == "seconds":
                return kind, _fraction(text)
            if kind == "delta":
                return kind, _fraction(text[1:])
            day, clock = text.split(" ")
            moment = datetime.datetime.strptime(f"{day} {clock.split('.')[0]}", "%Y-%m-%d %H:%M:%S")
            return kind, _time.mktime(moment.timetuple()) + _fraction("0." + clock.split(".")[1])
    return None


def _entry(line: str):
    """(kind of stamp, its seconds, tag, bytes) of one entry, or the reason
    it breaks the grammar."""
    control = _CONTROL.search(line)
    if control:
        return f"a control character (0x{ord(control.group()):02X}) in column {control.start() + 1}"
    if not line.startswith("("):
        return "expected a time stamp in parentheses at the start"
    close = line.find(")")
    if close < 0:
        return "the time stamp has no closing parenthesis"
    stamp = _stamp(line[1:close])
    if stamp is None:
        return f'"{line[:close + 1]}" is not a time stamp'
    rest = line[close + 1:]
    if not rest.startswith(" "):
        return "expected one blank after the time stamp"
    tag, blank, hex_bytes = rest[1:].partition(" ")
    if not blank:
        return "expected a tag and the bytes after the time stamp"
    if tag != "frame" and tag not in REJECTED_REASONS:
        return f'unknown tag "{tag}"'
    if not hex_bytes:
        return "no bytes after the tag"
    if len(hex_bytes) % 2:
        return "the bytes have an odd number of hex digits"
    if not _HEX.fullmatch(hex_bytes):
        return "the bytes are not hex digits"
    if len(hex_bytes) > 2 * MAX_CHUNK_BYTES:
        return f"more than {MAX_CHUNK_BYTES} bytes on one line"
    return stamp[0], stamp[1], tag, bytes.fromhex(hex_bytes)


def _record(tag: str, raw: bytes, when: float, direction: Direction = Direction.RECEIVED) -> Record:
    """A Packet for a valid frame, else Rejected; raises FrameError for a
    "frame" that is none."""
    if tag != "frame":
        return Rejected(tag, raw, when, direction)
    dad, sad, ndb, edm, ack, cmd, data = _frame.decode(raw)
    return Packet(sad, dad, ndb, edm, ack, cmd, data, when, raw, direction)


def _open_text(source: PathOrFile):
    if isinstance(source, (str, os.PathLike)):
        return open(source, encoding="latin-1", newline=""), os.fspath(source), True
    return source, getattr(source, "name", "log"), False


def read_log(source: PathOrFile) -> Iterator[Record]:
    """The records of a telk-dump log (a path or an open text file), in
    order: a Packet for each frame entry (raw: the chunk; direction
    RECEIVED), a Rejected for each other tag. time is the stamp in seconds:
    since 1970 or the first line for -t a and -t z, the local date's for -t
    A, the sum of the deltas for -t d. A line that breaks the grammar, or a
    frame entry that is no frame, raises LogError; a last line cut short
    (no line end after it) is left out with a warning, as telk-replay
    does."""
    stream, name, owned = _open_text(source)
    try:
        first_kind: Optional[str] = None
        first_line = 0
        elapsed = 0.0
        number = 0
        while True:
            text = stream.readline(MAX_LOG_LINE_CHARS + 2)
            if not text:
                return
            number += 1
            ended = text.endswith("\n")
            line = text[:-1] if ended else text
            if ended and line.endswith("\r"):
                line = line[:-1]
            if len(line) > MAX_LOG_LINE_CHARS:
                raise LogError(name, number, f"longer than a log line can be ({MAX_LOG_LINE_CHARS} characters)")
            if not line or line.startswith("#"):
                continue
            entry = _entry(line)
            record: Union[Record, str]
            if isinstance(entry, str):
                record = entry
            else:
                kind, seconds, tag, raw = entry
                if first_kind is None:
                    first_kind, first_line = kind, number
                elif kind != first_kind:
                    raise LogError(name, number, f"{kind} time stamp in a log whose line {first_line} has a "
                                                 f"{first_kind} one")
                if kind == "delta":
                    elapsed += seconds
                    seconds = elapsed
                try:
                    record = _record(tag, raw, seconds)
                except _frame.FrameError as error:
                    record = f"the frame is no valid frame ({error})"
            if isinstance(record, str):
                if not ended:
                    warnings.warn(f"{name}:{number}: the last line was cut short ({record}); "
                                  f"the lines before it are read", stacklevel=2)
                    return
                raise LogError(name, number, record)
            yield record
    finally:
        if owned:
            stream.close()


class LogWriter:
    """Writes records as telk-dump -l does: the header comment, then one
    line per record with its time in seconds since 1970 (-t a). A Packet
    goes out as its raw bytes, or encode() when it has none."""

    def __init__(self, destination: Union[str, "os.PathLike[str]", TextIO]) -> None:
        if isinstance(destination, (str, os.PathLike)):
            self._stream: TextIO = open(destination, "w", encoding="ascii", newline="\n")
            self._owned = True
        else:
            self._stream = destination
            self._owned = False
        self._stream.write(LOG_HEADER + "\n")

    def write(self, record: Record) -> None:
        if isinstance(record, Packet):
            tag, raw = "frame", record.raw or record.encode()
        elif isinstance(record, Rejected):
            if record.reason not in REJECTED_REASONS:
                raise ValueError(f"reason must be one of {', '.join(REJECTED_REASONS)}, not {record.reason!r}")
            tag, raw = record.reason, record.raw
        else:
            raise TypeError(f"record must be a Packet or Rejected, not {type(record).__name__}")
        if not 1 <= len(raw) <= MAX_CHUNK_BYTES:
            raise ValueError(f"a log line holds 1..{MAX_CHUNK_BYTES} bytes, not {len(raw)}")
        self._stream.write(f"({max(record.time, 0.0):.6f}) {tag} {raw.hex().upper()}\n")

    def close(self) -> None:
        if self._owned:
            self._stream.close()
        else:
            self._stream.flush()

    def __enter__(self) -> "LogWriter":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def write_log(destination: Union[str, "os.PathLike[str]", TextIO], records: Iterable[Record]) -> int:
    """Writes records as a telk-dump log (see LogWriter); returns how many."""
    count = 0
    with LogWriter(destination) as writer:
        for record in records:
            writer.write(record)
            count += 1
    return count


_SECTION_HEADER = 0x0A0D0D0A
_INTERFACE_DESCRIPTION = 1
_ENHANCED_PACKET = 6
_BYTE_ORDER_MAGIC = 0x1A2B3C4D
_OPTION_COMMENT = 1
_OPTION_FLAGS = 2
_OPTION_TSRESOL = 9
_PCAP_MAGICS = {b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
                b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9)}


def _exactly(stream: BinaryIO, size: int, what: str) -> bytes:
    data = stream.read(size)
    if len(data) != size:
        raise CaptureError(f"the capture was cut short in the middle of {what}")
    return data


def _options(order: str, data: bytes) -> Iterator[tuple]:
    position = 0
    while position + 4 <= len(data):
        code, length = struct.unpack_from(order + "HH", data, position)
        if code == 0:
            return
        yield code, data[position + 4:position + 4 + length]
        position += 4 + (length + 3) // 4 * 4


def _resolution(value: bytes) -> float:
    exponent = value[0]
    return 2.0 ** -(exponent & 0x7F) if exponent & 0x80 else 10.0 ** -exponent


def _capture_record(raw: bytes, when: float, direction: Direction, comment: Optional[str]) -> Record:
    reason = _REASON_BY_COMMENT.get(comment or "")
    if reason is not None:
        return Rejected(reason, raw, when, direction)
    try:
        return _record("frame", raw, when, direction)
    except _frame.FrameError as error:
        # A pcap, or a capture whose comments were dropped: the bytes say why.
        return Rejected(error.reason, raw, when, direction)


def _pcapng(stream: BinaryIO, head: bytes) -> Iterator[Record]:
    order = "<"
    interfaces: list = []  # per interface: (of our link type, seconds per tick)
    while True:
        if not head:
            head = stream.read(8)
            if not head:
                return
            if len(head) < 8:
                raise CaptureError("the capture was cut short in the middle of a block")
        block_type = struct.unpack("<I", head[:4])[0]
        if block_type == _SECTION_HEADER:
            magic = _exactly(stream, 4, "a section header")
            order = "<" if struct.unpack("<I", magic)[0] == _BYTE_ORDER_MAGIC else ">"
            if struct.unpack(order + "I", magic)[0] != _BYTE_ORDER_MAGIC:
                raise CaptureError("a section header with no byte-order magic")
            length = struct.unpack(order + "I", head[4:])[0]
            _exactly(stream, length - 12, "a section header")
            interfaces = []
            head = b""
            continue
        block_type, length = struct.unpack(order + "II", head)
        if length < 12 or length % 4:
            raise CaptureError(f"a block of {length} bytes")
        body = _exactly(stream, length - 12, "a block")
        _exactly(stream, 4, "a block")
        head = b""
        if block_type == _INTERFACE_DESCRIPTION:
            link_type = struct.unpack_from(order + "H", body)[0]
            resolution = 1e-6
            for code, value in _options(order, body[8:]):
                if code == _OPTION_TSRESOL and value:
                    resolution = _resolution(value)
            interfaces.append((link_type == LINK_TYPE, resolution))
        elif block_type == _ENHANCED_PACKET:
            interface, high, low, captured, _ = struct.unpack_from(order + "IIIII", body)
            if interface >= len(interfaces) or not interfaces[interface][0]:
                continue
            raw = body[20:20 + captured]
            direction, comment = Direction.RECEIVED, None
            for code, value in _options(order, body[20 + (captured + 3) // 4 * 4:]):
                if code == _OPTION_FLAGS and len(value) >= 4:
                    if struct.unpack(order + "I", value[:4])[0] & 0x3 == 0x2:
                        direction = Direction.SENT
                elif code == _OPTION_COMMENT and comment is None:
                    comment = value.decode("utf-8", "replace")
            yield _capture_record(raw, ((high << 32) | low) * interfaces[interface][1], direction, comment)


def _pcap(stream: BinaryIO, head: bytes) -> Iterator[Record]:
    order, resolution = _PCAP_MAGICS[head[:4]]
    header = head + _exactly(stream, 24 - len(head), "the file header")
    if struct.unpack_from(order + "I", header, 20)[0] & 0x0FFFFFFF != LINK_TYPE:
        return
    while True:
        record = stream.read(16)
        if not record:
            return
        if len(record) < 16:
            raise CaptureError("the capture was cut short in the middle of a packet header")
        seconds, fraction, captured, _ = struct.unpack(order + "IIII", record)
        raw = _exactly(stream, captured, "a packet")
        yield _capture_record(raw, seconds + fraction * resolution, Direction.RECEIVED, None)


def read_capture(source: Union[str, "os.PathLike[str]", BinaryIO]) -> Iterator[Record]:
    """The records of a pcapng capture (a path or an open binary file),
    as telk-dump -w, the extcap, Wireshark or tshark -w write them, or of a
    pcap one (editcap -F pcap), in order: packets of other link types are
    skipped. A frame is a Packet (raw: its bytes; direction from
    epb_flags, RECEIVED in a pcap), rejected bytes are Rejected, their
    reason from the comment telk-dump wrote or, without one, from the
    bytes. A file of neither format, or cut short, raises CaptureError."""
    owned = isinstance(source, (str, os.PathLike))
    stream: BinaryIO = open(source, "rb") if owned else source  # type: ignore[arg-type, assignment]
    try:
        head = stream.read(8)
        if head[:4] in _PCAP_MAGICS:
            yield from _pcap(stream, head)
        elif len(head) == 8 and struct.unpack("<I", head[:4])[0] == _SECTION_HEADER:
            yield from _pcapng(stream, head)
        else:
            raise CaptureError(f"{getattr(stream, 'name', 'the file')} is no pcapng or pcap capture")
    finally:
        if owned:
            stream.close()


read_pcapng = read_capture
