"""The library as the package loads it: from its recorded folder only, with
the records' layout of the C header, and whole streams decoded without
loss."""
from __future__ import annotations

import ctypes
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import time

import pytest

import oracle
import telk
from conftest import SOURCE_DIR
from telk import _library


def asserted_by_the_header():
    """Sizes and offsets from abi/telk_records.h's static asserts."""
    text = (SOURCE_DIR / "abi" / "telk_records.h").read_text()
    layout = {}
    for record, size in re.findall(r"ASSERT\(sizeof\((\w+)\) == (\d+)", text):
        layout[record] = (int(size), {})
    for record, field, offset in re.findall(r"ASSERT\(offsetof\((\w+), (\w+)\) == (\d+)", text):
        layout[record][1][field] = int(offset)
    return layout


def test_the_package_checks_every_size_and_offset_the_header_asserts():
    header = asserted_by_the_header()
    assert len(header) == 5 and sum(len(offsets) for _, offsets in header.values()) == 27
    assert _library.ASSERTED_LAYOUT == header


def test_the_packages_codec_constants_are_the_headers():
    text = (SOURCE_DIR / "abi" / "telk_api.h").read_text()
    pattern = r"#define TELK_(CHUNK_\w+|MAX_STUFFED_BYTES) (\d+)"
    defined = {name: int(value) for name, value in re.findall(pattern, text)}
    assert len(defined) == 9
    assert {name: getattr(_library, name) for name in defined} == defined


def test_a_record_that_differs_from_the_header_is_an_import_error_naming_it():
    class ShiftedTime(ctypes.Structure):
        _fields_ = [(name, kind) for name, kind in _library.PacketRecord._fields_ if name != "Time"]
        _fields_ += [("pad", ctypes.c_uint32), ("Time", ctypes.c_double)]

    records = dict(_library.RECORDS, PacketRecord=ShiftedTime)
    with pytest.raises(ImportError, match="the record PacketRecord is 544 bytes here, the C header asserts 536"):
        _library.check_layout(records, _library.ASSERTED_LAYOUT)
    moved = {"PacketRecord": (544, {"Time": 528})}
    with pytest.raises(ImportError, match="PacketRecord.Time is at offset 536 here, the C header asserts 528"):
        _library.check_layout(records, moved)


def staged_copy(tmp_path, folder):
    """The package, copied, with its library folder set to folder."""
    copy = tmp_path / "package"
    shutil.copytree(os.path.dirname(telk.__file__), copy / "telk")
    (copy / "telk" / "_location.py").write_text(f"LIBRARY_FOLDER = {str(folder)!r}\n")
    return copy


def import_telk(package, code="import telk; print(telk.library_folder)", **environment):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=str(package), **environment))


def test_the_library_is_loaded_from_the_recorded_folder_whatever_the_search_path(tmp_path):
    decoy = tmp_path / "decoy"
    decoy.mkdir()
    shutil.copy(os.environ["TELK_TEST_PARTIAL_LIBRARY"], decoy / "libtelk.so.1")
    code = ("import telk, ctypes; print(telk.library_folder);"
            "print([l.split()[-1] for l in open('/proc/self/maps') if 'libtelk' in l][0])")
    result = import_telk(os.path.dirname(os.path.dirname(telk.__file__)), code, LD_LIBRARY_PATH=str(decoy))
    assert result.returncode == 0, result.stderr
    folder, mapped = result.stdout.split()
    assert folder == telk.library_folder
    assert os.path.dirname(mapped) == telk.library_folder


@pytest.mark.parametrize("contents, message", [
    pytest.param(None, "libtelk.so.1 is in none of {folder}", id="missing"),
    pytest.param("partial", "{folder}/libtelk.so.1 has no entry point SendData", id="entry-point-missing"),
    pytest.param("not a library", "cannot load {folder}/libtelk.so.1", id="not-a-library"),
])
def test_a_library_that_cannot_serve_is_an_import_error_that_says_why(tmp_path, contents, message):
    folder = tmp_path / "lib"
    folder.mkdir()
    if contents == "partial":
        shutil.copy(os.environ["TELK_TEST_PARTIAL_LIBRARY"], folder / "libtelk.so.1")
    elif contents is not None:
        (folder / "libtelk.so.1").write_text(contents)
    result = import_telk(staged_copy(tmp_path, folder))
    assert result.returncode != 0
    assert f"ImportError: telk: {message.format(folder=folder)}" in result.stderr


def test_a_relative_library_folder_is_refused(tmp_path):
    result = import_telk(staged_copy(tmp_path, "build/bin"))
    assert "ImportError: telk: the library folder 'build/bin' is not an absolute path" in result.stderr


@pytest.mark.parametrize("prefix", ["/usr", "/opt/telk"])
def test_without_a_recorded_folder_only_the_installed_library_folder_is_searched(monkeypatch, prefix):
    monkeypatch.setattr(_library._location, "LIBRARY_FOLDER", None)
    monkeypatch.setattr(_library._location, "INSTALL_PREFIX", prefix)
    triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                             check=True).stdout.strip()
    assert _library.candidate_folders() == (f"{prefix}/lib/{triplet}",)
    assert _library.programs_folder() == f"{prefix}/bin"


def test_a_recorded_stream_longer_than_the_queues_is_decoded_whole():
    frames = [oracle.frame(1 + index % 3, 4, bytes([index % 256, index // 256]) + bytes(index % 40), ack=0)
              for index in range(3000)]
    noise = b"\x11\x22"
    packets = telk.decode(noise + b"".join(frames) + frames[0][:5])
    assert len(packets) == 3000
    assert [(p.dad, p.data) for p in packets] == [
        (1 + index % 3, bytes([index % 256, index // 256]) + bytes(index % 40)) for index in range(3000)]
    # A Line afterwards starts with an empty decoder: the half frame is gone.
    with telk.Line.demo() as line:
        assert line.read_row(4, 0) == bytes(4)
        assert line.statistics.rejected_packets == 0


# Every field at its extremes: the highest addresses, no data and the most,
# a NAK, a data packet, no check.
DECODED = [
    (0xFFFF, 0xFFFE, b"", 2, 0, 4),
    (1, 4, bytes(range(256)) * 2, 0, 1, 4),
    (0x8000, 0x7FFF, b"\x00\xff\x00", 1, 7, 0),
]


def test_decoded_packets_are_the_same_through_the_extension_and_through_ctypes(monkeypatch):
    from telk import _station
    # Built whenever the build found Python's headers.
    built = os.environ.get("TELK_TEST_RECORDS_MODULE") == "1"
    assert (_station._records is not None) == built, "telk._records is staged exactly when the build made it"
    stream = b"".join(oracle.frame(dad, sad, data, ack=ack, cmd=cmd, edm=edm)
                      for sad, dad, data, ack, cmd, edm in DECODED) * 300
    before = time.time()
    by_extension = telk.decode(stream)
    monkeypatch.setattr(_station, "_records", None)
    by_ctypes = telk.decode(stream)
    after = time.time()
    expected = [(sad, dad, len(data), edm, ack, cmd, data) for sad, dad, data, ack, cmd, edm in DECODED] * 300
    for packets in (by_extension, by_ctypes):
        assert [dataclasses.astuple(packet)[:7] for packet in packets] == expected
        assert all(type(packet) is telk.Packet for packet in packets)
        assert all(before - 2 <= packet.time <= after + 2 for packet in packets)
    packet = by_extension[1]
    assert list(vars(packet)) == [field.name for field in dataclasses.fields(telk.Packet)]
    assert packet == dataclasses.replace(by_ctypes[1], time=packet.time)
    assert hash(packet) == hash(dataclasses.replace(by_ctypes[1], time=packet.time))
    with pytest.raises(dataclasses.FrozenInstanceError):
        packet.sad = 3  # type: ignore[misc]
