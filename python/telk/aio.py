"""telk.Line for asyncio: the same calls as coroutines, run on the
default executor's threads so that the event loop never waits for the
line.

    async with await telk.aio.Line.open("/dev/ttyUSB0") as line:
        await line.send(4, 1, [255, 0, 0, 0, 0])
        async for packet in line:
            print(packet)
"""
from __future__ import annotations

import asyncio
import inspect
import math
import os
from typing import Any, Awaitable, Callable, Optional, Union

from . import line as _line
from ._arguments import DataLike, data as _data, integer as _integer, seconds as _seconds
from ._packet import Packet, PortError, Statistics
from .line import ACK_REQUESTED, BROADCAST

# How long one executor call waits for the line: a cancelled recv() ends
# its thread within this.
_SLICE = 0.1


class PeriodicTask:
    """A periodic send on the event loop: stop() ends it, await wait()
    returns when it ended and raises what ended it early."""

    def __init__(self, task: "asyncio.Task[None]") -> None:
        self._task = task
        self.sent = 0

    def stop(self) -> None:
        self._task.cancel()

    async def wait(self) -> None:
        try:
            await self._task
        except asyncio.CancelledError:
            if not self._task.cancelled():
                raise


class Line:
    """An asyncio face of a telk.Line (line.sync). Open one with
    await Line.open(...) or Line.demo(...); the calls are the Line's."""

    def __init__(self, line: _line.Line) -> None:
        self.sync = line

    @classmethod
    async def open(cls, device: Union[str, "os.PathLike[str]"], address: int = 1, timeout: float = 1.0) -> "Line":
        return cls(await asyncio.to_thread(_line.Line, device, address, timeout))

    @classmethod
    async def demo(cls, address: int = 1, timeout: float = 1.0, **options: Any) -> "Line":
        return cls(await asyncio.to_thread(_line.Line.demo, address, timeout, **options))

    async def __aenter__(self) -> "Line":
        return self

    async def __aexit__(self, *exception: object) -> None:
        await self.close()

    async def close(self) -> None:
        await asyncio.to_thread(self.sync.close)

    @property
    def statistics(self) -> Statistics:
        return self.sync.statistics

    async def send(self, dad: int, cmd: int, data: DataLike = b"", ack: int = ACK_REQUESTED) -> None:
        await asyncio.to_thread(self.sync.send, dad, cmd, data, ack)

    async def request(self, dad: int, cmd: int, data: DataLike = b"", timeout: Optional[float] = None) -> Packet:
        return await asyncio.to_thread(self.sync.request, dad, cmd, data, timeout)

    async def read_row(self, dad: int, row: int) -> bytes:
        return await asyncio.to_thread(self.sync.read_row, dad, row)

    async def write_row(self, dad: int, row: int, values: DataLike) -> None:
        await asyncio.to_thread(self.sync.write_row, dad, row, values)

    async def recv(self, timeout: Optional[float] = None) -> Optional[Packet]:
        """The next packet seen, or None after timeout seconds (None: wait
        for ever). Cancelled, it loses no packet."""
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
                raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
            if not timeout >= 0:
                raise ValueError(f"timeout must be 0 seconds or more, not {timeout}")
        loop = asyncio.get_running_loop()
        deadline = math.inf if timeout is None else loop.time() + timeout
        while True:
            wait = max(0.0, min(_SLICE, deadline - loop.time()))
            future = loop.run_in_executor(None, self.sync.recv, wait)
            try:
                packet = await asyncio.shield(future)
            except asyncio.CancelledError:
                future.add_done_callback(self._unread_taken)
                raise
            if packet is not None or loop.time() >= deadline:
                return packet

    def _unread_taken(self, future: "asyncio.Future[Optional[Packet]]") -> None:
        if not future.cancelled() and future.exception() is None and future.result() is not None:
            self.sync._unread(future.result())  # type: ignore[arg-type]

    def __aiter__(self) -> "Line":
        return self

    async def __anext__(self) -> Packet:
        """Every packet seen until the Line is closed."""
        try:
            packet = await self.recv()
        except PortError:
            if self.sync.closed_by_close:
                raise StopAsyncIteration from None
            raise
        assert packet is not None
        return packet

    def listen(self, callback: Callable[[Packet], Union[None, Awaitable[None]]]) -> "asyncio.Task[None]":
        """Calls callback (a function or a coroutine function) for every
        packet seen, on the event loop, until the returned task is
        cancelled or the Line is closed."""
        if not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")

        async def run() -> None:
            async for packet in self:
                outcome = callback(packet)
                if inspect.isawaitable(outcome):
                    await outcome
        return asyncio.get_running_loop().create_task(run())

    def send_periodic(self, dad: int, cmd: int, data: DataLike, period: float, *, ack: int = ACK_REQUESTED,
                      duration: Optional[float] = None) -> PeriodicTask:
        """Sends the packet now and every period seconds on a fixed
        schedule, as telk.Line.send_periodic does, from the event loop."""
        dad = _integer("dad", dad, 0, BROADCAST)
        cmd = _integer("cmd", cmd, 0, 255)
        payload = _data("data", data, _line._library.MAX_DATA_BYTES)
        ack = _integer("ack", ack, 0, 255)
        period = _seconds("period", period)
        if duration is not None:
            duration = _seconds("duration", duration)
        loop = asyncio.get_running_loop()
        handle: PeriodicTask

        async def run() -> None:
            start = loop.time()
            due = start
            while duration is None or loop.time() < start + duration:
                await asyncio.to_thread(self.sync.send, dad, cmd, payload, ack)
                handle.sent += 1
                due += period
                now = loop.time()
                if due <= now:
                    due += ((now - due) // period + 1) * period
                wake = due if duration is None else min(due, start + duration)
                await asyncio.sleep(max(0.0, wake - loop.time()))

        handle = PeriodicTask(loop.create_task(run()))
        return handle
