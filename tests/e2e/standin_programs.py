"""The recording stand-ins for xrandr, sh and xinput (tests/e2e/standins/standin), how each
behaves, what they recorded, and the runs a rotation makes of them."""
import json
import os
from dataclasses import dataclass

from runs import base_env
from xserver import FRESH_SLAVE_POINTERS, MATRIX

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins", "standin")


@dataclass
class Call:
    name: str
    args: list
    time: float
    stdin_null: bool
    fds: dict
    cwd: str


def latin1(data):
    return data.decode("latin-1") if isinstance(data, bytes) else data


class Standins:
    """A bin directory of recording stand-ins, meant to stand first on PATH."""

    def __init__(self, root):
        self.bin = os.path.join(root, "bin")
        self.state = os.path.join(root, "state")
        os.makedirs(self.bin)
        os.makedirs(self.state)

    def install(self, *names):
        for name in names:
            os.symlink(STANDIN, os.path.join(self.bin, name))

    def remove(self, name):
        os.unlink(os.path.join(self.bin, name))

    def forget(self):
        """Starts the record afresh (and with it the counting of runs)."""
        log = os.path.join(self.state, "calls.log")
        if os.path.exists(log):
            os.unlink(log)

    def put_file(self, name, content, mode=0o755):
        """A file of the given bytes in place of a stand-in (a program that cannot start)."""
        path = os.path.join(self.bin, name)
        if os.path.lexists(path):
            os.unlink(path)
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, mode)
        return path

    def behave(self, name, call=None, writes=(), **behaviour):
        """How `name` behaves on its run number `call` (from 1), or on every run without one."""
        if writes:
            behaviour["writes"] = [[fd, latin1(data)] for fd, data in writes]
        path = os.path.join(self.state, name + ".json")
        table = {}
        if os.path.exists(path):
            with open(path, encoding="utf-8") as conf:
                table = json.load(conf)
        if call is None:
            table["default"] = behaviour
        else:
            table.setdefault("calls", {})[str(call)] = behaviour
        with open(path, "w", encoding="utf-8") as conf:
            json.dump(table, conf)

    def calls(self):
        try:
            with open(os.path.join(self.state, "calls.log"), encoding="utf-8") as log:
                # a line without its newline is a record still being written: not yet a run
                entries = [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [Call(e["name"], [a.encode("latin-1") for a in e["args"]], e["time"],
                     e["stdin_null"], e["fds"], e["cwd"]) for e in entries]

    def argvs(self):
        """Every run so far as (name, arguments as bytes)."""
        return [(c.name, c.args) for c in self.calls()]

    def env(self, display=None, system=False, **extra):
        """The environment of a run: the stand-ins first, the system directories only if asked."""
        path = self.bin + (":/usr/bin:/bin" if system else "")
        env = base_env(display, path)
        env["STANDIN_STATE"] = self.state
        env.update(extra)
        return env


def device_command(device_id, rotation):
    return (f"xinput set-prop {device_id} --type=float 'Coordinate Transformation Matrix' "
            f"{MATRIX[rotation]}").encode()


def rotation_calls(output, rotation, devices=FRESH_SLAVE_POINTERS):
    """The runs of one rotation: xrandr, then one sh per slave pointer."""
    output = output.encode() if isinstance(output, str) else output
    runs = [("xrandr", [b"--output", output, b"--rotate", rotation.encode()])]
    runs += [("sh", [b"-c", device_command(d, rotation)]) for d in devices]
    return runs


def shell_rotation_calls(output, rotation, devices=FRESH_SLAVE_POINTERS):
    """One rotation through a real sh: xrandr, then per slave pointer sh and the xinput it ran."""
    output = output.encode() if isinstance(output, str) else output
    runs = rotation_calls(output, rotation, devices=())
    for device in devices:
        runs += [("sh", [b"-c", device_command(device, rotation)]),
                 ("xinput", [b"set-prop", str(device).encode(), b"--type=float",
                             b"Coordinate Transformation Matrix"] + MATRIX[rotation].encode().split())]
    return runs
