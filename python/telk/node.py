"""A node to test against: the simulated node (telk-node) or the firmware on
the simulated microcontroller (telk-avr), each on a pseudo-terminal of its
own, or a board on a serial device."""
from __future__ import annotations

import os
import select
import signal
import subprocess
import tempfile
import time
from typing import List, Optional, Sequence, Union

from . import _arguments, _library

# How long a program may take to report its pseudo-terminal, and to end.
_START_SECONDS = 20.0
_STOP_SECONDS = 5.0
# The address both simulated nodes start with.
DEFAULT_NODE_ADDRESS = 4
# 65535 is the broadcast address, no node's own.
_HIGHEST_ADDRESS = 0xFFFE


def programs_folder() -> str:
    """Where telk-node and telk-avr are."""
    return _library.programs_folder()


class Node:
    """A node at address on the serial line path.

    Made by Node.start() for a program that it ends again with stop() or at
    the end of a with block; made directly for a board, whose stop() does
    nothing.
    """

    def __init__(self, path: Union[str, "os.PathLike[str]"], address: int = DEFAULT_NODE_ADDRESS,
                 process: Optional[subprocess.Popen] = None) -> None:
        self.path = _arguments.device("path", path)
        self.address = _arguments.integer("address", address, 0, _HIGHEST_ADDRESS)
        self.process = process

    def __repr__(self) -> str:
        program = f", {os.path.basename(str(self.process.args[0]))}" if self.process else ""
        return f"Node({self.path!r}, address {self.address}{program})"

    @classmethod
    def start(cls, program: str = "telk-node", arguments: Sequence[str] = (),
              address: int = DEFAULT_NODE_ADDRESS) -> "Node":
        """Starts program (telk-node or telk-avr, from the folder of the
        library) on a new pseudo-terminal and waits for its path.

        address is what the node is told with telk-node's --address; for
        telk-avr it is the address the firmware was built with. Raises
        FileNotFoundError when the program is not there, RuntimeError when
        it ends or says nothing.
        """
        if not isinstance(program, str):
            raise TypeError(f"program must be a str, not {type(program).__name__}")
        arguments = _arguments.words("arguments", arguments)
        _arguments.integer("address", address, 0, _HIGHEST_ADDRESS)
        if os.sep in program:
            raise ValueError(f"program must be a name in {programs_folder()}, not a path: {program!r}")
        path = os.path.join(programs_folder(), program)
        if not os.access(path, os.X_OK):
            raise FileNotFoundError(f"{program} is not installed in {programs_folder()}")
        command = [path, *arguments]
        if program == "telk-node" and address != DEFAULT_NODE_ADDRESS:
            command += ["--address", str(address)]
        errors = tempfile.TemporaryFile()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        try:
            terminal = _first_line(process, _START_SECONDS)
        except BaseException:
            _end(process)
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip()
            errors.close()
            raise RuntimeError(f"{program} did not report its pseudo-terminal" + (f": {said}" if said else ""))
        errors.close()
        return cls(terminal, address, process)

    def stop(self) -> None:
        """Ends the program (SIGTERM, then SIGKILL after five seconds)."""
        if self.process is not None:
            _end(self.process)

    def __enter__(self) -> "Node":
        return self

    def __exit__(self, *exception: object) -> None:
        self.stop()


def _first_line(process: subprocess.Popen, seconds: float) -> str:
    return _lines(process, 1, seconds)[0]


def _lines(process: subprocess.Popen, count: int, seconds: float) -> List[str]:
    """The first count lines of the program's standard output."""
    assert process.stdout is not None
    descriptor = process.stdout.fileno()
    deadline = time.monotonic() + seconds
    text = b""
    while text.count(b"\n") < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([descriptor], [], [], remaining)[0]:
            raise TimeoutError
        chunk = os.read(descriptor, 4096)
        if not chunk:
            raise EOFError
        text += chunk
    return [line.decode() for line in text.split(b"\n")[:count]]


def _end(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout is not None:
        process.stdout.close()
