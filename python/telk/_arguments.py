"""The checks every public call makes of its arguments before it allocates,
sends or starts anything: a wrong type is a TypeError, a value out of range
a ValueError, each naming the argument."""
from __future__ import annotations

import collections.abc
import os
from typing import Sequence, Union

DataLike = Union[bytes, bytearray, memoryview, Sequence[int]]


def integer(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low}..{high}, not {value}")
    return value


def data(name: str, value: object, most: int) -> bytes:
    """value as bytes, its size checked before it is copied or walked."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        size = value.nbytes if isinstance(value, memoryview) else len(value)
        if size > most:
            raise ValueError(f"{name} holds {size} bytes, at most {most} fit")
        return bytes(value)
    # A str is a sequence too, of characters; a dict or set would give its
    # keys in some order.
    if isinstance(value, str) or not isinstance(value, collections.abc.Sequence):
        raise TypeError(f"{name} must be bytes or a sequence of integers, not {type(value).__name__}")
    if len(value) > most:
        raise ValueError(f"{name} holds {len(value)} bytes, at most {most} fit")
    for index, byte in enumerate(value):
        integer(f"{name}[{index}]", byte, 0, 255)
    return bytes(value)


def stream(name: str, value: object) -> bytes:
    """A bytes-like value as bytes; anything else, an integer above all,
    which bytes() would take for a size to fill with zeros, is refused."""
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be a bytes-like object, not {type(value).__name__}") from None
    with view:
        return value if isinstance(value, bytes) else view.tobytes()


def seconds(name: str, value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    if not value > 0:
        raise ValueError(f"{name} must be more than 0 seconds, not {value}")
    return float(value)


def device(name: str, value: object) -> str:
    """A device path or URL as str; a path-like object is taken as its path."""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a device path or URL as str, not {type(value).__name__}")
    if not value:
        raise ValueError(f"{name} must name a device, not ''")
    if "\0" in value:
        raise ValueError(f"{name} must not hold a NUL character: {value!r}")
    return value


def words(name: str, value: object) -> Sequence[str]:
    """A program's arguments: a sequence of str, never one str, which would
    be split into its characters."""
    if isinstance(value, (str, bytes)) or not isinstance(value, collections.abc.Sequence):
        raise TypeError(f"{name} must be a sequence of str, not {type(value).__name__}")
    for index, word in enumerate(value):
        if not isinstance(word, str):
            raise TypeError(f"{name}[{index}] must be a str, not {type(word).__name__}")
    return list(value)
