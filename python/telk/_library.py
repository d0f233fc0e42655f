"""Loading libtelk.so.1 from a fixed folder, its records as ctypes
structures, and the checks that both match what the C headers promise."""
from __future__ import annotations

import ctypes
import os
import sysconfig
from typing import Dict, Mapping, Optional, Sequence, Tuple, Type

from . import _location

LIBRARY_NAME = "libtelk.so.1"
LIBRARY_MAJOR_VERSION = 1

MAX_DATA_BYTES = 512
MAX_FRAME_BYTES = 1042
# The queue sizes of abi/telk_api.h.
TRANSMIT_QUEUE_SIZE = 64
RECEIVE_QUEUE_SIZE = 256
MONITOR_QUEUE_SIZE = 256
# The longest stuffed body of a frame, and TelkChunkFault's reasons, as
# abi/telk_api.h defines them.
MAX_STUFFED_BYTES = 526
CHUNK_FRAME = 0
CHUNK_OUTSIDE_FRAME = 1
CHUNK_INCOMPLETE = 2
CHUNK_BAD_LENGTH = 3
CHUNK_BAD_STUFFING = 4
CHUNK_NDB_ABOVE_LIMIT = 5
CHUNK_UNSUPPORTED_EDM = 6
CHUNK_BAD_CHECK = 7


class TxRequest(ctypes.Structure):
    _fields_ = [
        ("DAD", ctypes.c_int32),
        ("DB", ctypes.c_uint8 * MAX_DATA_BYTES),
        ("NDB", ctypes.c_int16),
        ("EDM", ctypes.c_uint8),
        ("ACK", ctypes.c_uint8),
        ("CMD", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 3),
    ]


class PacketRecord(ctypes.Structure):
    _fields_ = [
        ("DAD", ctypes.c_int32),
        ("SAD", ctypes.c_int32),
        ("DB", ctypes.c_uint8 * MAX_DATA_BYTES),
        ("NDB", ctypes.c_int16),
        ("EDM", ctypes.c_uint8),
        ("ACK", ctypes.c_uint8),
        ("CMD", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 3),
        ("Time", ctypes.c_double),
    ]


class LinkStatistics(ctypes.Structure):
    _fields_ = [
        ("RejectedPackets", ctypes.c_int32),
        ("TransmittedPackets", ctypes.c_int32),
        ("ReceivedPackets", ctypes.c_int32),
        ("TotalPackets", ctypes.c_int32),
        ("RejectedBytes", ctypes.c_int32),
        ("UnshownCount", ctypes.c_int32),
        ("ReceivedBytes", ctypes.c_int32),
        ("TotalBytes", ctypes.c_int32),
        ("Since", ctypes.c_double),
    ]


class TxFrame(ctypes.Structure):
    _fields_ = [("Length", ctypes.c_int16), ("Data", ctypes.c_uint8 * MAX_FRAME_BYTES)]


class VersionWord(ctypes.Structure):
    _fields_ = [("Low", ctypes.c_uint8), ("High", ctypes.c_uint8)]


Layout = Tuple[int, Mapping[str, int]]

# Every size and offset that abi/telk_records.h asserts at compile time.
ASSERTED_LAYOUT: Dict[str, Layout] = {
    "TxRequest": (524, {"DAD": 0, "DB": 4, "NDB": 516, "EDM": 518, "ACK": 519, "CMD": 520}),
    "PacketRecord": (536, {"DAD": 0, "SAD": 4, "DB": 8, "NDB": 520, "EDM": 522, "ACK": 523, "CMD": 524, "Time": 528}),
    "LinkStatistics": (40, {"RejectedPackets": 0, "TransmittedPackets": 4, "ReceivedPackets": 8, "TotalPackets": 12,
                            "RejectedBytes": 16, "UnshownCount": 20, "ReceivedBytes": 24, "TotalBytes": 28,
                            "Since": 32}),
    "TxFrame": (1044, {"Length": 0, "Data": 2}),
    "VersionWord": (2, {"Low": 0, "High": 1}),
}

RECORDS: Dict[str, Type[ctypes.Structure]] = {
    "TxRequest": TxRequest,
    "PacketRecord": PacketRecord,
    "LinkStatistics": LinkStatistics,
    "TxFrame": TxFrame,
    "VersionWord": VersionWord,
}


def check_layout(records: Mapping[str, Type[ctypes.Structure]], asserted: Mapping[str, Layout]) -> None:
    """Raises ImportError naming the first record, and field, whose size or
    offset here differs from the header's."""
    for name, (size, offsets) in asserted.items():
        record = records.get(name)
        if record is None:
            raise ImportError(f"telk: no record {name}, which the C header defines")
        if ctypes.sizeof(record) != size:
            raise ImportError(f"telk: the record {name} is {ctypes.sizeof(record)} bytes here, "
                              f"the C header asserts {size}")
        for field, offset in offsets.items():
            here = getattr(record, field, None)
            if here is None:
                raise ImportError(f"telk: the record {name} has no field {field}, which the C header asserts")
            if here.offset != offset:
                raise ImportError(f"telk: {name}.{field} is at offset {here.offset} here, "
                                  f"the C header asserts {offset}")


_int16 = ctypes.c_int16
_pointer = ctypes.c_void_p
# Every entry point of abi/telk_api.h: (name, result, argument types).
ENTRY_POINTS: Sequence[Tuple[str, Optional[type], Sequence[type]]] = (
    ("DLLVersion", _int16, ()),
    ("SetMyAddress", _int16, (_int16,)),
    ("SendData", _int16, (ctypes.POINTER(TxRequest),)),
    ("GetTXPacket", _int16, (ctypes.POINTER(TxFrame),)),
    ("RXByteIn", _int16, (_int16,)),
    # Bytes objects are passed as they are, without a copy.
    ("RXBytesIn", _int16, (ctypes.c_char_p, _int16)),
    ("GetRXData", _int16, (ctypes.POINTER(PacketRecord),)),
    ("GetSPYData", _int16, (ctypes.POINTER(PacketRecord),)),
    ("GetRXDataBatch", _int16, (_pointer, _int16)),
    ("GetSPYDataBatch", _int16, (_pointer, _int16)),
    ("GetStatistics", _int16, (ctypes.POINTER(LinkStatistics),)),
    # A station of its own for each user: the handle is an opaque pointer.
    ("TelkStationCreate", _pointer, ()),
    ("TelkStationFree", None, (_pointer,)),
    ("TelkStationSetMyAddress", _int16, (_pointer, _int16)),
    ("TelkStationSendData", _int16, (_pointer, ctypes.POINTER(TxRequest))),
    ("TelkStationGetTXPacket", _int16, (_pointer, ctypes.POINTER(TxFrame))),
    ("TelkStationRXBytesIn", _int16, (_pointer, ctypes.c_char_p, _int16)),
    ("TelkStationGetRXDataBatch", _int16, (_pointer, _pointer, _int16)),
    ("TelkStationGetSPYDataBatch", _int16, (_pointer, _pointer, _int16)),
    ("TelkStationGetStatistics", _int16, (_pointer, ctypes.POINTER(LinkStatistics))),
    # The codec alone, with no station.
    ("TelkEncodeFrame", _int16, (ctypes.POINTER(PacketRecord), _pointer, _int16)),
    ("TelkChunkFault", _int16, (ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(PacketRecord))),
)


def installed_folders() -> Tuple[str, str]:
    """The installed library folder and programs folder."""
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    library = os.path.join(_location.INSTALL_PREFIX, _location.LIBRARY_SUBFOLDER.format(multiarch=multiarch))
    return os.path.normpath(library), os.path.join(_location.INSTALL_PREFIX, _location.PROGRAMS_SUBFOLDER)


def candidate_folders() -> Tuple[str, ...]:
    # A copy made by a build uses that build's library and nothing else, so
    # a stale install can never stand in for it.
    if _location.LIBRARY_FOLDER is not None:
        return (_location.LIBRARY_FOLDER,)
    return (installed_folders()[0],)


def programs_folder() -> str:
    """Where telk-node and telk-avr are: beside the build's library, or the
    installed programs folder."""
    if _location.LIBRARY_FOLDER is not None:
        return _location.LIBRARY_FOLDER
    return installed_folders()[1]


def load(folders: Sequence[str]) -> Tuple[ctypes.CDLL, str]:
    """Loads the library from the first of folders that holds it, by its
    absolute path, so that no search path can substitute another; binds
    every entry point. Returns the library and its folder."""
    for folder in folders:
        if not os.path.isabs(folder):
            raise ImportError(f"telk: the library folder {folder!r} is not an absolute path")
        path = os.path.join(folder, LIBRARY_NAME)
        if not os.path.exists(path):
            continue
        try:
            library = ctypes.CDLL(path)
        except OSError as error:
            raise ImportError(f"telk: cannot load {path}: {error}") from error
        for name, result, arguments in ENTRY_POINTS:
            try:
                function = getattr(library, name)
            except AttributeError:
                raise ImportError(f"telk: {path} has no entry point {name}") from None
            function.restype = result
            function.argtypes = list(arguments)
        version = VersionWord.from_buffer_copy(ctypes.c_int16(library.DLLVersion()))
        if version.Low != LIBRARY_MAJOR_VERSION:
            raise ImportError(f"telk: {path} is version {version.Low}.{version.High}, "
                              f"this package needs {LIBRARY_MAJOR_VERSION}.x")
        return library, folder
    raise ImportError(f"telk: {LIBRARY_NAME} is in none of " + ", ".join(folders))
