"""Several Lines in one process, each on a station of its own: a console
and a node on the two ends of one line, a decode beside an open Line, and
the telk_line_pair fixture."""
from __future__ import annotations

import threading

import oracle
import telk


def _answer_one_request(node: telk.Line, errors: list) -> None:
    """The node's side, on a thread of its own: answers the first request
    to it as a node does, its first data byte repeated and 42 after it."""
    try:
        for packet in node.packets(timeout=5.0):
            if packet.dad == node.address and packet.ack == telk.line.ACK_REQUESTED:
                node.send(packet.sad, packet.cmd, bytes([packet.data[0], 42]), ack=telk.line.ACK_POSITIVE)
                return
        errors.append("no request reached the node")
    except Exception as error:  # handed to the test's thread, which fails on it
        errors.append(error)


def test_console_and_node_lines_on_the_two_ends_of_a_pair_talk_in_one_process(telk_line_pair):
    console, node = telk_line_pair
    assert (console.address, node.address) == (1, 4)
    errors: list = []
    answering = threading.Thread(target=_answer_one_request, args=(node, errors))
    answering.start()
    try:
        answer = console.request(4, 1, [128, 0, 0, 0, 0], timeout=5.0)
    finally:
        answering.join()
    assert errors == []
    assert (answer.sad, answer.dad, answer.ack, answer.data) == (4, 1, 0, bytes([128, 42]))

    # Each side counts its own traffic: one sent, one received.
    for line in (console, node):
        s = line.statistics
        assert (s.transmitted_packets, s.received_packets, s.rejected_packets) == (1, 1, 0)
    # The node's station heard the request as the console's encoder wrote it.
    assert node.statistics.received_bytes == len(oracle.frame(4, 1, bytes([128, 0, 0, 0, 0])))


def test_a_line_hears_only_its_own_end_of_the_pair(telk_line_pair):
    console, node = telk_line_pair
    console.send(4, 1, [7])
    seen_by_node = list(node.packets(timeout=1.0))
    assert [(p.sad, p.dad, p.data) for p in seen_by_node] == [(1, 4, bytes([7]))]
    # The console sees its own frame (the monitor copy) and nothing the
    # node's station took in.
    assert [(p.sad, p.data) for p in console.packets(timeout=0.3)] == [(1, bytes([7]))]


def test_decode_beside_an_open_line_leaves_its_half_frame_alone(far_end):
    frame = oracle.frame(1, 4, bytes([3]), ack=0)
    with telk.Line(far_end.path, address=1, timeout=1.0) as line, telk.Line.demo() as other:
        far_end.write(frame[:6])
        line._pump(0.3)
        assert [p.data for p in telk.decode(oracle.frame(1, 4, bytes([9]), ack=0))] == [bytes([9])]
        assert other.read_row(4, 0) == bytes(4)
        far_end.write(frame[6:])
        assert [(p.sad, p.data) for p in line.packets()] == [(4, bytes([3]))]
        assert line.statistics.rejected_packets == 0
