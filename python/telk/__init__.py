"""T.E.L.K serial packet lines from Python, for test rigs.

    import telk
    with telk.Line("/dev/ttyUSB0") as line:       # 9600 8N1, DTR and RTS off
        line.write_row(4, 2, b"\\x07\\x00\\xff\\x2a")
        print(line.read_row(4, 2).hex(" "))

Frames are made and decoded by the packet library libtelk.so.1, loaded
from its own folder, never through a search path; its records are checked
against the C header's layout at import. The bytes travel through pyserial.
Each Line has a station of the library's own, so several may be open in
one process. The pytest plugin (telk.pytest_plugin) gives the fixtures
telk_node, telk_avr, telk_line_pair and telk_bus (a shared line, telk.Bus)
and the options --telk-device and --telk-bus.
"""
from ._listening import Notifier, PeriodicSend
from ._packet import BadAnswer, Direction, Nak, NoAnswer, Packet, PortError, Statistics
from ._process import folder as library_folder
from .bus import Bus
from .line import BROADCAST, Line, decode
from .node import Node

__all__ = ["BROADCAST", "BadAnswer", "Bus", "Direction", "Line", "Nak", "NoAnswer", "Node", "Notifier", "Packet",
           "PeriodicSend", "PortError", "Statistics", "decode", "library_folder"]
__version__ = "1.0"
