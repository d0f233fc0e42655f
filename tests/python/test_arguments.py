"""Bad arguments are refused with the field named, before anything is sent,
allocated or started."""
from __future__ import annotations

import collections.abc

import pytest

import telk

BAD = [
    ("dad 70000", lambda line: line.send(70000, 1), ValueError, "dad must be 0..65535, not 70000"),
    ("dad -1", lambda line: line.send(-1, 1), ValueError, "dad must be 0..65535, not -1"),
    ("cmd 256", lambda line: line.send(4, 256), ValueError, "cmd must be 0..255, not 256"),
    ("ack 256", lambda line: line.send(4, 1, ack=256), ValueError, "ack must be 0..255, not 256"),
    ("byte 256", lambda line: line.send(4, 1, [16, 256]), ValueError, r"data\[1\] must be 0..255, not 256"),
    ("byte -1", lambda line: line.request(4, 1, [-1]), ValueError, r"data\[0\] must be 0..255, not -1"),
    ("513 bytes", lambda line: line.send(4, 1, bytes(513)), ValueError, "data holds 513 bytes, at most 512 fit"),
    ("text data", lambda line: line.send(4, 1, "abc"), TypeError, "data must be bytes"),
    ("text dad", lambda line: line.send("4", 1), TypeError, "dad must be an integer, not str"),
    ("row 4", lambda line: line.read_row(4, 4), ValueError, "row must be 0..3, not 4"),
    ("row -1", lambda line: line.write_row(4, -1, bytes(4)), ValueError, "row must be 0..3, not -1"),
    ("3 values", lambda line: line.write_row(4, 0, b"\x01\x02\x03"), ValueError, "values must hold 4 bytes, not 3"),
    ("value 256", lambda line: line.write_row(4, 0, [1, 2, 256, 4]), ValueError,
     r"values\[2\] must be 0..255, not 256"),
    ("broadcast request", lambda line: line.request(65535, 1, [16]), ValueError, "broadcast"),
    ("timeout 0", lambda line: line.request(4, 1, [16], timeout=0), ValueError,
     "timeout must be more than 0 seconds"),
    ("packets timeout", lambda line: next(line.packets(timeout=-1)), ValueError,
     "timeout must be more than 0 seconds"),
]


@pytest.mark.parametrize("call, error, message", [pytest.param(*case[1:], id=case[0]) for case in BAD])
def test_refused_with_the_field_named_and_nothing_sent(far_end, call, error, message):
    with telk.Line(far_end.path) as line:
        with pytest.raises(error, match=message):
            call(line)
        assert line.statistics.transmitted_packets == 0
        assert far_end.read_all(quiet=0.05) == b""


class Oversized(collections.abc.Sequence):
    """Claims more items than any call takes and fails when walked, so that
    only a size checked first refuses it in time."""

    def __len__(self) -> int:
        return 10 ** 12

    def __getitem__(self, index):
        raise AssertionError("walked before its size was checked")


# (call, bad argument) -> the exception and the argument its message names.
# Each is made while a Line holds the station: arguments are checked before
# the station is claimed, and an integer stream is never taken for a size.
TYPES = [
    ("decode int", lambda line, path: telk.decode(3_000_000_000), TypeError, "stream"),
    ("decode list", lambda line, path: telk.decode([1, 2, 3]), TypeError, "stream"),
    ("decode dict", lambda line, path: telk.decode({1: 2}), TypeError, "stream"),
    ("decode str", lambda line, path: telk.decode("\x00\x02"), TypeError, "stream"),
    ("device None", lambda line, path: telk.Line(None), TypeError, "device"),
    ("device bytes", lambda line, path: telk.Line(path.encode()), TypeError, "device"),
    ("device empty", lambda line, path: telk.Line(""), ValueError, "device"),
    ("device NUL", lambda line, path: telk.Line("/dev/tty\0S0"), ValueError, "device"),
    ("address str", lambda line, path: telk.Line(path, address="1"), TypeError, "address"),
    ("timeout str", lambda line, path: telk.Line(path, timeout="1"), TypeError, "timeout"),
    ("demo address None", lambda line, path: telk.Line.demo(address=None), TypeError, "address"),
    ("demo node_address str", lambda line, path: telk.Line.demo(node_address="4"), TypeError, "node_address"),
    ("demo node_address broadcast", lambda line, path: telk.Line.demo(node_address=65535), ValueError,
     "node_address"),
    ("demo arguments str", lambda line, path: telk.Line.demo(arguments="--no-pacing"), TypeError, "arguments"),
    ("send dad None", lambda line, path: line.send(None, 1), TypeError, "dad"),
    ("send cmd float", lambda line, path: line.send(4, 1.0), TypeError, "cmd"),
    ("send ack bool", lambda line, path: line.send(4, 1, ack=True), TypeError, "ack"),
    ("send data int", lambda line, path: line.send(4, 1, 10 ** 9), TypeError, "data"),
    ("send data dict", lambda line, path: line.send(4, 1, {16: 0}), TypeError, "data"),
    ("send data set", lambda line, path: line.send(4, 1, {16}), TypeError, "data"),
    ("send data byte str", lambda line, path: line.send(4, 1, [16, "0"]), TypeError, "data[1]"),
    ("send data oversized", lambda line, path: line.send(4, 1, Oversized()), ValueError, "data"),
    ("request cmd None", lambda line, path: line.request(4, None, [16]), TypeError, "cmd"),
    ("request timeout str", lambda line, path: line.request(4, 1, [16], timeout="1"), TypeError, "timeout"),
    ("read_row dad str", lambda line, path: line.read_row("4", 0), TypeError, "dad"),
    ("read_row row float", lambda line, path: line.read_row(4, 1.5), TypeError, "row"),
    ("write_row values int", lambda line, path: line.write_row(4, 0, 1234), TypeError, "values"),
    ("write_row values oversized", lambda line, path: line.write_row(4, 0, Oversized()), ValueError, "values"),
    ("packets timeout str", lambda line, path: next(line.packets(timeout="1")), TypeError, "timeout"),
    ("node path None", lambda line, path: telk.Node(None), TypeError, "path"),
    ("node address str", lambda line, path: telk.Node(path, "4"), TypeError, "address"),
    ("start program None", lambda line, path: telk.Node.start(None), TypeError, "program"),
    ("start arguments str", lambda line, path: telk.Node.start(arguments="--no-pacing"), TypeError, "arguments"),
    ("start arguments int", lambda line, path: telk.Node.start(arguments=[5]), TypeError, "arguments[0]"),
    ("start address broadcast", lambda line, path: telk.Node.start(address=65535), ValueError, "address"),
]


@pytest.mark.parametrize("call, error, argument", [pytest.param(*case[1:], id=case[0]) for case in TYPES])
def test_a_wrong_argument_is_named_before_anything_happens(far_end, call, error, argument):
    with telk.Line(far_end.path) as line:
        with pytest.raises(error) as refused:
            call(line, far_end.path)
        assert type(refused.value) is error
        assert str(refused.value).startswith(f"{argument} "), str(refused.value)
        assert line.statistics.transmitted_packets == 0
        assert far_end.read_all(quiet=0.05) == b""


def test_bytes_like_recordings_decode_alike():
    import array

    import oracle

    frame = oracle.frame(1, 4, bytes([16, 1, 2, 3, 4]), ack=0)
    decoded = [[(p.sad, p.dad, p.data) for p in telk.decode(stream)]
               for stream in (frame, bytearray(frame), memoryview(frame), array.array("B", frame))]
    assert decoded == [[(4, 1, bytes([16, 1, 2, 3, 4]))]] * 4


@pytest.mark.parametrize("keywords, message", [
    ({"address": 65535}, "address must be 0..65534, not 65535"),
    ({"address": 70000}, "address must be 0..65534, not 70000"),
    ({"timeout": 0}, "timeout must be more than 0 seconds, not 0"),
])
def test_line_arguments_are_refused_before_the_port_is_opened(far_end, keywords, message):
    with pytest.raises(ValueError, match=message):
        telk.Line(far_end.path, **keywords)
    with telk.Line(far_end.path):
        pass  # the refused one held nothing


def test_address_above_32767_is_sent_as_unsigned(far_end):
    import oracle

    with telk.Line(far_end.path, address=40000) as line:
        line.send(4, 1, [128])
        assert far_end.read_frame() == oracle.frame(4, 40000, bytes([128]))
