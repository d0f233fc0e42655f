"""The shared line, telk-bus, through telk.Bus and the telk_bus fixture:
answers from the node asked, broadcasts carried out by every node, a
collision seen by a watcher, nothing lost at full speed, the pacing by the
bus's own capture, a firmware child killed, every signal's clean end, and
the line's own echo and faults.
Expected frames come from oracle.py; the capture is read by hand here,
apart from the writer."""
from __future__ import annotations

import glob
import os
import select
import shutil
import signal
import struct
import subprocess
import time

import pytest
import serial

import telk
from telk.node import programs_folder

import oracle

CONSOLE = 1
SCAN_START = 255
SCAN_STOP = 254
# 10 bits at 9600 bit/s.
BYTE_SECONDS = 10 / 9600


def program(name):
    return os.path.join(programs_folder(), name)


def lock_files_of(pid):
    """The lock files that would name the devices the process holds open."""
    held = set()
    for descriptor in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            target = os.readlink(descriptor)
        except OSError:
            continue
        if target.startswith("/dev/"):
            held.add("/run/lock/LCK.." + target[len("/dev/"):].replace("/", "_"))
    return held


def _lock_holder(lock):
    """The process a lock file names, None when there is none."""
    try:
        with open(lock) as text:
            return int(text.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def _avr_available():
    return os.access(program("telk-avr"), os.X_OK) and os.path.exists(program("telk-firmware.elf"))


# The same tests on simulated nodes and on the firmware under simulation,
# through the telk_bus fixture's mark.
ON_THREE_NODES = pytest.mark.parametrize("kind", [
    pytest.param("simulated", marks=pytest.mark.telk_bus(nodes=[4, 5, 6], endpoints=2)),
    pytest.param("firmware", marks=[pytest.mark.telk_bus(nodes=[], avr=[4, 5, 6], endpoints=2),
                                    pytest.mark.skipif(not _avr_available(),
                                                       reason="telk-avr and its firmware are not built")]),
])


@ON_THREE_NODES
def test_each_register_read_is_answered_by_the_node_asked(telk_bus, kind):
    with telk.Line(telk_bus.endpoint(0), address=CONSOLE, timeout=3.0) as line:
        for address in (4, 5, 6):
            line.write_row(address, 2, bytes([address, 0, 255, 40 + address]))
        for address in (4, 5, 6):
            answer = line.request(address, 1, bytes([16 + 2, 0, 0, 0, 0]))
            assert answer.sad == address
            assert answer.data[1:5] == bytes([address, 0, 255, 40 + address])
    # A tool on an endpoint is on the same line.
    for address in (4, 5, 6):
        sent = subprocess.run([program("telk-send"), "--device", telk_bus.endpoint(1), "--read-row", "2",
                               str(address)], capture_output=True, text=True, timeout=20)
        assert sent.returncode == 0, sent.stderr
        assert sent.stdout.split() == [str(address), "0", "255", str(40 + address)]


@ON_THREE_NODES
def test_a_broadcast_row_write_changes_every_node_and_gets_no_answer(telk_bus, kind):
    with telk.Line(telk_bus.endpoint(0), address=CONSOLE, timeout=1.0) as line:
        line.send(telk.BROADCAST, 1, bytes([144 + 1, 9, 8, 7, 6]))
        assert [packet for packet in line.packets(timeout=0.5) if packet.sad != CONSOLE] == []
        for address in (4, 5, 6):
            assert line.read_row(address, 1) == bytes([9, 8, 7, 6])


@pytest.mark.telk_bus(nodes=[5, 6], endpoints=2)
def test_two_nodes_scanning_at_once_collide_and_the_watcher_sees_only_rejected_chunks(telk_bus):
    dump = subprocess.Popen([program("telk-dump"), "--device", telk_bus.endpoint(1)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.3)
        with open(telk_bus.endpoint(0), "r+b", buffering=0) as desk:
            # One broadcast starts both scans in the same instant.
            desk.write(oracle.frame(telk.BROADCAST, CONSOLE, bytes([SCAN_START]), ack=0))
            time.sleep(1.0)
            # The stop may itself collide with a scan: send it until the nodes fall silent.
            for _ in range(20):
                desk.write(oracle.frame(telk.BROADCAST, CONSOLE, bytes([SCAN_STOP]), ack=0))
                before = telk_bus.stats()
                time.sleep(0.3)
                after = telk_bus.stats()
                if after["node 5"]["sent"] == before["node 5"]["sent"]:
                    break
        time.sleep(0.2)
    finally:
        dump.send_signal(signal.SIGINT)
        output, errors = dump.communicate(timeout=10)
    figures = telk_bus.stats()
    collisions = figures["line"]["collisions"]
    assert collisions >= 5
    assert figures["node 5"]["collided-frames"] == collisions
    assert figures["node 6"]["collided-frames"] == collisions
    lines = output.splitlines()
    rejected = [line for line in lines if "REJECTED" in line]
    from_nodes = [line for line in lines if "SAD 5 " in line or "SAD 6 " in line]
    assert from_nodes == [], "a collided scan reached the watcher whole"
    assert len(rejected) >= collisions, errors


@pytest.mark.telk_bus(nodes=[4], endpoints=2)
def test_a_watcher_sees_a_request_and_its_answer_between_two_other_endpoints(telk_bus):
    dump = subprocess.Popen([program("telk-dump"), "--device", telk_bus.endpoint(1)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.3)
        with telk.Line(telk_bus.endpoint(0), address=CONSOLE, timeout=3.0) as line:
            assert line.read_row(4, 3) == bytes(4)
        time.sleep(0.3)
    finally:
        dump.send_signal(signal.SIGINT)
        output, errors = dump.communicate(timeout=10)
    assert dump.returncode == 0, errors
    frames = [line for line in output.splitlines() if "REJECTED" not in line]
    assert len(frames) == 2, output
    assert "SAD 1 " in frames[0] and "DAD 4 " in frames[0], output
    assert "SAD 4 " in frames[1] and "DAD 1 " in frames[1], output


def _open_raw(path):
    port = serial.Serial(path, timeout=0)
    port.reset_input_buffer()
    return port


@pytest.mark.telk_bus(nodes=[], endpoints=3, arguments=["--fast"])
def test_nothing_is_lost_or_reordered_between_endpoints_at_full_speed(telk_bus):
    frames = 100_000
    streams = [b"".join(oracle.frame(2, 1, struct.pack("<I", n)) for n in range(frames)),
               b"".join(oracle.frame(1, 2, struct.pack("<I", n * 3)) for n in range(frames // 10))]
    ports = [_open_raw(path) for path in telk_bus.endpoints]
    try:
        expected = {1: streams[0], 0: streams[1]}
        expected_watch = len(streams[0]) + len(streams[1])
        unsent = {0: memoryview(streams[0]), 1: memoryview(streams[1])}
        heard = {0: bytearray(), 1: bytearray(), 2: bytearray()}
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and (any(unsent.values()) or len(heard[2]) < expected_watch
                                               or len(heard[0]) < len(expected[0])
                                               or len(heard[1]) < len(expected[1])):
            writers = [ports[index] for index in (0, 1) if unsent[index]]
            readable, writable, _ = select.select(ports, writers, [], 1.0)
            for port in writable:
                index = ports.index(port)
                written = os.write(port.fileno(), unsent[index][:4096])
                unsent[index] = unsent[index][written:]
            for port in readable:
                heard[ports.index(port)] += os.read(port.fileno(), 65536)
        assert bytes(heard[1]) == expected[1]
        assert bytes(heard[0]) == expected[0]
        assert len(heard[2]) == expected_watch
        # Unpaced bytes of two senders mix at the watcher; each pair of endpoints keeps its order.
        assert [packet.data for packet in telk.decode(bytes(heard[1]))] == [struct.pack("<I", n) for n in range(frames)]
        assert telk_bus.stats()["line"]["collisions"] == 0
    finally:
        for port in ports:
            port.close()


def _capture_frames(path):
    """(seconds, comment, bytes) of each Enhanced Packet Block, read by hand."""
    data = open(path, "rb").read()
    packets = []
    at = 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if kind == 6:
            high, low, captured = struct.unpack_from("<III", data, at + 12)
            body = data[at + 28:at + 28 + captured]
            options = at + 28 + (captured + 3) // 4 * 4
            comments = []
            while options < at + length - 4:
                code, size = struct.unpack_from("<HH", data, options)
                if code == 0:
                    break
                if code == 1:
                    comments.append(data[options + 4:options + 4 + size].decode())
                options += 4 + (size + 3) // 4 * 4
            packets.append((((high << 32) | low) / 1e6, "; ".join(comments), body))
        at += length
    return packets


def test_the_bus_paces_each_byte_at_its_wire_time_by_its_own_capture(tmp_path):
    capture = tmp_path / "line.pcapng"
    frames = [oracle.frame(2, 1, bytes([n, 1, 2, 3, 4, 5])) for n in range(1, 41)]
    with telk.Bus.start(nodes=[], endpoints=2, arguments=["-w", str(capture)]) as bus:
        with open(bus.endpoint(0), "r+b", buffering=0) as desk, _open_raw(bus.endpoint(1)) as watch:
            desk.write(b"".join(frames))
            total = sum(len(frame) for frame in frames)
            heard = b""
            deadline = time.monotonic() + 20
            while len(heard) < total and time.monotonic() < deadline:
                if select.select([watch], [], [], 1.0)[0]:
                    heard += os.read(watch.fileno(), 4096)
            assert heard == b"".join(frames)
    packets = _capture_frames(capture)
    assert [body for _, _, body in packets] == frames
    assert all(comment.startswith("from ") and comment.endswith("endpoint0") for _, comment, _ in packets)
    if shutil.which("tshark"):
        shown = subprocess.run(["tshark", "-r", str(capture), "-T", "fields", "-e", "frame.comment"],
                               capture_output=True, text=True, timeout=60)
        assert shown.stdout.splitlines() == [comment for _, comment, _ in packets], shown.stderr
    # From the end of the first frame to the end of the last: every byte in between.
    wire_bytes = total - len(frames[0])
    per_byte = (packets[-1][0] - packets[0][0]) / wire_bytes
    assert abs(per_byte - BYTE_SECONDS) <= BYTE_SECONDS / 10, f"{per_byte * 1e6:.1f} us a byte"


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(word) for word in listing.read().split()]
    except FileNotFoundError:
        return []


@pytest.mark.skipif(not _avr_available(), reason="telk-avr and its firmware are not built")
def test_a_firmware_node_killed_leaves_the_rest_of_the_line_working():
    with telk.Bus.start(nodes=[4], avr=[7], endpoints=1) as bus:
        with telk.Line(bus.endpoint(0), address=CONSOLE, timeout=5.0) as line:
            line.write_row(7, 0, b"\x01\x02\x03\x04")
            assert line.read_row(7, 0) == b"\x01\x02\x03\x04"
            children = _children(bus.process.pid)
            assert len(children) == 1
            locks = [lock for lock in lock_files_of(bus.process.pid) if os.path.exists(lock)]
            assert len(locks) == 1, "the firmware's line is not locked"
            os.kill(children[0], signal.SIGKILL)
            # Its line is closed and its lock removed at once, not at the bus's end
            # (the freed device may be another program's by then, under its own lock).
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not lock_files_of(bus.process.pid).isdisjoint(locks):
                time.sleep(0.05)
            assert lock_files_of(bus.process.pid).isdisjoint(locks)
            assert [lock for lock in locks if _lock_holder(lock) == bus.process.pid] == []
            line.write_row(4, 3, b"\x0a\x0b\x0c\x0d")
            assert line.read_row(4, 3) == b"\x0a\x0b\x0c\x0d"
            with pytest.raises(telk.NoAnswer):
                line.read_row(7, 0)
        assert bus.process.poll() is None


@pytest.mark.parametrize("ending", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda ending: ending.name)
def test_every_signal_ends_the_bus_cleanly(ending, tmp_path):
    avr = [7] if _avr_available() else []
    bus = telk.Bus.start(nodes=[4, 5], avr=avr, endpoints=2, arguments=["--stats"])
    try:
        links = [os.path.join(bus._folder.name, f"endpoint{index}") for index in range(2)]
        assert all(os.path.islink(link) for link in links)
        children = _children(bus.process.pid)
        assert len(children) == len(avr)
        candidates = lock_files_of(bus.process.pid)
        assert len(avr) == 0 or any(os.path.exists(lock) for lock in candidates), "the firmware's line is not locked"
        bus.process.send_signal(ending)
        assert bus.process.wait(10) == 0
        assert not any(os.path.lexists(link) for link in links)
        assert all(not os.path.exists(f"/proc/{child}") or
                   open(f"/proc/{child}/stat").read().split()[2] == "Z" for child in children)
        assert [lock for lock in candidates if os.path.exists(lock)] == []
        bus._errors.seek(0)
        said = bus._errors.read().decode()
        assert "telk-bus: line: collisions 0" in said
        assert "telk-bus: node 5: sent 0 received 0" in said
    finally:
        bus.stop()


LINE_CASES = [
    # arguments, which of frames 1..4 the watcher decodes, extra bytes it hears, what the sender hears
    pytest.param([], [1, 2, 3, 4], 0, [], id="plain"),
    pytest.param(["--echo"], [1, 2, 3, 4], 0, [1, 2, 3, 4], id="echo"),
    pytest.param(["--drop-every", "2"], [1, 3], 0, [], id="drop-every"),
    pytest.param(["--corrupt-every", "2"], [1, 3], 0, [], id="corrupt-every"),
    pytest.param(["--noise", "3"], [1, 2, 3, 4], 12, [], id="noise"),
]


@pytest.mark.parametrize("arguments, decoded, extra, echoed", LINE_CASES)
def test_the_line_itself_echoes_and_has_faults_as_asked(arguments, decoded, extra, echoed):
    frames = [oracle.frame(2, 1, bytes([n, 7, 7])) for n in (1, 2, 3, 4)]
    with telk.Bus.start(nodes=[], endpoints=2, arguments=["--fast", *arguments]) as bus:
        with _open_raw(bus.endpoint(0)) as desk, _open_raw(bus.endpoint(1)) as watch:
            os.write(desk.fileno(), b"".join(frames))
            heard = {desk: b"", watch: b""}
            while select.select([desk, watch], [], [], 0.5)[0]:
                for port in select.select([desk, watch], [], [], 0)[0]:
                    heard[port] += os.read(port.fileno(), 4096)
        figures = bus.stats()["line"]
    assert [packet.data[0] for packet in telk.decode(heard[watch])] == decoded
    kept = sum(len(frames[n - 1]) for n in (1, 2, 3, 4) if "--drop-every" not in arguments or n % 2)
    assert len(heard[watch]) == kept + extra
    assert [packet.data[0] for packet in telk.decode(heard[desk])] == echoed
    assert (figures["dropped"], figures["corrupted"], figures["noise-bytes"]) == (
        2 if "--drop-every" in arguments else 0, 2 if "--corrupt-every" in arguments else 0, extra)
