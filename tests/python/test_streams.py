"""A Line as a stream, as python-can's bus is one: recv(), iteration, a
Notifier, periodic sends, calls from several threads, and telk.aio on the
event loop; each packet with the bytes that travelled and its direction.
Frames come from the test's own encoder (oracle.py) over a pseudo-terminal
whose far end the test plays, or from the simulated node."""
from __future__ import annotations

import asyncio
import threading
import time

import pytest

import oracle
import telk
import telk.aio

CONSOLE, NODE = 1, 4
ROW_READ = bytes([16, 0, 0, 0, 0])


def crc_without_zeros(dad: int, sad: int, data: bytes) -> bytes:
    """data with its last byte chosen so that the CRC holds no zero byte."""
    for last in range(1, 256):
        candidate = data[:-1] + bytes([last])
        check = oracle.content(dad, sad, candidate)[-2:]
        if 0 not in check:
            return candidate
    raise AssertionError("no such byte")


def test_recv_gives_each_packet_with_its_bytes_and_direction_then_none(far_end):
    answer = oracle.frame(CONSOLE, NODE, bytes([16, 9, 8, 7, 6]), ack=0)
    with telk.Line(far_end.path, address=CONSOLE) as line:
        line.send(NODE, 1, ROW_READ)
        sent_frame = far_end.read_frame()
        far_end.write(answer)
        sent = line.recv(1.0)
        received = line.recv(1.0)
        assert line.recv(0.2) is None
        assert line.recv(0) is None
        # A frame that arrives in two reads keeps all its bytes.
        far_end.write(answer[:7])
        assert line.recv(0.3) is None
        far_end.write(answer[7:])
        split = line.recv(1.0)
    assert split.raw == answer
    assert (sent.sad, sent.dad, sent.data, sent.direction) == (CONSOLE, NODE, ROW_READ, telk.Direction.SENT)
    assert sent.raw == sent_frame == oracle.frame(NODE, CONSOLE, ROW_READ)
    assert (received.sad, received.data, received.direction) == (NODE, bytes([16, 9, 8, 7, 6]),
                                                                 telk.Direction.RECEIVED)
    assert received.raw == answer


def test_raw_is_what_travelled_even_where_another_stuffing_means_the_same(far_end):
    # Content ending in a run of exactly 254 non-zero bytes: the encoder
    # closes it with a code 01 for the empty run after it, the decoder
    # takes the frame without that byte too.
    data = crc_without_zeros(0x0101, 0x0202, bytes(range(1, 250)))
    canonical = oracle.frame(0x0101, 0x0202, data)
    assert canonical[-2:] == b"\x01\x00"
    shortened = canonical[:-2] + b"\x00"
    with telk.Line(far_end.path, address=0x0101, timeout=0.5) as line:
        far_end.write(shortened + canonical)
        first, second = list(line.packets())
    assert first == second
    assert (first.raw, second.raw) == (shortened, canonical)
    assert first.encode() == canonical


def test_iterating_ends_when_another_thread_closes_the_line(far_end):
    frames = [oracle.frame(CONSOLE, NODE, bytes([n]), ack=0) for n in range(3)]
    with telk.Line(far_end.path, address=CONSOLE) as line:
        far_end.write(b"".join(frames))
        seen = []
        for packet in line:
            seen.append(packet.raw)
            if len(seen) == 3:
                threading.Timer(0.2, line.close).start()
        with pytest.raises(telk.PortError, match="closed"):
            line.recv(0)
    assert seen == frames


def test_a_line_that_goes_away_ends_iteration_with_port_error(far_end):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        threading.Timer(0.2, far_end.close).start()
        with pytest.raises(telk.PortError, match="disconnected"):
            for _ in line:
                pass


def test_notifier_hands_every_packet_to_every_listener_until_stopped(far_end):
    frames = [oracle.frame(CONSOLE, NODE, bytes([n, 0, 1]), ack=0) for n in range(20)]
    with telk.Line(far_end.path, address=CONSOLE) as line:
        first, second = [], []
        notifier = line.listen(first.append)
        notifier.add_listener(lambda packet: second.append(packet.raw))
        for frame in frames:
            far_end.write(frame)
        deadline = time.monotonic() + 5
        while len(second) < len(frames) and time.monotonic() < deadline:
            time.sleep(0.01)
        notifier.stop()
        assert not notifier.running
        far_end.write(frames[0])
        time.sleep(0.2)
        assert line.recv(1.0).raw == frames[0]
    assert [packet.raw for packet in first] == frames
    assert second == frames


def test_a_listener_that_raises_stops_the_notifier_and_stop_raises_it(far_end):
    def refuse(packet):
        raise KeyError(packet.sad)

    with telk.Line(far_end.path, address=CONSOLE) as line:
        notifier = telk.Notifier(line, [refuse])
        far_end.write(oracle.frame(CONSOLE, NODE, b"", ack=0))
        deadline = time.monotonic() + 5
        while notifier.running and time.monotonic() < deadline:
            time.sleep(0.01)
        with pytest.raises(KeyError):
            notifier.stop()
        notifier.stop()


def test_a_notifier_ends_quietly_when_the_line_is_closed(far_end):
    line = telk.Line(far_end.path, address=CONSOLE)
    notifier = line.listen(lambda packet: None)
    line.close()
    notifier._thread.join(2)
    assert not notifier.running
    notifier.stop()


def test_periodic_send_keeps_its_schedule_and_stops(far_end):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        started = time.monotonic()
        handle = line.send_periodic(NODE, 1, ROW_READ, 0.1, ack=0)
        arrivals = []
        for _ in range(5):
            assert far_end.read_frame() == oracle.frame(NODE, CONSOLE, ROW_READ, ack=0)
            arrivals.append(time.monotonic() - started)
        handle.stop()
        sent = handle.sent
        assert not handle.running
        assert far_end.read_all(0.3) == b"".join([oracle.frame(NODE, CONSOLE, ROW_READ, ack=0)] * (sent - 5))
    # Never ahead of the schedule; behind it only by the machine's load.
    assert arrivals[0] < 1.0
    assert 0.35 < arrivals[4] - arrivals[0] < 1.5


def test_periodic_send_ends_after_its_duration_and_with_the_line(far_end):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        handle = line.send_periodic(NODE, 1, ROW_READ, 0.05, duration=0.32)
        handle._thread.join(2)
        assert not handle.running
        # Due at 0, 0.05 ... 0.30 s; a send late by a period is skipped.
        assert 1 <= handle.sent <= 7
        assert far_end.read_all(0.2) == oracle.frame(NODE, CONSOLE, ROW_READ) * handle.sent
        endless = line.send_periodic(NODE, 1, ROW_READ, 0.05)
    endless._thread.join(2)
    assert not endless.running
    endless.stop()


@pytest.mark.parametrize("arguments, error, message", [
    ((NODE, 1, ROW_READ, 0), ValueError, "period must be more than 0"),
    ((NODE, 1, ROW_READ, "1"), TypeError, "period must be a number"),
    ((70000, 1, ROW_READ, 1), ValueError, "dad must be 0..65535"),
    ((NODE, 1, "row", 1), TypeError, "data must be bytes"),
])
def test_periodic_send_checks_its_arguments_before_it_starts(far_end, arguments, error, message):
    with telk.Line(far_end.path, address=CONSOLE) as line:
        with pytest.raises(error, match=message):
            line.send_periodic(*arguments)
        assert threading.active_count() == 1
    assert far_end.read_all(0.1) == b""


@pytest.mark.parametrize("timeout, error", [(-1, ValueError), ("1", TypeError), (True, TypeError)])
def test_recv_checks_its_timeout(far_end, timeout, error):
    with telk.Line(far_end.path) as line:
        with pytest.raises(error, match="timeout"):
            line.recv(timeout)


def test_requests_go_on_while_a_notifier_and_a_periodic_send_share_the_line():
    with telk.Line.demo(address=CONSOLE, timeout=2.0) as line:
        seen = []
        notifier = line.listen(seen.append)
        pinger = line.send_periodic(NODE, 1, [128, 0, 0, 0, 0], 0.02, ack=0)

        def write_and_read(row):
            for value in range(15):
                line.write_row(NODE, row, [row, value, 0, 1])
                assert line.read_row(NODE, row) == bytes([row, value, 0, 1])

        workers = [threading.Thread(target=write_and_read, args=(row,)) for row in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join(60)
        pinger.stop()
        deadline = time.monotonic() + 10
        while len(seen) < line.statistics.total_packets and time.monotonic() < deadline:
            time.sleep(0.05)
        notifier.stop()
    sent = [packet for packet in seen if packet.direction is telk.Direction.SENT]
    answers = [packet for packet in seen if packet.direction is telk.Direction.RECEIVED]
    assert len(sent) == 60 + pinger.sent
    assert sum(packet.data[0] in (16, 17, 144, 145) for packet in answers) == 60
    assert all(packet.raw == packet.encode() for packet in seen)


def test_asyncio_line_receives_iterates_listens_and_sends_periodically(far_end):
    answer = oracle.frame(CONSOLE, NODE, bytes([16, 1, 2, 3, 4]), ack=0)

    async def main():
        async with await telk.aio.Line.open(far_end.path, address=CONSOLE) as line:
            assert await line.recv(0.1) is None
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(line.recv(), 0.15)
            # A wait cancelled after its thread took the packet loses none.
            far_end.write(answer)
            taking = line.sync.recv

            def slowly(timeout):
                packet = taking(1.0)
                time.sleep(0.2)
                return packet

            line.sync.recv = slowly
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(line.recv(), 0.05)
            del line.sync.recv
            await asyncio.sleep(0.3)
            received = await line.recv(1.0)
            loop = asyncio.get_running_loop()
            assert (received.raw, received.direction) == (answer, telk.Direction.RECEIVED)

            heard = []
            listener = line.listen(heard.append)
            handle = line.send_periodic(NODE, 1, ROW_READ, 0.05, duration=0.22)
            await handle.wait()
            deadline = loop.time() + 10
            while len(heard) < handle.sent and loop.time() < deadline:
                await asyncio.sleep(0.05)
            listener.cancel()
            assert 1 <= handle.sent <= 5
            assert [packet.raw for packet in heard] == [oracle.frame(NODE, CONSOLE, ROW_READ)] * handle.sent
            far_end.write(answer * 2)
            collected = []
            async for packet in line:
                collected.append(packet)
                if len(collected) == 2:
                    await line.close()
            assert [packet.raw for packet in collected] == [answer, answer]

    asyncio.run(asyncio.wait_for(main(), 30))
