"""The examples of docs/python.md hold: the API's prints what it says, and
pip installs the package into a virtual environment with no package index,
where the board's test file passes through the installed plugin, against
telk-node and, unchanged, against a device."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import pytest

import telk
from conftest import SOURCE_DIR


def board_test_file() -> str:
    text = (SOURCE_DIR / "docs" / "python.md").read_text()
    blocks = [block for block in re.findall(r"```python\n(.*?)```", text, re.S) if "def test_" in block]
    assert len(blocks) == 1, "docs/python.md should show one test file"
    return blocks[0]


def api_example() -> str:
    text = (SOURCE_DIR / "docs" / "python.md").read_text()
    blocks = [block for block in re.findall(r"```python\n(.*?)```", text, re.S) if 'telk.Line("/dev/ttyUSB0"' in block]
    assert len(blocks) == 1, "docs/python.md should show one example of the API"
    return blocks[0]


def test_the_api_example_prints_what_its_comments_say(telk_node, capsys):
    example = api_example()
    shown_row = re.search(r"# command 18: (b'.*')", example).group(1)
    exec(compile(example.replace("/dev/ttyUSB0", telk_node.path), "docs/python.md", "exec"), {})
    printed = capsys.readouterr().out.splitlines()
    assert printed[0] == shown_row
    # The broadcast sent, among the packets seen; the statistics last.
    assert f"1 {telk.BROADCAST} fe 00 00 00 00" in printed[1:-1]
    assert printed[-1].startswith("Statistics(")


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    root = tmp_path_factory.mktemp("venv")
    source = root / "source"
    staged = os.path.dirname(os.path.dirname(telk.__file__))
    shutil.copytree(staged, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    environment = root / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(environment)], check=True)
    python = str(environment / "bin" / "python")
    installed = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
                               cwd=source, capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return python


def run(python, *arguments, cwd=None, plugins=None):
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTEST_PLUGINS")}
    if plugins is not None:
        environment["PYTEST_PLUGINS"] = plugins
    return subprocess.run([python, *arguments], capture_output=True, text=True, timeout=300, cwd=cwd,
                          env=environment)


def test_the_installed_package_is_the_venvs_with_the_projects_version(venv):
    code = ("import telk, importlib.metadata as m, sys;"
            "print(telk.__file__.startswith(sys.prefix), m.version('telk'), telk.library_folder,"
            "[e.value for e in m.entry_points(group='pytest11') if e.name == 'telk.pytest_plugin'])")
    result = run(venv, "-c", code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split(None, 3) == ["True", os.environ["TELK_TEST_VERSION"], telk.library_folder,
                                            "['telk.pytest_plugin']\n"]


def test_the_board_test_file_passes_against_the_node_and_a_device(venv, tmp_path):
    (tmp_path / "test_board.py").write_text(board_test_file())
    common = ["-m", "pytest", "-p", "no:cacheprovider", "-q", "-rs", "test_board.py"]
    against_node = run(venv, *common, cwd=tmp_path)
    assert against_node.returncode == 0, against_node.stdout + against_node.stderr
    assert "6 passed" in against_node.stdout
    try:
        board = telk.Node.start("telk-avr")
    except FileNotFoundError as missing:
        pytest.skip(str(missing))
    with board:
        against_device = run(venv, *common, "--telk-device", board.path, cwd=tmp_path)
    assert against_device.returncode == 0, against_device.stdout + against_device.stderr
    assert "6 passed" in against_device.stdout


# The installed entry point and the plugin named once more, as the staged
# copy is run: either way the plugin loads once and its fixtures work.
NAMED_AGAIN = [
    pytest.param(["-p", "telk.pytest_plugin"], None, id="option"),
    pytest.param([], "telk.pytest_plugin", id="environment"),
]


@pytest.mark.parametrize("options, plugins", NAMED_AGAIN)
def test_the_installed_plugin_named_again_loads_once(venv, tmp_path, options, plugins):
    (tmp_path / "test_board.py").write_text(board_test_file())
    result = run(venv, "-m", "pytest", "-p", "no:cacheprovider", *options, "-q", "test_board.py", cwd=tmp_path,
                 plugins=plugins)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "6 passed" in result.stdout
