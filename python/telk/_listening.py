"""Threads that work a Line for the caller: a Notifier hands every packet
seen to its listeners, a PeriodicSend sends one packet on a schedule. Each
stops cleanly on stop(), on the Line's close(), or on an error, which
stop() raises again in the caller's thread."""
from __future__ import annotations

import threading
import time
from typing import TYPE_CHECKING, Callable, Iterable, List, Optional

from ._packet import Packet, PortError

if TYPE_CHECKING:
    from .line import Line

Listener = Callable[[Packet], object]


class _Worker:
    def __init__(self, line: "Line", name: str) -> None:
        self.line = line
        self.exception: Optional[BaseException] = None
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._guarded, name=name, daemon=True)

    def _guarded(self) -> None:
        try:
            self._run()
        except PortError as error:
            if not self.line.closed_by_close:
                self.exception = error
        except BaseException as error:  # handed to stop()'s caller
            self.exception = error

    def _run(self) -> None:
        raise NotImplementedError

    @property
    def running(self) -> bool:
        return self._thread.is_alive()

    def stop(self, timeout: Optional[float] = 5.0) -> None:
        """Ends the thread and waits up to timeout seconds for it; raises
        what ended it early (a listener's exception, the line going away).
        Stopping twice does nothing more."""
        self._stopping.set()
        if self._thread is not threading.current_thread():
            self._thread.join(timeout)
        error, self.exception = self.exception, None
        if error is not None:
            raise error

    def __enter__(self):
        return self

    def __exit__(self, *exception: object) -> None:
        self.stop()


class Notifier(_Worker):
    """Calls each listener with every packet the Line sees, in order, from
    a thread of its own, as python-can's Notifier does for a bus. timeout
    is how often, at the longest, the thread looks whether it should stop.
    A listener that raises ends the Notifier; stop() raises it."""

    def __init__(self, line: "Line", listeners: Iterable[Listener] = (), timeout: float = 0.1) -> None:
        super().__init__(line, f"telk Notifier for {line.device}")
        self.timeout = timeout
        self._listeners: List[Listener] = []
        for listener in listeners:
            self.add_listener(listener)
        self._thread.start()

    @property
    def listeners(self) -> List[Listener]:
        return list(self._listeners)

    def add_listener(self, listener: Listener) -> None:
        if not callable(listener):
            raise TypeError(f"listener must be callable, not {type(listener).__name__}")
        # Replaced, never changed in place: the thread walks its own copy.
        self._listeners = self._listeners + [listener]

    def remove_listener(self, listener: Listener) -> None:
        """Raises ValueError when listener is not one of them."""
        listeners = list(self._listeners)
        listeners.remove(listener)
        self._listeners = listeners

    def _run(self) -> None:
        while not self._stopping.is_set():
            packet = self.line.recv(self.timeout)
            if packet is None:
                continue
            for listener in self._listeners:
                listener(packet)


class PeriodicSend(_Worker):
    """Calls send now and every period seconds after, on a fixed schedule
    (a late send does not shift the next ones; sends missed by more than a
    period are skipped, never sent in a burst), until stop(), duration
    seconds or the Line's close(). sent counts the packets sent."""

    def __init__(self, line: "Line", send: Callable[[], None], period: float, duration: Optional[float]) -> None:
        super().__init__(line, f"telk periodic send on {line.device}")
        self.period = period
        self.duration = duration
        self.sent = 0
        self._send = send
        self._thread.start()

    def _run(self) -> None:
        start = time.monotonic()
        end = None if self.duration is None else start + self.duration
        due = start
        while True:
            now = time.monotonic()
            if end is not None and now >= end:
                return
            if now >= due:
                self._send()
                self.sent += 1
                due += self.period
                if due <= now:
                    due += (now - due) // self.period * self.period + self.period
            wait = due - time.monotonic()
            if end is not None:
                wait = min(wait, end - time.monotonic())
            if self._stopping.wait(max(wait, 0.0)):
                return
