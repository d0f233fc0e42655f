"""Opening the serial line through pyserial with the console's settings
(9600 bit/s, 8N1, no handshaking, DTR and RTS off) and its refusals: a
device that is no serial line is refused with the reason before anything
is written to it. A device named as a URL (rfc2217://HOST:PORT,
socket://HOST:PORT) goes to pyserial's own handler for its scheme."""
from __future__ import annotations

import errno
import fcntl
import os
import select
import stat
import struct
import termios
import time
from typing import Optional

import serial

from ._packet import PortError

_PTY_AUX_MAJOR = 5
_MULTIPLEXER_MINOR = 2
# _IOR('T', 0x30, unsigned int), which Python's termios does not name.
_TIOCGPTN = getattr(termios, "TIOCGPTN", 0x80045430)


def refused_before_open(path: str) -> Optional[str]:
    """Why path cannot be the line, as far as can be told without opening
    it: opening the multiplexer would make a new pseudo-terminal."""
    try:
        info = os.stat(path)
    except OSError:
        return None  # the open says why
    if not os.access(path, os.R_OK | os.W_OK):
        return None
    not_serial = f"Cannot use {path}: it is not a serial device"
    if not stat.S_ISCHR(info.st_mode):
        return not_serial
    major, minor = os.major(info.st_rdev), os.minor(info.st_rdev)
    # The kernel files every terminal under the tty class; the far ends of
    # pseudo-terminals are not listed at all.
    device_class = f"/sys/dev/char/{major}:{minor}/subsystem"
    if os.path.lexists(device_class) and os.path.basename(os.path.realpath(device_class)) != "tty":
        return not_serial
    if (major, minor) == (_PTY_AUX_MAJOR, _MULTIPLEXER_MINOR):
        return (f"Cannot use {path}: it is the pseudo-terminal multiplexer, not a line; "
                f"use the far end of a pseudo-terminal (/dev/pts/N)")
    return None


def refused_after_open(path: str, descriptor: int) -> Optional[str]:
    if not os.isatty(descriptor):
        return f"Cannot use {path}: it is not a serial line"
    # Only the near end of a pseudo-terminal answers this.
    try:
        fcntl.ioctl(descriptor, _TIOCGPTN, struct.pack("I", 0))
    except OSError:
        return None
    return f"Cannot use {path}: it is the near end of a pseudo-terminal, not a line"


def open_failure(path: str, error: serial.SerialException) -> str:
    head = f"Cannot open {path}: "
    number = getattr(error, "errno", None)
    if number in (errno.EACCES, errno.EPERM) and not os.access(path, os.R_OK | os.W_OK):
        return head + ("permission denied. Add your user to the dialout group "
                       "(sudo usermod -aG dialout $USER) and log in again.")
    if number in (errno.EACCES, errno.EPERM, errno.EBUSY, errno.EAGAIN):
        return head + f"the device is busy or locked by another program ({os.strerror(number)})"
    if number is not None:
        return head + os.strerror(number)
    return head + str(error)


def names_url(device: str) -> bool:
    return "://" in device


def _with_handler_options(url: str) -> str:
    """Servers in front of a pseudo-terminal, ser2net among them, never
    answer DTR and RTS; pyserial's rfc2217:// handler would give up on the
    line waiting for them, so, as the console does, their answers are not
    waited for."""
    if not url.lower().startswith("rfc2217://") or "ign_set_control" in url:
        return url
    return url + ("&" if "?" in url else "?") + "ign_set_control"


def _as_given(error: BaseException, handler_url: str, url: str) -> str:
    """pyserial's reason with the device as the user named it: without the
    head that repeats the URL, and without the options added here."""
    reason = str(error)
    head = f"Could not open port {handler_url}: "
    if reason.startswith(head):
        reason = reason[len(head):]
    return reason.replace(handler_url, url)


def _set_line_settings(port: serial.SerialBase) -> None:
    """The console's line: 9600 bit/s, 8 data bits, no parity, 1 stop bit,
    no flow control."""
    port.baudrate = 9600
    port.bytesize = serial.EIGHTBITS
    port.parity = serial.PARITY_NONE
    port.stopbits = serial.STOPBITS_ONE
    port.xonxoff = False
    port.rtscts = False
    port.dsrdtr = False


def open_url(url: str) -> serial.Serial:
    """A line shared on the network, through pyserial's handler for the
    scheme; for rfc2217:// the handler sends the settings to the server."""
    handler_url = _with_handler_options(url)
    try:
        port = serial.serial_for_url(handler_url, do_not_open=True)
    except (ValueError, serial.SerialException) as error:
        raise PortError(f"Cannot use {url}: {_as_given(error, handler_url, url)}", url) from error
    _set_line_settings(port)
    port.timeout = 0
    # The rfc2217:// handler has no write timeout; TCP's own buffers stand
    # in for the device's queue.
    port.write_timeout = None
    port.dtr = False
    port.rts = False
    try:
        port.open()
    except (OSError, ValueError, serial.SerialException) as error:
        raise PortError(f"Cannot open {url}: {_as_given(error, handler_url, url)}", url) from error
    return port


def wait_readable(port: serial.Serial, wait: Optional[float]) -> bool:
    """Whether bytes are waiting, after up to wait seconds (None: no
    limit). The rfc2217:// handler reads on a thread of its own and has no
    descriptor to wait on; it is asked every few milliseconds instead, since
    changing its timeout would send every setting to the server again."""
    try:
        descriptor = port.fileno()
    except (AttributeError, OSError, ValueError):
        descriptor = None
    if descriptor is not None:
        return bool(select.select([descriptor], [], [], wait)[0])
    deadline = None if wait is None else time.monotonic() + wait
    while port.in_waiting == 0:
        if deadline is not None and time.monotonic() >= deadline:
            return False
        time.sleep(0.002)
    return True


def open_line(path: str, write_timeout: float) -> serial.Serial:
    """The opened line, or PortError with the reason."""
    if names_url(path):
        return open_url(path)
    refusal = refused_before_open(path)
    if refusal:
        raise PortError(refusal, path)
    port = serial.Serial()
    port.port = path
    _set_line_settings(port)
    # Reads never wait inside pyserial; the line waits in select(), so
    # that a timeout change costs no terminal reconfiguration.
    port.timeout = 0
    port.write_timeout = write_timeout
    # Another program (or Line) on the same device would share its bytes.
    port.exclusive = True
    # Set before opening, so that pyserial lowers both lines right after
    # the open, which raises them (a board with auto-reset restarts there).
    port.dtr = False
    port.rts = False
    try:
        port.open()
    except serial.SerialException as error:
        raise PortError(open_failure(path, error), path) from error
    refusal = refused_after_open(path, port.fileno())
    if refusal:
        port.close()
        raise PortError(refusal, path)
    # Answers sent to a program that has gone are not this one's. pyserial's
    # open empties the device too, as a detail of its own; this says so.
    port.reset_input_buffer()
    try:
        lower_modem_lines(port.fileno())
    except OSError as error:
        port.close()
        raise PortError(f"Cannot lower DTR and RTS of {path}: {os.strerror(error.errno)}", path) from error
    return port


def lower_modem_lines(descriptor: int) -> None:
    """Lowers DTR and RTS each on its own: pyserial gives up on RTS when
    the device refuses DTR. A pseudo-terminal has no modem lines, and its
    refusal is no failure."""
    for line in (termios.TIOCM_DTR, termios.TIOCM_RTS):
        try:
            fcntl.ioctl(descriptor, termios.TIOCMBIC, struct.pack("I", line))
        except OSError as error:
            if error.errno not in (errno.EINVAL, errno.ENOTTY):
                raise


def hung_up(port: serial.Serial) -> bool:
    """Whether the far end has gone (a pseudo-terminal's master closed, an
    adapter pulled), rather than a single failed call."""
    try:
        poller = select.poll()
        poller.register(port.fileno(), select.POLLIN)
        return any(events & (select.POLLHUP | select.POLLERR | select.POLLNVAL) for _, events in poller.poll(0))
    except (OSError, ValueError):
        return True
