"""Register round trips, NAKs and timeouts against both simulated nodes,
through the plugin's fixtures, and Line.demo()."""
from __future__ import annotations

import time

import pytest

import telk

NODES = ["telk_node", "telk_avr"]


@pytest.fixture(params=NODES)
def node(request):
    return request.getfixturevalue(request.param)


def test_rows_start_zero_and_keep_what_is_written(node):
    with telk.Line(node.path, timeout=3.0) as line:
        assert [line.read_row(node.address, row) for row in range(4)] == [bytes(4)] * 4
        rows = [bytes([row, 0, 255, 42 + row]) for row in range(4)]
        for row, values in enumerate(rows):
            line.write_row(node.address, row, values)
        assert [line.read_row(node.address, row) for row in range(4)] == rows


def test_unknown_command_is_a_nak_with_the_echo(node):
    with telk.Line(node.path, timeout=3.0) as line:
        with pytest.raises(telk.Nak) as refused:
            line.request(node.address, 1, bytes([77, 1, 2, 3, 4]))
        answer = refused.value.packet
        assert (answer.sad, answer.dad, answer.ack, answer.cmd, answer.data) == (
            node.address, 1, 2, 1, bytes([77, 1, 2, 3, 4]))


def test_ping_is_echoed_and_both_packets_are_seen(node):
    with telk.Line(node.path, address=9, timeout=3.0) as line:
        answer = line.request(node.address, 1, bytes([128, 5, 6, 7, 8]))
        assert (answer.ack, answer.data) == (0, bytes([128, 5, 6, 7, 8]))
        seen = [(p.sad, p.dad, p.ack) for p in line.packets(timeout=0.3)]
        assert seen == [(9, node.address, 1), (node.address, 9, 0)]
        assert abs(answer.time - time.time()) < 60


@pytest.mark.parametrize("arguments, dad", [
    pytest.param(["--drop-every", "1"], 4, id="answers-dropped"),
    pytest.param(["--corrupt-every", "1"], 4, id="answers-corrupted"),
    pytest.param([], 5, id="nobody-at-the-address"),
])
def test_no_answer_within_the_timeout(arguments, dad):
    with telk.Line.demo(timeout=0.3, arguments=arguments) as line:
        started = time.monotonic()
        with pytest.raises(telk.NoAnswer, match=f"no answer from {dad} to command 17 within 0.3 s"):
            line.read_row(dad, 1)
        assert time.monotonic() - started >= 0.3
        # A late or broken answer never stands in for the next one.
        if not arguments:
            assert line.read_row(4, 1) == bytes(4)


def test_demo_ends_its_node_with_the_line():
    line = telk.Line.demo(node_address=7)
    with line:
        assert line.node.address == 7
        line.write_row(7, 3, b"\x01\x02\x03\x04")
        assert line.read_row(7, 3) == b"\x01\x02\x03\x04"
    assert line.node.process.wait(5) == 0
    assert not line.is_open
