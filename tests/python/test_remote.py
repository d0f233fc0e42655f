"""telk.Line on a line that Debian's ser2net shares on 127.0.0.1, in front
of the simulated node's pseudo-terminal: register round trips through both
URL forms, the settings the far end then runs at, refusals with their
reasons, and a server that goes away."""
from __future__ import annotations

import os
import shutil
import socket
import subprocess
import termios
import time

import pytest

import telk

SER2NET = shutil.which("ser2net", path="/usr/sbin:/usr/bin")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def far_end_speed(path: str) -> int:
    descriptor = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(descriptor)[4]
    finally:
        os.close(descriptor)


class Server:
    """ser2net in the foreground with a configuration of its own, at
    115200 bit/s on the device until a client sets otherwise."""

    def __init__(self, tmp_path, device: str, accepter: str) -> None:
        self.port = free_port()
        stack = f"{accepter},tcp" if accepter else "tcp"
        config = tmp_path / "ser2net.yaml"
        config.write_text("%YAML 1.1\n---\nconnection: &line\n"
                          f"  accepter: {stack},127.0.0.1,{self.port}\n"
                          f"  connector: serialdev,{device},115200n81,local\n"
                          "  options:\n    kickolduser: true\n")
        self.process = subprocess.Popen([SER2NET, "-n", "-u", "-c", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    break
            time.sleep(0.05)
        # The probe took the line for a moment; let the server drop it.
        time.sleep(0.2)

    def url(self, scheme: str) -> str:
        return f"{scheme}://127.0.0.1:{self.port}"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


pytestmark = pytest.mark.skipif(SER2NET is None, reason="ser2net is not installed (scripts/install-deps test)")

# pyserial's own options after the URL go to its handler; for rfc2217://
# the line's own option joins them.
CASES = [
    pytest.param("rfc2217", "", "telnet(rfc2217)", termios.B9600, id="rfc2217"),
    pytest.param("socket", "", "", termios.B115200, id="socket"),
    pytest.param("rfc2217", "?logging=debug", "telnet(rfc2217)", termios.B9600, id="rfc2217-with-option"),
    pytest.param("socket", "?logging=debug", "", termios.B115200, id="socket-with-option"),
]


@pytest.mark.parametrize("scheme,options,accepter,speed", CASES)
def test_rows_round_trip_through_the_server(telk_node, tmp_path, scheme, options, accepter, speed):
    server = Server(tmp_path, telk_node.path, accepter)
    try:
        with telk.Line(server.url(scheme) + options, timeout=3.0) as line:
            assert line.device == server.url(scheme) + options
            rows = [bytes([row, 0, 255, 42 + row]) for row in range(4)]
            for row, values in enumerate(rows):
                line.write_row(telk_node.address, row, values)
            assert [line.read_row(telk_node.address, row) for row in range(4)] == rows
            # Only RFC 2217 carries the settings to the device.
            assert far_end_speed(telk_node.path) == speed
    finally:
        server.stop()


def test_a_server_that_goes_is_a_port_error(telk_node, tmp_path):
    server = Server(tmp_path, telk_node.path, "")
    try:
        line = telk.Line(server.url("socket"), timeout=1.0)
        line.read_row(telk_node.address, 0)
        server.stop()
        with pytest.raises(telk.PortError):
            for _ in range(5):
                line.read_row(telk_node.address, 0)
        line.close()
    finally:
        server.stop()


# The URL appears as it was given, once, never with the options the line
# adds for pyserial.
@pytest.mark.parametrize("url,reason", [
    ("telnet://127.0.0.1:23", "Cannot use telnet://127.0.0.1:23: "),
    ("socket://127.0.0.1:{port}", "Cannot open socket://127.0.0.1:{port}: [Errno 111] Connection refused"),
    ("rfc2217://127.0.0.1:{port}", "Cannot open rfc2217://127.0.0.1:{port}: [Errno 111] Connection refused"),
    ("rfc2217://127.0.0.1:{port}?logging=debug",
     "Cannot open rfc2217://127.0.0.1:{port}?logging=debug: [Errno 111] Connection refused"),
    ("rfc2217://127.0.0.1:{port}?bogus", "Cannot open rfc2217://127.0.0.1:{port}?bogus: expected a string in the form"),
], ids=["UnknownScheme", "SocketNothingListens", "Rfc2217NothingListens", "Rfc2217OptionNothingListens",
        "Rfc2217UnknownOption"])
def test_refusals_name_the_url_as_given(url, reason):
    port = free_port()
    given = url.format(port=port)
    with pytest.raises(telk.PortError) as refused:
        telk.Line(given)
    assert str(refused.value).startswith(reason.format(port=port))
    assert "ign_set_control" not in str(refused.value)
    assert refused.value.device == given
