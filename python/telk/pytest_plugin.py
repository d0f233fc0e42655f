"""The pytest plugin of the telk package (entry point pytest11, named
telk.pytest_plugin like the module, so that naming it with -p or
PYTEST_PLUGINS as well loads it once).

Fixtures telk_node (the simulated node, telk-node) and telk_avr (the
firmware on the simulated microcontroller, telk-avr; skipped with the
reason when it is not installed), each a telk.Node with .path and
.address, started fresh for each test. With --telk-device PATH both are
the board on that serial device instead, at --telk-address (4), so the
same tests run at the bench unchanged. telk_line_pair is two telk.Lines
on the two ends of a pair of joined pseudo-terminals, the console's at
address 1 and a node's at 4, for a test that plays both sides.

Fixture telk_bus: a telk.Bus, a shared line started fresh for each test
with @pytest.mark.telk_bus(nodes=[4, 5, 6], endpoints=2, avr=[],
arguments=[]) (default: one node at 4, two endpoints); its endpoints are
paths any telk.Line opens. With --telk-bus PATH,PATH,... and
--telk-bus-nodes 4,5,6 it is the real bus whose adapters those are.
"""
from __future__ import annotations

from typing import Iterator, Tuple

import pytest

from ._pair import PseudoTerminalPair
from .bus import Bus
from .line import Line
from .node import DEFAULT_NODE_ADDRESS, Node

CONSOLE_ADDRESS = 1


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("telk", "T.E.L.K nodes")
    group.addoption("--telk-device", metavar="PATH", default=None,
                    help="run the telk_node and telk_avr tests against the board on this serial device "
                         "instead of a simulated node")
    group.addoption("--telk-address", metavar="N", type=int, default=DEFAULT_NODE_ADDRESS,
                    help=f"the board's address with --telk-device (default {DEFAULT_NODE_ADDRESS})")
    group.addoption("--telk-bus", metavar="PATHS", default=None,
                    help="run the telk_bus tests on the real bus whose adapters are these devices "
                         "(comma-separated) instead of a simulated line")
    group.addoption("--telk-bus-nodes", metavar="ADDRESSES", default="",
                    help="the addresses of the boards on the --telk-bus line (comma-separated)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "telk_bus(nodes, endpoints, avr, arguments): the line the telk_bus "
                                       "fixture starts")


def _board(config: pytest.Config) -> Node | None:
    device = config.getoption("telk_device")
    return Node(device, config.getoption("telk_address")) if device else None


def _started(program: str) -> Iterator[Node]:
    try:
        node = Node.start(program)
    except FileNotFoundError as error:
        pytest.skip(str(error))
    with node:
        yield node


@pytest.fixture
def telk_node(request: pytest.FixtureRequest) -> Iterator[Node]:
    """The simulated node on a pseudo-terminal (or --telk-device's board)."""
    board = _board(request.config)
    if board is not None:
        yield board
        return
    yield from _started("telk-node")


@pytest.fixture
def telk_avr(request: pytest.FixtureRequest) -> Iterator[Node]:
    """The firmware under telk-avr on a pseudo-terminal (or --telk-device's
    board); skipped when telk-avr is not installed."""
    board = _board(request.config)
    if board is not None:
        yield board
        return
    yield from _started("telk-avr")


@pytest.fixture
def telk_bus(request: pytest.FixtureRequest) -> Iterator[Bus]:
    """A shared line (telk-bus) with the nodes and endpoints the test's
    telk_bus mark asks for (or --telk-bus's real line)."""
    given = request.config.getoption("telk_bus")
    if given:
        nodes = [int(address) for address in request.config.getoption("telk_bus_nodes").split(",") if address]
        yield Bus(given.split(","), nodes)
        return
    mark = request.node.get_closest_marker("telk_bus")
    options = dict(mark.kwargs) if mark else {}
    try:
        bus = Bus.start(**options)
    except FileNotFoundError as error:
        pytest.skip(str(error))
    with bus:
        yield bus


@pytest.fixture
def telk_line_pair() -> Iterator[Tuple[Line, Line]]:
    """(console, node): a Line at address 1 and one at 4 on the two ends of
    one line, each with a station of its own; both closed after the test."""
    with PseudoTerminalPair() as pair:
        with Line(pair.paths[0], CONSOLE_ADDRESS) as console, Line(pair.paths[1], DEFAULT_NODE_ADDRESS) as node:
            yield console, node
