"""The line's settings, the refusals of what is no serial line, a port that
goes away, and a new Line that starts clean."""
from __future__ import annotations

import fcntl
import os
import struct
import termios

import pytest

import oracle
import telk


def test_line_settings_are_the_consoles(far_end):
    with telk.Line(far_end.path):
        descriptor = os.open(far_end.path, os.O_RDWR | os.O_NOCTTY)
        try:
            iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(descriptor)
        finally:
            os.close(descriptor)
    assert (ispeed, ospeed) == (termios.B9600, termios.B9600)
    assert cflag & termios.CSIZE == termios.CS8
    assert not cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS)
    assert cflag & termios.CLOCAL and cflag & termios.CREAD
    assert not iflag & (termios.IXON | termios.IXOFF | termios.ICRNL | termios.ISTRIP)
    assert not lflag & (termios.ICANON | termios.ECHO | termios.ISIG)
    assert not oflag & termios.OPOST


def test_dtr_and_rts_are_lowered_and_never_raised(far_end, monkeypatch):
    # A pseudo-terminal has no modem lines, so what is asked of the device
    # is what can be seen.
    asked = []
    real_ioctl = fcntl.ioctl

    def recording_ioctl(descriptor, request, argument=0, *rest):
        if request in (termios.TIOCMBIS, termios.TIOCMBIC):
            asked.append((request, struct.unpack("I", argument)[0]))
        return real_ioctl(descriptor, request, argument, *rest)

    monkeypatch.setattr(fcntl, "ioctl", recording_ioctl)
    with telk.Line(far_end.path):
        pass
    assert (termios.TIOCMBIC, termios.TIOCM_DTR) in asked
    assert (termios.TIOCMBIC, termios.TIOCM_RTS) in asked
    assert not [bits for request, bits in asked if request == termios.TIOCMBIS]


def refused_paths(tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(b"")
    return [
        (str(tmp_path / "missing"), f"Cannot open {tmp_path / 'missing'}: No such file or directory"),
        (str(plain), f"Cannot use {plain}: it is not a serial device"),
        (str(tmp_path), f"Cannot use {tmp_path}: it is not a serial device"),
        ("/dev/null", "Cannot use /dev/null: it is not a serial device"),
        ("/dev/ptmx", "Cannot use /dev/ptmx: it is the pseudo-terminal multiplexer, not a line; "
                      "use the far end of a pseudo-terminal (/dev/pts/N)"),
    ]


@pytest.mark.parametrize("case", range(5), ids=["missing", "plain-file", "folder", "dev-null", "ptmx"])
def test_what_is_no_serial_line_is_refused_with_the_reason(tmp_path, case):
    path, reason = refused_paths(tmp_path)[case]
    with pytest.raises(telk.PortError) as refused:
        telk.Line(path)
    assert str(refused.value) == reason
    assert refused.value.device == path
    with telk.Line.demo():
        pass  # the refused one held nothing


def test_a_device_in_use_by_another_line_program_is_refused(far_end):
    import serial

    other = serial.Serial(far_end.path, exclusive=True)
    try:
        with pytest.raises(telk.PortError, match="busy or locked by another program"):
            telk.Line(far_end.path)
    finally:
        other.close()


def test_a_port_that_goes_away_raises_port_error_and_frees_the_station(telk_node):
    line = telk.Line(telk_node.path, timeout=2.0)
    assert line.read_row(telk_node.address, 0) == bytes(4)
    telk_node.stop()
    with pytest.raises(telk.PortError, match=f"{telk_node.path} was disconnected"):
        line.read_row(telk_node.address, 0)
    assert not line.is_open
    with pytest.raises(telk.PortError, match="was disconnected"):
        line.send(4, 1, [128])
    with telk.Line.demo() as second:
        assert second.read_row(4, 0) == bytes(4)
    line.close()


def test_a_new_line_starts_clean_of_what_the_last_one_left(far_end):
    with telk.Line(far_end.path, address=1) as first:
        first.send(4, 1, [128])
        # Half a frame and a whole one the first line never reads.
        far_end.write(oracle.frame(1, 4, bytes([1]), ack=0) + oracle.frame(1, 4, bytes([2]), ack=0)[:6])
        first._pump(0.5)
    far_end.read_all()
    with telk.Line(far_end.path, address=1, timeout=0.3) as second:
        assert second.statistics.total_packets == 0
        far_end.write(oracle.frame(1, 4, bytes([3]), ack=0))
        assert [p.data for p in second.packets()] == [bytes([3])]
        s = second.statistics
        assert (s.received_packets, s.rejected_packets, s.rejected_bytes) == (1, 0, 0)


def test_bytes_waiting_in_the_device_before_the_open_are_not_read(far_end):
    far_end.write(oracle.frame(1, 4, bytes([1]), ack=0))
    with telk.Line(far_end.path, address=1, timeout=0.3) as line:
        far_end.write(oracle.frame(1, 4, bytes([3]), ack=0))
        assert [p.data for p in line.packets()] == [bytes([3])]
        assert line.statistics.rejected_bytes == 0
