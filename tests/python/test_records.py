"""Packets as values (encode, equality) and the files of the tools:
telk-dump's logs and captures read back, those written here replayed by
telk-replay, and the captures as editcap and tshark rewrite them. Expected
frames come from the test's own encoder (oracle.py); the files from the
programs themselves."""
from __future__ import annotations

import io
import os
import pathlib
import shutil
import subprocess
import time
import warnings

import pytest

import oracle
import telk
import telk.io

CONSOLE, NODE = 1, 4
PROGRAMS = pathlib.Path(telk.library_folder)


def packet(sad=NODE, dad=CONSOLE, data=b"\x10\x01\x02\x03\x04", ack=0, cmd=1, edm=4, **fields):
    return telk.Packet(sad, dad, len(data), edm, ack, cmd, bytes(data), **fields)


@pytest.mark.parametrize("record", [
    packet(),
    packet(sad=65535, dad=0, data=b"", ack=2, cmd=0),
    packet(data=bytes(300), edm=0),
    packet(data=bytes(range(1, 246))),
    packet(sad=0x1234, dad=0xFFFF, data=bytes([0xFF] * 512), ack=255, cmd=255),
], ids=["row-answer", "no-data-nak", "zeros-no-check", "run-of-254", "longest"])
def test_encode_gives_the_oracles_frame_and_the_library_decodes_it_back(record):
    frame = record.encode()
    assert frame == oracle.frame(record.dad, record.sad, record.data, record.ack, record.cmd, record.edm)
    assert telk.decode(frame) == [record]


@pytest.mark.parametrize("fields, message", [
    ({"ndb": 4}, "ndb is 4 but data holds 5 bytes"),
    ({"edm": 3}, "edm must be 0 .none. or 4"),
    ({"sad": 70000}, "sad must be 0..65535"),
    ({"data": "text", "ndb": 4}, "data must be bytes"),
])
def test_encode_refuses_what_no_frame_carries(fields, message):
    values = {"sad": NODE, "dad": CONSOLE, "ndb": 5, "edm": 4, "ack": 0, "cmd": 1, "data": b"\x10\x01\x02\x03\x04"}
    values.update(fields)
    with pytest.raises((ValueError, TypeError), match=message):
        telk.Packet(**values).encode()


def test_packets_are_equal_by_what_travelled_not_by_when_how_or_which_way():
    first = packet(time=1.0, raw=b"\x00\x01\x00", direction=telk.Direction.SENT)
    same = packet(time=2.0)
    assert first == same and hash(first) == hash(same)
    assert len({first, same}) == 1
    for different in (packet(ack=1), packet(data=b"\x10\x01\x02\x03\x05"), packet(sad=5), packet(edm=0)):
        assert different != first


def stream_with_every_kind():
    """Line bytes with two frames, a bad check, a bad length, surplus
    delimiters and noise, and what each chunk should be."""
    request = oracle.frame(NODE, CONSOLE, bytes([16, 0, 0, 0, 0]))
    answer = oracle.frame(CONSOLE, NODE, bytes([16, 9, 8, 7, 6]), ack=0)
    corrupt = bytearray(oracle.frame(CONSOLE, NODE, bytes([17, 1, 2, 3, 4]), ack=0))
    corrupt[-2] ^= 0x01
    short = oracle.stuff(oracle.content(CONSOLE, NODE, bytes([1, 2]))[:-3])
    return request + bytes(corrupt) + b"\x00\x00" + short + answer, [
        ("frame", request), ("bad-check", bytes(corrupt)), ("outside-frame", b"\x00\x00"), ("bad-length", short),
        ("frame", answer)]


def wait_until_claimed(path: str, timeout: float = 5.0) -> None:
    """Waits until a program holds path's lock (flock), after which it
    discards what waited in the line: writing before would lose bytes."""
    inode = os.stat(path).st_ino
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/locks") as locks:
            if any(line.split()[1] == "FLOCK" and line.split()[5].endswith(f":{inode}") for line in locks):
                time.sleep(0.1)
                return
        time.sleep(0.01)
    raise TimeoutError(f"nothing claimed {path}")


@pytest.fixture
def dumped(far_end, tmp_path):
    """A log and a capture that telk-dump wrote of stream_with_every_kind()."""
    log, capture = tmp_path / "bus.log", tmp_path / "bus.pcapng"
    dump = subprocess.Popen([PROGRAMS / "telk-dump", "--device", far_end.path, "-n", "2", "-l", log, "-w", capture],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_until_claimed(far_end.path)
        stream, expected = stream_with_every_kind()
        far_end.write(stream)
        out, err = dump.communicate(timeout=20)
    finally:
        if dump.poll() is None:
            dump.kill()
            dump.wait()
    assert dump.returncode == 0, err
    return log, capture, stream, expected


def kinds(records):
    return [("frame" if isinstance(record, telk.Packet) else record.reason, record.raw) for record in records]


def test_a_log_of_telk_dump_reads_back_as_its_packets_and_rejected_chunks(dumped):
    log, _, stream, expected = dumped
    records = list(telk.io.read_log(log))
    assert kinds(records) == expected
    assert b"".join(record.raw for record in records) == stream
    packets = [record for record in records if isinstance(record, telk.Packet)]
    assert packets == telk.decode(stream)
    assert all(record.direction is telk.Direction.RECEIVED for record in records)
    stamps = [record.time for record in records]
    assert stamps == sorted(stamps) and abs(stamps[0] - time.time()) < 60


def test_a_capture_of_telk_dump_and_its_copies_by_editcap_and_tshark_read_back_alike(dumped, tmp_path):
    log, capture, _, expected = dumped
    logged = list(telk.io.read_log(log))
    captured = list(telk.io.read_capture(capture))
    assert kinds(captured) == expected
    assert [round(record.time, 6) for record in captured] == [round(record.time, 6) for record in logged]
    if shutil.which("editcap") is None or shutil.which("tshark") is None:
        pytest.skip("editcap and tshark (Wireshark) are not installed")
    copies = {"editcap": tmp_path / "editcap.pcapng", "tshark": tmp_path / "tshark.pcapng",
              "pcap": tmp_path / "editcap.pcap"}
    for command in (["editcap", capture, copies["editcap"]], ["tshark", "-r", capture, "-w", copies["tshark"]],
                    ["editcap", "-F", "pcap", capture, copies["pcap"]]):
        subprocess.run(command, check=True, capture_output=True, timeout=60)
    for name, copy in copies.items():
        records = list(telk.io.read_capture(copy))
        # A pcap keeps no comment: the bytes give the reason.
        assert kinds(records) == expected, name
        assert [round(record.time, 6) for record in records] == [round(record.time, 6) for record in captured]


def test_directions_of_a_capture_come_from_its_flags(tmp_path):
    capture = tmp_path / "line.pcapng"
    # telk-dump only listens; a capture with a sent frame is built here in
    # the layout of docs/wireshark.md instead.
    with open(capture, "wb") as out:
        out.write(pcapng([(oracle.frame(NODE, CONSOLE, b"\x80\x00\x00\x00\x00"), 2, None),
                          (oracle.frame(CONSOLE, NODE, b"\x80\x00\x00\x00\x00", ack=0), 1, None),
                          (b"\x00\x00", 1, "rejected: bytes outside a frame")]))
    records = list(telk.io.read_capture(capture))
    assert [record.direction for record in records] == [telk.Direction.SENT, telk.Direction.RECEIVED,
                                                       telk.Direction.RECEIVED]
    assert [record.time for record in records] == [1.5, 2.5, 3.5]
    assert isinstance(records[2], telk.io.Rejected) and records[2].reason == "outside-frame"


def pcapng(packets) -> bytes:
    """A little-endian pcapng file: one interface of link type 147 with
    microsecond stamps, one enhanced packet per (bytes, flags, comment),
    the n-th at n + 1.5 seconds."""
    import struct

    def block(kind, body):
        body += b"\x00" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    def option(code, value):
        return struct.pack("<HH", code, len(value)) + value + b"\x00" * (-len(value) % 4)

    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", 147, 0, 65535) + option(9, b"\x06") + option(0, b""))
    for index, (data, flags, comment) in enumerate(packets):
        stamp = int((index + 1.5) * 1e6)
        options = option(2, struct.pack("<I", flags)) + (option(1, comment.encode()) if comment else b"")
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(data), len(data))
                     + data + b"\x00" * (-len(data) % 4) + options + option(0, b""))
    return out


def test_a_log_written_here_is_replayed_byte_for_byte_by_telk_replay(far_end, tmp_path):
    stream, expected = stream_with_every_kind()
    records = list(telk.io.read_log(io.StringIO(
        "".join(f"({n}.000000) {tag} {raw.hex()}\n" for n, (tag, raw) in enumerate(expected)))))
    records.append(packet(data=b"\x80\x00\x00\x00\x00", time=9.0))  # no raw: its encoding goes out
    log = tmp_path / "written.log"
    assert telk.io.write_log(log, [replace_time(record, n * 0.01) for n, record in enumerate(records)]) == 6
    assert log.read_text().startswith("# telk-dump log, format 1")
    replay = subprocess.run([PROGRAMS / "telk-replay", "--device", far_end.path, log], capture_output=True,
                            text=True, timeout=30)
    assert replay.returncode == 0, replay.stderr
    assert far_end.read_all() == stream + oracle.frame(CONSOLE, NODE, b"\x80\x00\x00\x00\x00", ack=0)


def replace_time(record, when):
    import dataclasses
    return dataclasses.replace(record, time=when)


@pytest.mark.parametrize("text, number, reason", [
    ("(1.000000) frame 0001\n", 1, "no valid frame"),
    ("# c\n(1.0) outside-frame 00\n(x) frame 00\n", 3, '"\\(x\\)" is not a time stamp'),
    ("(1.0) frames 00\n", 1, 'unknown tag "frames"'),
    ("(1.0) frame 000\n", 1, "odd number of hex digits"),
    ("(1.0) frame 0\x01\n", 1, "control character \\(0x01\\) in column 14"),
    ("(1.0) bad-check 00\n(+0.5) bad-check 00\n", 2, "delta time stamp in a log whose line 1 has a seconds one"),
    (f"(1.0) bad-check {'00' * 1043}\n", 1, "more than 1042 bytes"),
])
def test_a_malformed_log_line_is_named_with_its_number(text, number, reason):
    source = io.StringIO(text)
    source.name = "bus.log"
    with pytest.raises(telk.io.LogError, match=f"^bus.log:{number}: .*{reason}"):
        list(telk.io.read_log(source))


def test_stamps_of_every_kind_and_a_last_line_cut_short():
    frame = oracle.frame(CONSOLE, NODE, b"", ack=0).hex()
    deltas = f"(+0.000000) frame {frame}\r\n(+0.250000) outside-frame 00\n(+1.5) frame {frame}\n(+0.1) frame 00"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = list(telk.io.read_log(io.StringIO(deltas)))
    assert [record.time for record in records] == [0.0, 0.25, 1.75]
    assert "the last line was cut short" in str(caught[0].message)
    dated = list(telk.io.read_log(io.StringIO(f"(2024-03-01 12:30:05.5) frame {frame}")))
    assert dated[0].time == time.mktime((2024, 3, 1, 12, 30, 5, 0, 0, -1)) + 0.5


@pytest.mark.parametrize("content, message", [
    (b"", "no pcapng or pcap"),
    (b"# telk-dump log\n", "no pcapng or pcap"),
    (pcapng([(b"\x00\x01\x00", 1, None)])[:-6], "cut short"),
])
def test_a_file_that_is_no_capture_is_refused(tmp_path, content, message):
    path = tmp_path / "file"
    path.write_bytes(content)
    with pytest.raises(telk.io.CaptureError, match=message):
        list(telk.io.read_capture(path))
