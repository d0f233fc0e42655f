"""A shared multi-drop line to test against: telk-bus with simulated nodes
(telk-node's behaviour) or firmware nodes (telk-avr) on it, and endpoints,
pseudo-terminals that any Line opens, each hearing the whole line."""
from __future__ import annotations

import os
import re
import signal
import subprocess
import tempfile
import time
from typing import Dict, List, Optional, Sequence

from . import _arguments
from .node import _HIGHEST_ADDRESS, _START_SECONDS, _end, _lines, programs_folder

# How long telk-bus may take to answer SIGUSR1 with its figures.
_STATS_SECONDS = 5.0
_STATS_LINE = re.compile(r"^telk-bus: (?P<name>.+?): (?P<figures>(?:[a-z-]+ \d+ ?)+)$")


class Bus:
    """A line with endpoints (paths a Line opens) and nodes at addresses.

    Made by Bus.start() for a telk-bus that stop() or the end of a with
    block ends again; made directly from the endpoints of a line the test
    was given (a real bus's adapters), whose stop() does nothing.
    """

    def __init__(self, endpoints: Sequence[str], nodes: Sequence[int] = (),
                 process: Optional[subprocess.Popen] = None) -> None:
        self.endpoints: List[str] = [_arguments.device("endpoint", path) for path in endpoints]
        self.nodes: List[int] = [_arguments.integer("node", address, 0, _HIGHEST_ADDRESS) for address in nodes]
        self.process = process
        self._errors = None
        self._folder: Optional[tempfile.TemporaryDirectory] = None

    def __repr__(self) -> str:
        return f"Bus({len(self.endpoints)} endpoints, nodes {self.nodes})"

    @classmethod
    def start(cls, nodes: Sequence[int] = (4,), endpoints: int = 2, avr: Sequence[int] = (),
              arguments: Sequence[str] = ()) -> "Bus":
        """Starts telk-bus with a simulated node at each address of nodes, a
        firmware node at each of avr and endpoints pseudo-terminals, and
        waits for their paths. arguments go to telk-bus as they are
        ("--fast", "--echo", "--drop-every", "3", ...).

        Raises FileNotFoundError when telk-bus is not there, RuntimeError
        when it ends or says nothing.
        """
        arguments = _arguments.words("arguments", arguments)
        nodes = [_arguments.integer("node", address, 0, _HIGHEST_ADDRESS) for address in nodes]
        avr = [_arguments.integer("avr", address, 0, _HIGHEST_ADDRESS) for address in avr]
        endpoints = _arguments.integer("endpoints", endpoints, 0, 64)
        program = os.path.join(programs_folder(), "telk-bus")
        if not os.access(program, os.X_OK):
            raise FileNotFoundError(f"telk-bus is not installed in {programs_folder()}")
        folder = tempfile.TemporaryDirectory(prefix="telk-bus-")
        command = [program, *arguments]
        for index in range(endpoints):
            command += ["--endpoint", os.path.join(folder.name, f"endpoint{index}")]
        for address in nodes:
            command += ["--node", str(address)]
        for address in avr:
            command += ["--avr", str(address)]
        errors = tempfile.TemporaryFile()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        try:
            paths = _lines(process, endpoints, _START_SECONDS)
        except BaseException:
            _end(process)
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip()
            errors.close()
            folder.cleanup()
            raise RuntimeError("telk-bus did not report its endpoints" + (f": {said}" if said else ""))
        bus = cls(paths, [*nodes, *avr], process)
        bus._errors = errors
        bus._folder = folder
        return bus

    def endpoint(self, index: int = 0) -> str:
        """The path of one endpoint, for telk.Line or any program."""
        return self.endpoints[index]

    def stats(self) -> Dict[str, Dict[str, int]]:
        """telk-bus's figures now, by endpoint name ("node 4", the link path
        of an endpoint) and "line": sent, received, collided-bytes,
        collided-frames; collisions, dropped, corrupted, noise-bytes."""
        if self.process is None or self._errors is None:
            raise RuntimeError("only a started telk-bus has figures")
        start = self._errors.seek(0, os.SEEK_END)
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + _STATS_SECONDS
        while time.monotonic() < deadline:
            self._errors.seek(start)
            text = self._errors.read().decode(errors="replace")
            if "telk-bus: line:" in text and text.endswith("\n"):
                return _parse_stats(text)
            time.sleep(0.01)
        raise TimeoutError("telk-bus gave no figures")

    def stop(self) -> None:
        """Ends telk-bus (SIGTERM, then SIGKILL after five seconds)."""
        if self.process is not None:
            _end(self.process)
        if self._errors is not None:
            self._errors.close()
            self._errors = None
        if self._folder is not None:
            self._folder.cleanup()
            self._folder = None

    def __enter__(self) -> "Bus":
        return self

    def __exit__(self, *exception: object) -> None:
        self.stop()


def _parse_stats(text: str) -> Dict[str, Dict[str, int]]:
    figures: Dict[str, Dict[str, int]] = {}
    for line in text.splitlines():
        match = _STATS_LINE.match(line)
        if match:
            words = match["figures"].split()
            figures[match["name"]] = {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return figures
