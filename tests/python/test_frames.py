"""Frames on the line against an independent oracle: the worked examples of
docs/line-protocol.md and frames built by the test's own encoder and CRC."""
from __future__ import annotations

import threading

import pytest

import oracle
import telk

CONSOLE, NODE = 1, 4


def test_the_oracle_gives_the_documented_check_and_frame():
    assert oracle.crc16(b"123456789") == 0x29B1
    assert oracle.frame(NODE, CONSOLE, bytes([128, 0, 0, 0, 0])) == bytes.fromhex(
        "00 02 04 02 01 02 05 05 04 01 01 80 01 01 01 03 B6 45 00")


def test_default_command_goes_out_as_the_documented_frame(far_end):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        line.send(NODE, 1, bytes([128, 0, 0, 0, 0]))
        assert far_end.read_frame() == bytes.fromhex("00 02 04 02 01 02 05 05 04 01 01 80 01 01 01 03 B6 45 00")


# Zeros and 0xFF in the data, runs at the stuffing limits, no data, the
# longest packet, the broadcast address, a data packet, ACK 0.
SENT = [
    pytest.param(NODE, 1, bytes([16, 0, 0, 0, 0]), 1, id="row-read"),
    pytest.param(NODE, 0, bytes([42, 0, 0, 0, 0]), 1, id="data-packet"),
    pytest.param(0xFFFF, 1, bytes([255, 0, 0, 0, 0]), 0, id="broadcast-no-answer-wanted"),
    pytest.param(0x1234, 7, b"", 1, id="no-data"),
    pytest.param(9, 1, bytes(range(1, 246)), 1, id="run-of-254"),
    pytest.param(9, 1, bytes(range(1, 247)), 1, id="run-of-255"),
    pytest.param(9, 1, bytes([0] * 300), 1, id="zeros"),
    pytest.param(65534, 1, bytes([0xFF] * 512), 3, id="longest"),
]


@pytest.mark.parametrize("dad, cmd, data, ack", SENT)
def test_sent_frames_match_the_oracle(far_end, dad, cmd, data, ack):
    with telk.Line(far_end.path, address=0x0102) as line:
        line.send(dad, cmd, data, ack=ack)
        assert far_end.read_frame() == oracle.frame(dad, 0x0102, data, ack, cmd)


def test_received_frames_become_packets_and_bad_ones_are_rejected(far_end):
    corrupt = bytearray(oracle.frame(CONSOLE, NODE, bytes([17, 1, 2, 3, 4]), ack=0))
    corrupt[-2] ^= 0x01
    stream = (oracle.frame(CONSOLE, NODE, bytes([16, 9, 8, 7, 6]), ack=0)
              + bytes(corrupt)
              + oracle.frame(77, NODE, b"", ack=2, cmd=0)
              + oracle.frame(CONSOLE, NODE, bytes(512), ack=0, edm=0))
    with telk.Line(far_end.path, address=CONSOLE, timeout=0.5) as line:
        far_end.write(stream)
        packets = list(line.packets())
        assert [(p.sad, p.dad, p.ndb, p.edm, p.ack, p.cmd, p.data) for p in packets] == [
            (NODE, CONSOLE, 5, 4, 0, 1, bytes([16, 9, 8, 7, 6])),
            (NODE, 77, 0, 4, 2, 0, b""),
            (NODE, CONSOLE, 512, 0, 0, 1, bytes(512)),
        ]
        statistics = line.statistics
        assert (statistics.rejected_packets, statistics.received_packets, statistics.total_packets) == (1, 2, 3)
        assert statistics.rejected_bytes == len(corrupt)
        assert statistics.total_bytes == len(stream)


def answer_once(far_end, answer: bytes):
    """Plays a node that answers the first frame it reads with answer."""
    def serve():
        far_end.read_frame()
        far_end.write(answer)
    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread


def test_documented_row_answer_gives_its_registers_and_the_documented_statistics(far_end):
    # docs/line-protocol.md: node 4's answer to a read of row 0, registers 1 2 3 4.
    content = bytes.fromhex("01 00 04 00 05 00 04 00 01 10 01 02 03 04")
    answer = oracle.stuff(content + oracle.crc16(content).to_bytes(2, "little"))
    assert len(answer) == 19
    with telk.Line(far_end.path, address=CONSOLE) as line:
        server = answer_once(far_end, answer)
        assert line.read_row(NODE, 0) == bytes([1, 2, 3, 4])
        server.join()
        s = line.statistics
        # The documented exchange: 19 bytes out, 19 back.
        assert (s.transmitted_packets, s.received_packets, s.total_packets, s.rejected_packets) == (1, 1, 2, 0)
        assert (s.received_bytes, s.rejected_bytes, s.total_bytes) == (19, 0, 38)
        assert s.unshown_count == 0


@pytest.mark.parametrize("answer, expected", [
    pytest.param(oracle.frame(CONSOLE, NODE, bytes([146, 7, 0, 255, 42]), ack=0), None, id="positive"),
    pytest.param(oracle.frame(CONSOLE, NODE, bytes([146, 7, 0, 255, 42]), ack=2), telk.Nak, id="nak"),
    pytest.param(oracle.frame(CONSOLE, 5, bytes([146, 7, 0, 255, 42]), ack=0), telk.NoAnswer, id="other-node"),
    pytest.param(oracle.frame(CONSOLE, NODE, bytes([145, 7, 0, 255, 42]), ack=0), telk.NoAnswer, id="other-row"),
    pytest.param(oracle.frame(CONSOLE, NODE, bytes([146, 7, 0, 255, 42]), ack=1), telk.NoAnswer, id="a-request"),
    pytest.param(oracle.frame(9, NODE, bytes([146, 7, 0, 255, 42]), ack=0), telk.NoAnswer, id="for-another"),
])
def test_only_the_answer_from_the_node_to_the_request_counts(far_end, answer, expected):
    with telk.Line(far_end.path, address=CONSOLE, timeout=0.4) as line:
        server = answer_once(far_end, answer)
        if expected is None:
            line.write_row(NODE, 2, [7, 0, 255, 42])
        else:
            with pytest.raises(expected) as raised:
                line.write_row(NODE, 2, [7, 0, 255, 42])
            if expected is telk.Nak:
                assert raised.value.packet.ack == 2 and raised.value.packet.data == bytes([146, 7, 0, 255, 42])
        server.join()


@pytest.mark.parametrize("data", [bytes([16, 1]), bytes([16, 1, 2, 3])], ids=["two-bytes", "one-byte-short"])
def test_a_short_row_answer_is_a_bad_answer(far_end, data):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        server = answer_once(far_end, oracle.frame(CONSOLE, NODE, data, ack=0))
        with pytest.raises(telk.BadAnswer, match=f"row 0 with {len(data)} data bytes, not 5") as refused:
            line.read_row(NODE, 0)
        assert refused.value.packet.data == data
        server.join()
