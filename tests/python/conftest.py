"""Shared by the telk package's tests: a pseudo-terminal whose far end the
test plays itself, and where the sources are."""
from __future__ import annotations

import os
import pathlib
import select
import time
import tty

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TELK_TEST_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


class FarEnd:
    """The master side of a pseudo-terminal: what a Line on path writes
    arrives here, and what is written here reaches the Line."""

    def __init__(self) -> None:
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(slave)
        os.close(slave)
        self.pending = b""

    def read_frame(self, timeout: float = 5.0) -> bytes:
        """The next frame, opening and closing delimiter included."""
        deadline = time.monotonic() + timeout
        while True:
            start = self.pending.find(b"\x00")
            if start >= 0:
                end = self.pending.find(b"\x00", start + 1)
                while end == start + 1:  # back-to-back delimiters: the second opens
                    start, end = end, self.pending.find(b"\x00", end + 1)
                if end > start:
                    frame, self.pending = self.pending[start:end + 1], self.pending[end + 1:]
                    return frame
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.master], [], [], remaining)[0]:
                raise TimeoutError(f"no whole frame; so far {self.pending.hex(' ')}")
            self.pending += os.read(self.master, 4096)

    def read_all(self, quiet: float = 0.2) -> bytes:
        data = self.pending
        self.pending = b""
        while select.select([self.master], [], [], quiet)[0]:
            try:
                data += os.read(self.master, 4096)
            except OSError:
                break
        return data

    def write(self, data: bytes) -> None:
        os.write(self.master, data)

    def close(self) -> None:
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


@pytest.fixture
def far_end():
    end = FarEnd()
    yield end
    end.close()
