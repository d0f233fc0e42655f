#!/usr/bin/env python3
"""Runs the shell commands of the README's "Running" and "From a script"
sections and of docs/remote-line.md as they are written, and checks their
exit status and, where the page shows output, its shape.

Only what this machine cannot have is replaced, in the command's text, before
it runs (each command is printed as run):
  build/bin/, $PWD/build/bin  this build's program folder; the unqualified
                              names of installed programs find it on PATH
  /dev/ttyUSB0, /dev/ttyUSB1  links to two telk-node pseudo-terminals
  /tmp/node                   a link in the test's scratch folder
  python3                     the Python the package's tests run with, the
                              staged package on its path
  rack-7.lab:4001, rack-7:4001
                              a ser2net on loopback configured with the page's
                              ser2net.yaml, its device replaced by a third
                              telk-node's link and its port by a free one;
                              127.0.0.1:4001, the SSH tunnel's end, is that
                              ser2net too
A command that runs until stopped (the console, a dump without -n, the bus) must
still run after a while and end with status 0 on SIGTERM; the console runs
under QT_QPA_PLATFORM=offscreen. Commands that need a board
(scripts/flash-avr /dev/ttyACM0) must refuse within seconds with a reason on
standard error and a non-zero status. The SSH tunnel needs a host of the lab
and is not run. The row check script shown must be the file in examples/.
"""
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE, BIN, PYTHON_PACKAGE, PYTHON = sys.argv[1:5]
RUNS_UNTIL_STOPPED = re.compile(r"telk-console(?! --list-ports)|telk-dump (?!.*-n )|telk-node --device|telk-bus (?!--help)")
NEEDS_A_BOARD = re.compile(r"flash-avr /dev/ttyACM0")
NEEDS_THE_LAB = re.compile(r"^ssh ")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def section(text, heading):
    start = text.index(heading + "\n")
    end = text.find("\n## ", start + len(heading))
    return text[start:end if end >= 0 else len(text)]


def blocks(text, language):
    return re.findall(r"```" + language + r"\n(.*?)```", text, re.S)


def code_of(script):
    """A script without its leading comment lines, which the page words shorter."""
    lines = script.strip().splitlines()
    while lines and lines[0].startswith("#"):
        lines.pop(0)
    return lines


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def shape(line):
    """A shown output line as a pattern: its numbers stand for any number."""
    return re.compile("^" + re.sub(r"\\?\d+(\\\.\d+)?", r"\\d+(\\.\\d+)?", re.escape(line)) + "$")


class Scene:
    """The stand-ins: nodes on links named like the devices, and ser2net."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.processes = []
        self.links = {}
        for name in ("ttyUSB0", "ttyUSB1", "board"):
            link = os.path.join(scratch, name)
            self.processes.append(subprocess.Popen([BIN + "/telk-node", "--link", link], stdout=subprocess.DEVNULL))
            self.links[name] = link
        for link in self.links.values():
            self.wait_for(lambda: os.path.exists(link), "a node's link " + link)
        self.port = None

    def wait_for(self, done, what, seconds=10):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                raise RuntimeError("no " + what)
            time.sleep(0.05)

    def start_ser2net(self, yaml_text):
        self.port = free_port()
        yaml_text = re.sub(r"serialdev,[^,]+,", "serialdev," + self.links["board"] + ",", yaml_text)
        yaml_text = re.sub(r"tcp,(\d+\.\d+\.\d+\.\d+,)?4001", "tcp,127.0.0.1,%d" % self.port, yaml_text)
        config = os.path.join(self.scratch, "ser2net.yaml")
        with open(config, "w") as out:
            out.write(yaml_text)
        self.processes.append(subprocess.Popen(["ser2net", "-n", "-d", "-c", config, "-P",
                                                os.path.join(self.scratch, "ser2net.pid")],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0
        self.wait_for(listening, "ser2net on port %d" % self.port)
        time.sleep(0.3)

    def substitute(self, command):
        command = command.replace("$PWD/build/bin", BIN).replace("build/bin/", BIN + "/")
        command = re.sub(r"^python3 ", PYTHON + " ", command)
        for device in ("ttyUSB0", "ttyUSB1"):
            command = command.replace("/dev/" + device, self.links[device])
        command = command.replace("/tmp/node", os.path.join(self.scratch, "node"))
        if self.port:
            command = re.sub(r"(rack-7(\.lab)?|127\.0\.0\.1):4001", "127.0.0.1:%d" % self.port, command)
        return command

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def environment():
    env = dict(os.environ, PATH=BIN + ":" + os.environ["PATH"], QT_QPA_PLATFORM="offscreen",
               PYTHONPATH=PYTHON_PACKAGE)
    return env


def telk_child(shell):
    """The program itself, or the one the shell started in a pipeline, to be stopped as a user would."""
    try:
        if os.path.basename(os.readlink("/proc/%d/exe" % shell.pid)).startswith("telk-"):
            return shell.pid
        with open("/proc/%d/task/%d/children" % (shell.pid, shell.pid)) as children:
            pids = [int(pid) for pid in children.read().split()]
    except OSError:
        return None
    for pid in pids:
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)).startswith("telk-"):
                return pid
        except OSError:
            pass
    return pids[0] if pids else None


def run(scene, shown, expected, cwd):
    command = scene.substitute(shown)
    print("$ " + command, flush=True)
    if NEEDS_THE_LAB.search(shown):
        print("  (not run: needs a host of the lab)")
        return None
    if shown.startswith("build/bin/telk-avr") and not os.access(BIN + "/telk-avr", os.X_OK):
        print("  (not run: this build has no firmware)")
        return None
    background = command.endswith("&")
    shell = subprocess.Popen(["bash", "-o", "pipefail", "-c", "exec " + command.rstrip("&") if background else command],
                             cwd=cwd, env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    if background:
        scene.processes.append(shell)
        time.sleep(0.5)
        if shell.poll() is not None:
            fail("%s ended at once with %d" % (shown, shell.returncode))
        return None
    until_stopped = RUNS_UNTIL_STOPPED.search(shown) and "--help" not in shown
    if "--demo=avr" in shown and not os.access(BIN + "/telk-avr", os.X_OK):
        until_stopped = False
    try:
        out, err = shell.communicate(timeout=3 if until_stopped else 30)
        if until_stopped:
            fail("%s ended by itself with %d: %s" % (shown, shell.returncode, err.strip()))
            return None
    except subprocess.TimeoutExpired:
        if not until_stopped:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.communicate()
            fail(shown + " did not end within 30 s")
            return None
        child = telk_child(shell)
        os.kill(child if child else shell.pid, signal.SIGTERM)
        try:
            out, err = shell.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.communicate()
            fail(shown + " did not end on SIGTERM")
            return None
    status = shell.returncode
    if NEEDS_A_BOARD.search(shown):
        if status == 0 or not err.strip():
            fail("%s without a board: status %d, said %r" % (shown, status, err))
        return out
    if "--demo=avr" in shown and not os.access(BIN + "/telk-avr", os.X_OK):
        if status != 1 or "install the telk-firmware package" not in err:
            fail("%s without the firmware: status %d, said %r" % (shown, status, err))
        return out
    if status != 0:
        fail("%s ended with %d: %s" % (shown, status, err.strip()))
    lines = out.splitlines()
    if expected:
        if len(lines) != len(expected) or not all(shape(want).match(got) for want, got in zip(expected, lines)):
            fail("%s printed %r, the page shows %r" % (shown, lines, expected))
    return out


def run_block(scene, block, cwd):
    """Each command with the output lines shown under it, and its comment's "prints: …"."""
    entries = []
    for line in block.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("(") and entries:
            entries[-1][1].append(line)
            continue
        command, _, comment = line.partition("  #")
        printed = re.search(r"prints: (.*)", comment)
        entries.append((command.strip(), [printed.group(1)] if printed else []))
    for command, expected in entries:
        run(scene, command, expected, cwd)


def main():
    readme = open(os.path.join(SOURCE, "README.md")).read()
    remote = open(os.path.join(SOURCE, "docs", "remote-line.md")).read()
    scratch = tempfile.mkdtemp(prefix="telk-docs-")
    scene = Scene(scratch)
    try:
        (yaml_text,) = blocks(remote, "yaml")
        scene.start_ser2net(yaml_text)
        for heading in ("## Running", "## From a script"):
            cwd = os.path.join(scratch, heading.strip("# ").replace(" ", "-"))
            os.mkdir(cwd)
            for block in blocks(section(readme, heading), "sh"):
                if block.startswith("# row_check.sh"):
                    script = open(os.path.join(SOURCE, "examples", "row_check", "row_check.sh")).read()
                    if code_of(block) != code_of(script):
                        fail("the README's row_check.sh is not examples/row_check/row_check.sh")
                    continue
                if "row_check.sh /tmp/node" in block:
                    start_node, command = block.strip().splitlines()
                    run(scene, start_node.partition("  #")[0].strip(), [], cwd)
                    out = run(scene, command, [], SOURCE)
                    if out is not None and out.splitlines() != ["row 2 of node 4 holds 7 0 255 42", "passed"]:
                        fail("the row check printed %r" % out)
                    continue
                run_block(scene, block, cwd)
        cwd = os.path.join(scratch, "remote-line")
        os.mkdir(cwd)
        for block in blocks(remote, "sh"):
            run_block(scene, block, cwd)
    finally:
        scene.stop()
    if failures:
        print("%d command(s) do not do what the pages show" % len(failures))
        return 1
    print("every command ran as the pages show")
    return 0


if __name__ == "__main__":
    sys.exit(main())
