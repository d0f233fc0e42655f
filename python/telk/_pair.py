"""Two pseudo-terminals joined as by a null-modem cable: what is written to
one's far end (/dev/pts/N) is read at the other's, both ways, relayed by a
thread of its own between the two near ends."""
from __future__ import annotations

import errno
import os
import select
import threading
import tty
from typing import List, Tuple

_CHUNK = 4096


class PseudoTerminalPair:
    """Opens both pseudo-terminals and starts the relay; close() (or the
    end of a with block) stops it and closes them. paths are the two far
    ends, to open as lines."""

    def __init__(self) -> None:
        self._near: List[int] = []
        # The far ends stay open here as well, so that a near end never
        # reads as hung up while its line is being opened or reopened.
        self._far: List[int] = []
        for _ in range(2):
            near, far = os.openpty()
            tty.setraw(far)
            self._near.append(near)
            self._far.append(far)
        self.paths: Tuple[str, str] = (os.ttyname(self._far[0]), os.ttyname(self._far[1]))
        self._stop_read, self._stop_write = os.pipe()
        self._relay = threading.Thread(target=self._run, name="telk pseudo-terminal pair", daemon=True)
        self._relay.start()

    def __enter__(self) -> "PseudoTerminalPair":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<telk pseudo-terminal pair {self.paths[0]} <-> {self.paths[1]}>"

    def close(self) -> None:
        if self._stop_write < 0:
            return
        os.write(self._stop_write, b"x")
        self._relay.join()
        for descriptor in self._near + self._far + [self._stop_read, self._stop_write]:
            os.close(descriptor)
        self._near, self._far = [], []
        self._stop_read = self._stop_write = -1

    def _run(self) -> None:
        first, second = self._near
        other = {first: second, second: first}
        while True:
            readable, _, _ = select.select([first, second, self._stop_read], [], [])
            if self._stop_read in readable:
                return
            for source in readable:
                try:
                    data = os.read(source, _CHUNK)
                except OSError as error:
                    if error.errno == errno.EIO:
                        continue
                    raise
                view = memoryview(data)
                while view:
                    view = view[os.write(other[source], view):]
