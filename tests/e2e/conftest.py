"""Shared fixtures for the end-to-end suite: the built binary, a real Xvfb, stand-in programs,
a fake accelerometer tree, and runs of the binary with exact capture of its streams."""
import ctypes
import ctypes.util
import datetime
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standins", "standin")
HELP_DIR = os.path.join(HERE, "..", "unit", "data", "help")
MOUNT = shutil.which("mount", path="/usr/bin:/bin:/usr/sbin:/sbin")
UNSHARE = shutil.which("unshare", path="/usr/bin:/bin:/usr/sbin:/sbin")

# Coordinate Transformation Matrix of each xrandr rotation name
MATRIX = {
    "normal": "0 0 0 0 0 0 0 0 0",
    "inverted": "-1 0 1 0 -1 1 0 0 1",
    "left": "0 -1 1 1 0 0 0 0 1",
    "right": "0 1 0 -1 0 1 0 0 1",
}
# slave pointers of a fresh Xvfb, in the server's order
FRESH_SLAVE_POINTERS = (4, 6)


@pytest.fixture(scope="session")
def tiltvane():
    path = os.environ.get("TILTVANE")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("set TILTVANE to the built tiltvane binary (ctest does)")
    return os.path.abspath(path)


def sanitized(binary):
    """Whether the binary was built with AddressSanitizer, which cannot run under a memory limit
    and keeps an allocator of its own."""
    with open(binary, "rb") as image:
        return b"__asan_init" in image.read()


def die_with_parent():
    """In a child before its exec: a test run that is killed takes the child with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_xvfb():
    """Starts an X server on a free display; returns (DISPLAY, process)."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is not installed (script/test installs it)")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start")
    return ":" + number, server


@pytest.fixture(scope="session")
def xvfb():
    """A real X server kept for the session; yields its DISPLAY."""
    display, server = start_xvfb()
    yield display
    server.terminate()
    server.wait()


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="tiltvane-e2e-") as path:
        yield path


def base_env(display=None, path=None):
    """A small, fixed environment: TZ pinned so the fatal line's time is predictable."""
    env = {"PATH": path if path is not None else os.environ.get("PATH", "/usr/bin:/bin"),
           "TZ": "UTC", "LC_ALL": "C"}
    if display is not None:
        env["DISPLAY"] = display
    return env


# ---------------------------------------------------------------- stand-in programs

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
                entries = [json.loads(line) for line in log]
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


@pytest.fixture
def standins(workdir):
    """Recording xrandr, sh and xinput that succeed silently unless told otherwise."""
    fake = Standins(os.path.join(workdir, "standins"))
    fake.install("xrandr", "sh", "xinput")
    return fake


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


# ---------------------------------------------------------------- the accelerometer

class Sensor:
    """A tree to bind over /sys/bus, holding iio/devices/<entry>/in_accel_<axis>_raw files."""

    def __init__(self, root):
        self.root = root
        self.devices = os.path.join(root, "iio", "devices")
        os.makedirs(self.devices)

    def write(self, entry, axis, content):
        """Replaces one axis file in one step, so a running program never reads half of it."""
        directory = os.path.join(self.devices, entry)
        os.makedirs(directory, exist_ok=True)
        temporary = os.path.join(directory, f".{axis}.tmp")
        with open(temporary, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)
        os.rename(temporary, os.path.join(directory, f"in_accel_{axis}_raw"))

    def set(self, x, y, z=0, entry="iio:device0"):
        for axis, value in (("x", x), ("y", y), ("z", z)):
            self.write(entry, axis, f"{value}\n")

    def remove(self, entry="iio:device0"):
        shutil.rmtree(os.path.join(self.devices, entry))


@pytest.fixture
def sensor(workdir):
    return Sensor(os.path.join(workdir, "sys-bus"))


_namespace = {}


def namespace_prefix():
    """The unshare command that gives a private mount namespace, or a skip saying why not."""
    if "prefix" not in _namespace:
        _namespace["prefix"] = None
        candidates = [[UNSHARE, "-rm"]] + ([[UNSHARE, "-m"]] if os.geteuid() == 0 else [])
        for prefix in candidates if UNSHARE and MOUNT else []:
            probe = subprocess.run(prefix + ["/bin/true"], capture_output=True)
            if probe.returncode == 0:
                _namespace["prefix"] = prefix
                break
    if _namespace["prefix"] is None:
        pytest.skip("cannot make a private mount namespace here (unshare -rm fails, and unshare -m "
                    "needs root): the fake /sys/bus/iio tree cannot be mounted")
    return _namespace["prefix"]


def namespace_command(mount_args, argv):
    """argv run in a private mount namespace after `mount MOUNT_ARGS...`; the real /bin/sh and
    mount, by absolute path."""
    script = f'{MOUNT} {shlex.join(mount_args)} && exec "$@"'
    return namespace_prefix() + ["/bin/sh", "-c", script, "sh"] + list(argv)


def in_namespace(tree, argv):
    """argv run with `tree` bound over /sys/bus."""
    return namespace_command(["--bind", tree, "/sys/bus"], argv)


# ---------------------------------------------------------------- runs

@dataclass
class Result:
    rc: int
    out: bytes
    err: bytes
    elapsed: float = 0.0
    started: float = 0.0


def to_bytes(args):
    return [a if isinstance(a, bytes) else str(a).encode() for a in args]


def command(binary, args, sensor=None):
    argv = [binary.encode()] + to_bytes(args)
    return in_namespace(sensor.root, argv) if sensor is not None else argv


def run(binary, args, env, sensor=None, cwd=None, timeout=10, merged=False):
    """Runs the binary to its end. merged=True sends stderr into the stdout pipe, so that `out`
    holds both streams in the order they were written."""
    argv = command(binary, args, sensor)
    started = time.monotonic()
    # stdin is a pipe, not /dev/null, so that a child handed our stdin shows it
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if merged else subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"{args!r} still ran after {timeout} s; stdout {out!r}, stderr {err!r}")
    return Result(child.returncode, out, err or b"", time.monotonic() - started, started)


def run_apart_and_merged(binary, args, env_for, sensor=None, cwd=None, timeout=10):
    """Two runs: streams apart, then through one pipe. env_for() makes a fresh environment each."""
    apart = run(binary, args, env_for(), sensor, cwd, timeout)
    merged = run(binary, args, env_for(), sensor, cwd, timeout, merged=True)
    return apart, merged


_started = []


@pytest.fixture(autouse=True)
def stop_what_was_started():
    """Whatever a test started is gone when it ends, also when an assertion failed first."""
    yield
    while _started:
        child = _started.pop()
        if child.poll() is None:
            child.kill()
        child.wait()


def start(binary, args, env, sensor=None, cwd=None):
    """A running binary (for the loop) with both streams piped apart, and stdin a pipe."""
    child = subprocess.Popen(command(binary, args, sensor), env=env, cwd=cwd,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    child.started = time.monotonic()
    _started.append(child)
    return child


def stop(child, timeout=5):
    if child.poll() is None:
        child.terminate()
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    return Result(child.returncode, out, err, time.monotonic() - child.started, child.started)


# ---------------------------------------------------------------- the fatal line

FATAL_PREFIX = rb"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) "


def fatal_pattern(text):
    text = text.encode() if isinstance(text, str) else text
    return re.compile(FATAL_PREFIX + re.escape(text) + rb"\n")


def assert_fatal(data, text, utc_offset=datetime.timedelta(0), at_end=True):
    """data ends with (or, with at_end False, is) the fatal line for `text`, stamped with the local
    time of about now; returns what stood before it."""
    pattern = fatal_pattern(text)
    match = None
    for candidate in pattern.finditer(data):
        match = candidate
    assert match is not None and match.end() == len(data), \
        f"no fatal line {text!r} at the end of {data!r}"
    if not at_end:
        assert match.start() == 0, f"more than the fatal line in {data!r}"
    stamp = datetime.datetime(*(int(g) for g in match.groups()))
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + utc_offset
    assert abs((now - stamp).total_seconds()) < 30, f"fatal line stamped {stamp}, now is {now}"
    return data[:match.start()]


# ---------------------------------------------------------------- the X server's own view

class _XDeviceInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("type", ctypes.c_ulong), ("name", ctypes.c_char_p),
                ("num_classes", ctypes.c_int), ("use", ctypes.c_int),
                ("inputclassinfo", ctypes.c_void_p)]


def x_input_devices(display):
    """(id, name bytes, use) of every device, in the order libXi's XListInputDevices gives them."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xi = ctypes.CDLL(ctypes.util.find_library("Xi"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xi.XListInputDevices.restype = ctypes.POINTER(_XDeviceInfo)
    xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    xi.XFreeDeviceList.argtypes = [ctypes.POINTER(_XDeviceInfo)]
    connection = x11.XOpenDisplay(display.encode())
    assert connection, f"cannot open {display}"
    count = ctypes.c_int(0)
    devices = xi.XListInputDevices(connection, ctypes.byref(count))
    listed = [(devices[i].id, devices[i].name or b"", devices[i].use) for i in range(count.value)]
    if devices:
        xi.XFreeDeviceList(devices)
    x11.XCloseDisplay(connection)
    return listed


def x_tool(display, *args):
    """A real X utility (xrandr, xinput) against the display; returns its stdout bytes."""
    return subprocess.run(list(args), env=base_env(display, "/usr/bin:/bin"), check=True,
                          capture_output=True, timeout=20).stdout


def matrix_of(display, device):
    """The Coordinate Transformation Matrix of a device, as the X server holds it."""
    props = x_tool(display, "xinput", "list-props", str(device)).decode()
    line = re.search(r"Coordinate Transformation Matrix \(\d+\):\s*(.*)", props).group(1)
    return [round(float(v)) for v in line.split(",")]


def set_matrix(display, device, values):
    x_tool(display, "xinput", "set-prop", str(device), "--type=float",
           "Coordinate Transformation Matrix", *(str(v) for v in values))


# ---------------------------------------------------------------- golden help texts

def golden(name):
    """A golden help text of the unit tests (tests/unit/data/help/<name>.txt)."""
    path = os.path.join(HELP_DIR, name + ".txt")
    if not os.path.exists(path):
        pytest.fail(f"golden help text {os.path.normpath(path)} is missing")
    with open(path, "rb") as text:
        return text.read()


def usage_of(help_text):
    """The usage part of a help text: everything from its "Usage:" line on."""
    if help_text.startswith(b"Usage:\n"):
        return help_text
    at = help_text.find(b"\nUsage:\n")
    assert at >= 0, f"no Usage: line in {help_text!r}"
    return help_text[at + 1:]
