"""Bad arguments are refused with the field named, before anything is sent."""
from __future__ import annotations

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
