"""Shared fixtures for the end-to-end suite: the built binary, a real Xvfb, stand-in programs,
a fake accelerometer tree, and runs of the binary with exact capture of its streams."""
import ctypes
import ctypes.util
import datetime
import json
import os
import random
import re
import shlex
import shutil
import signal
import socket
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


@pytest.fixture(scope="session")
def preloads(tiltvane, tmp_path_factory):
    """build(name): a library made from tests/e2e/<name>.c, to preload into the binary. An
    AddressSanitizer build takes no preload (its runtime must come first): the test skips."""
    if sanitized(tiltvane):
        pytest.skip("an AddressSanitizer build takes no preloaded library")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.fail("no C compiler (cc or gcc) to build the preloaded libraries with")
    directory = tmp_path_factory.mktemp("preloads")

    def build(name):
        library = str(directory / f"{name}.so")
        if not os.path.exists(library):
            subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library,
                            os.path.join(HERE, f"{name}.c"), "-ldl"], check=True)
        return library
    return build


def die_with_parent():
    """In a child before its exec: a test run that is killed takes the child with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_xvfb(number=None):
    """Starts an X server on display `number`, or on the first free one; returns (DISPLAY,
    process), or (None, None) if that number is taken."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is not installed (script/test installs it)")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb"] + ([f":{number}"] if number is not None else []) +
        ["-noreset", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        server.wait()
        return None, None
    return ":" + number, server


def start_killable_xvfb():
    """An X server that a test may kill: on a display number drawn far above the numbers that
    servers choosing the first free one take (the other test runs' servers), so that no server
    started later comes up on the number its clients may still try. Returns (DISPLAY, process)."""
    for _ in range(20):
        display, server = start_xvfb(random.randrange(2000, 30000))
        if server is not None:
            return display, server
    pytest.fail("Xvfb did not start on any of 20 display numbers")


def remove_stale_socket(display):
    """A killed server leaves its socket file behind; a later server would reclaim it, but
    nothing else does."""
    path = f"/tmp/.X11-unix/X{display.lstrip(':')}"
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
    except ConnectionRefusedError:
        os.unlink(path)
    except OSError:
        pass
    finally:
        probe.close()


@pytest.fixture(scope="module")
def xvfb():
    """A real X server of this test file alone, started fresh for it (a file may add devices
    that the next would not expect), so that a whole-directory run sees what ctest's one file a
    process sees; yields its DISPLAY."""
    display, server = start_xvfb()
    if server is None:
        pytest.fail("Xvfb did not start")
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
        """The reading of one entry; an entry that is new appears whole, in one step."""
        new = not os.path.isdir(os.path.join(self.devices, entry))
        tree = Sensor(self.root + ".new") if new else self
        for axis, value in (("x", x), ("y", y), ("z", z)):
            tree.write(entry, axis, f"{value}\n")
        if new:
            os.rename(os.path.join(tree.devices, entry), os.path.join(self.devices, entry))
            shutil.rmtree(tree.root)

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


# ---------------------------------------------------------------- waiting for events

# how long a wait for an event may take before the test fails: far beyond what a loaded machine
# or the sanitizer build needs, so that only a program that is wrong reaches it
DEADLINE = 60


def wait_for(predicate, what, deadline=DEADLINE, seen=None):
    """Polls predicate until it gives a true value, and returns that value; after `deadline`
    seconds fails, naming what it waited for and what seen() shows (by default the last value)."""
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            shown = seen() if seen is not None else value
            pytest.fail(f"waited {deadline} s for {what}; saw {shown!r}")
        time.sleep(0.01)


def process_state(pid):
    """(state letter, parent pid) from /proc/PID/stat, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[1])


def has_stopped(pid):
    """True once pid is stopped by a signal, or has ended."""
    state = process_state(pid)
    return state is None or state[0] in ("T", "t", "Z", "X")


def children_of(pid):
    """(pid, state) of each child of pid, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(entry)
            if state is not None and state[1] == pid:
                found.append((int(entry), state[0]))
    return found


def descriptors(pid):
    return sorted(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))


def timer_descriptor(pid):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == "anon_inode:[timerfd]":
                return int(fd)
        except OSError:
            pass
    return None


def blocked_on_timer(pid):
    """True while pid sits in a system call on its timer descriptor (the read that waits for
    the next tick; while the process is stopped, the read it will resume)."""
    try:
        with open(f"/proc/{pid}/syscall") as syscall:
            fields = syscall.read().split()
        timer = timer_descriptor(pid)
    except PermissionError as error:
        pytest.fail(f"cannot see which system call the daemon waits in: {error}")
    except OSError:
        return False
    return timer is not None and len(fields) > 1 and fields[1] == hex(timer)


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


def run(binary, args, env, sensor=None, cwd=None, timeout=DEADLINE, merged=False):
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


def run_apart_and_merged(binary, args, env_for, sensor=None, cwd=None, timeout=DEADLINE):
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


def stop(child, timeout=DEADLINE):
    if child.poll() is None:
        child.terminate()
        child.send_signal(signal.SIGCONT)  # a stopped process takes the SIGTERM only when continued
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    return Result(child.returncode, out, err, time.monotonic() - child.started, child.started)


class Daemon:
    """A running `tiltvane --daemon` and the stand-ins it runs, seen from outside: which pass it
    is in, when its passes began, and stops that fall between two passes."""

    def __init__(self, child, standins):
        self.child = child
        self.standins = standins

    @property
    def pid(self):
        return self.child.pid

    def seen(self):
        """What a failed wait shows: the runs so far and the process's state."""
        return {"runs": self.standins.argvs(), "exit status": self.child.poll(),
                "state": process_state(self.pid), "children": children_of(self.pid),
                "waits for a tick": blocked_on_timer(self.pid)}

    def idle(self):
        """True while it waits for its next tick with every child reaped: between two passes."""
        if self.child.poll() is not None:
            pytest.fail(f"the daemon ended: {self.seen()!r}")
        return blocked_on_timer(self.pid) and not children_of(self.pid)

    def wait_for_runs(self, count, what=None):
        """Waits until `count` runs are recorded and the pass that made the last one has ended."""
        wait_for(lambda: len(self.standins.calls()) >= count and self.idle(),
                 what or f"{count} runs and the end of their pass", seen=self.seen)

    def wait_for_a_pass(self, what="a pass"):
        """Waits until a pass that began after this call has ended (also one that runs nothing):
        the tick that was next when the call came has been taken, and the loop waits again."""
        due = wait_for(lambda: self.idle() and self.next_tick(), "the daemon to wait for a tick",
                       seen=self.seen)
        wait_for(lambda: self.idle() and (self.next_tick() or 0) > due + 0.5,
                 f"the end of {what}", seen=self.seen)

    def descriptors_between_passes(self):
        """Its open descriptors, read while it waits for a tick (no pass began meanwhile)."""
        def read():
            runs = len(self.standins.calls())
            if not self.idle():
                return None
            found = descriptors(self.pid)
            return found if self.idle() and len(self.standins.calls()) == runs else None
        return wait_for(read, "a moment between two passes", seen=self.seen)

    def next_tick(self):
        """When the timer's next tick falls due (monotonic clock), while no tick is held."""
        fd = timer_descriptor(self.pid)
        try:
            with open(f"/proc/{self.pid}/fdinfo/{fd}") as info:
                fields = dict(line.split(":", 1) for line in info if ":" in line)
        except (OSError, TypeError):
            return None
        if int(fields["ticks"]) != 0:
            return None
        seconds, nanoseconds = (int(n) for n in fields["it_value"].strip(" ()\n").split(","))
        return time.monotonic() + seconds + nanoseconds / 1e9

    def pause(self):
        """Stops it (SIGSTOP) while it waits for a tick; returns when it is stopped there."""
        while True:
            self.wait_for_runs(0, "the end of a pass")
            os.kill(self.pid, signal.SIGSTOP)
            wait_for(lambda: has_stopped(self.pid), "the daemon to stop", seen=self.seen)
            if self.idle():
                return
            os.kill(self.pid, signal.SIGCONT)  # stopped inside a pass: let it end, then again

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def stop(self):
        """Ends it between two passes, so that no pass is cut short; returns its Result."""
        self.pause()
        return stop(self.child)

    def pass_starts(self):
        """When each pass began (its xrandr run), on the monotonic clock."""
        return [c.time for c in self.standins.calls() if c.name == "xrandr"]


def start_daemon(binary, args, standins, display, sensor):
    """`tiltvane --daemon ARGS` on the display, with the stand-ins and the fake sensor."""
    return Daemon(start(binary, ["--daemon"] + list(args), standins.env(display), sensor=sensor),
                  standins)


def step_latency(calls):
    """The longest step from one run of a pass to the next in `calls` (passes start at an
    xrandr run): a child's end, its reaping and the start of the next child. The start of a
    pass's first run after its tick takes about the same work, so this measures how late this
    machine, as loaded as it is now, makes a pass's start look."""
    steps = [later.time - earlier.time for earlier, later in zip(calls, calls[1:])
             if later.name != "xrandr"]
    return max(steps, default=0.0)


def lateness_bound(calls):
    """How late, at most, a pass's first run may be recorded after its tick on this machine as
    loaded as it is now: twice the longest step between two runs (see step_latency), plus
    0.1 s for waking from the timer and reading the sensor."""
    return 0.1 + 2 * step_latency(calls)


def assert_on_the_grid(starts, seconds, bound):
    """The passes that began at `starts` began `seconds` after the first of them (each within
    `bound`): relative to the first pass, so that the program's own start-up does not count."""
    offsets = [round(began - starts[0], 3) for began in starts]
    assert len(starts) >= len(seconds), (offsets, seconds)
    for offset, second in zip(offsets, seconds):
        assert abs(offset - second) <= bound, \
            f"passes began {offsets} s after the first, not {seconds} (within {bound:.3f} s)"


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
