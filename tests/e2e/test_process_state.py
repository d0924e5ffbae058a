"""What the program makes of the process it is started in: standard output that cannot be
written, standard descriptors that are closed, signals a launcher left ignored, and limits
on descriptors and memory."""
import datetime
import fcntl
import os
import resource
import struct
import tempfile
import time
import signal
import subprocess
from dataclasses import dataclass

import pytest

from backtrace import finish, inside_x_libraries
from fatal import assert_fatal, fatal_text, only_a_fatal_line
from runs import base_env, run, sanitized
from sensor import in_namespace, namespace_command
from standin_programs import rotation_calls
from waiting import DEADLINE

ENOSPC = "write /dev/stdout: no space left on device"


def run_with(binary, args, env, stdout, preexec=None, restore_signals=True, timeout=20):
    """Runs the binary with the given stdout (a descriptor, or None for a closed one)."""
    def prepare():
        if stdout is None:
            os.close(1)
        if preexec:
            preexec()
    child = subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL,
                             stderr=subprocess.PIPE, preexec_fn=prepare,
                             restore_signals=restore_signals)
    out, err = child.communicate(timeout=timeout)
    return child.returncode, out, err


def ignore(*signals):
    return lambda: [signal.signal(number, signal.SIG_IGN) for number in signals]


# ---------------------------------------------------------------- standard output fails

WRITERS = [["version"], ["version", "-s"], ["--help"], ["help", "left"], ["completion", "bash"],
           ["__complete", "l"], ["list"]]


@pytest.fixture
def broken_pipe():
    """The write end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    yield write_end
    os.close(write_end)


@pytest.mark.parametrize("args", [pytest.param(args, id=" ".join(args)) for args in WRITERS])
def test_output_that_cannot_be_written_fails_the_run(tiltvane, xvfb, args, broken_pipe):
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "DISPLAY": xvfb}
    with open("/dev/full", "wb") as full:
        cases = [
            ("full disk", full.fileno(), None, ENOSPC),
            ("reader gone, SIGPIPE ignored", broken_pipe, ignore(signal.SIGPIPE),
             "write /dev/stdout: broken pipe"),
            ("stdout closed", None, None, "write /dev/stdout: bad file descriptor"),
        ]
        for name, stdout, preexec, text in cases:
            rc, _, err = run_with(tiltvane, args, env, stdout, preexec, restore_signals=False)
            assert rc == 1, f"{name}: status {rc}, stderr {err!r}"
            assert assert_fatal(err, text) == (b"Completion ended with directive: NoFileComp\n"
                                               if args[0] == "__complete" else b""), name


def test_reader_gone_with_sigpipe_at_its_default_kills_as_it_always_did(tiltvane, broken_pipe):
    rc, _, err = run_with(tiltvane, ["completion", "zsh"], {"PATH": "/usr/bin:/bin"}, broken_pipe)
    assert (rc, err) == (-signal.SIGPIPE, b"")


# ---------------------------------------------------------------- standard output is slow

F_SETPIPE_SZ = 1031
PAGE = 4096
READER_DELAY = 0.5


def run_into_slow_pipe(binary, args, env, fd):
    """Runs the binary with descriptor `fd` (1 or 2) on a non-blocking pipe of one page that
    holds all but one byte already, read only after a while; the other stream goes to a file.
    Returns (status, what the pipe got after its filling, the other stream)."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, PAGE)
    os.set_blocking(write_end, False)
    filling = b"f" * (PAGE - 1)
    os.write(write_end, filling)
    with tempfile.TemporaryFile() as other:
        streams = {"stdout": write_end, "stderr": other} if fd == 1 else \
            {"stdout": other, "stderr": write_end}
        child = subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL, **streams)
        os.close(write_end)
        time.sleep(READER_DELAY)  # the reader's own pace; the verdict is the bytes and the status
        with os.fdopen(read_end, "rb") as reader:
            got = reader.read()
        rc = child.wait(timeout=20)
        other.seek(0)
        rest = other.read()
    assert got.startswith(filling), f"the filling came back as {got[:PAGE]!r}"
    return rc, got[len(filling):], rest


@pytest.mark.parametrize("args", [pytest.param(args, id=" ".join(args))
                                  for args in WRITERS + [["completion", "powershell"]]])
def test_slow_non_blocking_output_loses_nothing(tiltvane, xvfb, args):
    env = base_env(xvfb, "/usr/bin:/bin")
    normal = run(tiltvane, args, env)
    assert normal.rc == 0 and len(normal.out) > 1, normal
    rc, out, err = run_into_slow_pipe(tiltvane, args, env, 1)
    assert (rc, err) == (0, normal.err)
    assert out == normal.out, f"{len(out)} of {len(normal.out)} bytes arrived"


def test_slow_non_blocking_error_stream_gets_the_whole_fatal_line(tiltvane, standins):
    name = "x" * (2 * PAGE)
    rc, err, out = run_into_slow_pipe(tiltvane, ["left", "-d", "screen"], standins.env(name), 2)
    assert (rc, out) == (1, b"")
    assert_fatal(err, f'cannot open X display "{name}"', at_end=False)


# ---------------------------------------------------------------- what a launcher left behind

def parent_descriptors_script(standins):
    """An `sh` that notes where its parent's descriptors 0 to 2 lead, then fails."""
    report = os.path.join(standins.state, "parent-fds")
    standins.put_file("sh", (f"#!/bin/sh\nreadlink /proc/$PPID/fd/0 /proc/$PPID/fd/1 "
                             f"/proc/$PPID/fd/2 > {report}\nexit 1\n").encode())
    return report


@pytest.mark.parametrize("closed", [pytest.param([2], id="stderr"), pytest.param([0, 1, 2], id="all three")])
def test_closed_standard_descriptors_are_taken_by_the_null_device(tiltvane, xvfb, standins,
                                                                  closed):
    """Else the X connection's socket would get a standard number, and the fatal line land in it."""
    report = parent_descriptors_script(standins)
    shell = "exec " + " ".join(f"{fd}>&-" for fd in closed) + ' "$@"'
    result = run("/bin/sh", ["-c", shell, "sh", tiltvane, "left", "-d", "screen"],
                 standins.env(xvfb, system=True))
    assert result.rc == 1
    with open(report) as targets:
        leads = targets.read().split()
    for fd in closed:
        assert leads[fd] == "/dev/null", f"descriptor {fd} leads to {leads[fd]}"


MONITOR = b" 0: +*VGA-1 1/1x1/1+0+0  VGA-1\n"


@pytest.mark.parametrize("args, expected", [
    pytest.param(["left", "-d", "screen"], lambda out: out == b"", id="rotation"),
    pytest.param(["list"], lambda out: out.startswith(b"DISPLAYS:\nID\tState\tResolution\tName\n" + MONITOR),
                 id="list"),
    pytest.param(["__complete", "-d", ""], lambda out: out.startswith(b"VGA-1\n"), id="completion of -d"),
])
def test_ignored_sigchld_does_not_lose_the_children(tiltvane, xvfb, standins, args, expected):
    standins.behave("xrandr", writes=[(1, MONITOR)] if args[0] != "left" else [])
    rc, out, err = run_with(tiltvane, args, standins.env(xvfb), subprocess.PIPE,
                            ignore(signal.SIGCHLD), restore_signals=False)
    assert rc == 0, err
    assert b"wait:" not in err
    assert expected(out), out
    if args[0] == "left":
        assert standins.argvs() == rotation_calls("screen", "left")


def test_children_get_sigpipe_and_sigchld_at_their_defaults(tiltvane, xvfb, standins):
    report = os.path.join(standins.state, "sigign")
    standins.put_file("xrandr", f"#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > {report}\n"
                      .encode())
    rc, _, err = run_with(tiltvane, ["left", "-d", "screen"], standins.env(xvfb, system=True),
                       subprocess.DEVNULL, ignore(signal.SIGPIPE, signal.SIGCHLD),
                       restore_signals=False)
    assert (rc, err) == (0, b"")
    with open(report) as status:
        mask = int(status.read().split()[1], 16)
    assert mask & (1 << (signal.SIGPIPE - 1)) == 0, "SIGPIPE reached the child ignored"
    assert mask & (1 << (signal.SIGCHLD - 1)) == 0, "SIGCHLD reached the child ignored"


# ---------------------------------------------------------------- a time zone that is no file

ROTATION = ["left", "-d", "screen"]


def zone_file(path, offset, name, rule=None):
    """A time zone file (TZif) of one zone: `offset` seconds east of UTC. With a `rule`, a file
    of version 2 that changes to the zone in 1970 and ends with the rule for the times past it."""
    changes = 1 if rule else 0

    def block(time_format):
        counts = struct.pack(">6l", 0, 0, 0, changes, 1, len(name) + 1)  # one type
        times = struct.pack(time_format, 0) + b"\0" if changes else b""
        return (b"TZif" + (b"2" if rule else b"\0") + bytes(15) + counts + times +
                struct.pack(">lBB", offset, 0, 0) + name + b"\0")
    with open(path, "wb") as out:
        out.write(block(">l") + (block(">q") + b"\n" + rule + b"\n" if rule else b""))


def named_pipe(path):
    os.mkfifo(path)
    return path


def zone_by_path_with_rules_in(d, make_rules):
    """TZ names a zone file outside TZDIR by its path, and the file ends with a summer time
    without dates, which the C library takes from TZDIR's posixrules inside each localtime_r."""
    os.makedirs(f"{d}/dir")
    make_rules(f"{d}/dir/posixrules")
    zone_file(f"{d}/zone", -18000, b"EST", rule=b"AAA5BBB")
    return {"TZDIR": f"{d}/dir", "TZ": f"{d}/zone"}


# the failing xrandr's last act before it ends: posixrules becomes a named pipe
PIPE_FOR_RULES = "rm {zones}/dir/posixrules && mkfifo {zones}/dir/posixrules\n"

IST = datetime.timedelta(hours=5, minutes=30)
ZONES = [  # what TZ (and TZDIR) name, the offset of the stamps, what xrandr does before failing
    pytest.param(lambda d: zone_file(f"{d}/Zone", 19800, b"IST") or
                 {"TZDIR": d, "TZ": "Zone"}, IST, "", id="a zone file in TZDIR"),
    pytest.param(lambda d: {"TZ": named_pipe(f"{d}/pipe")}, datetime.timedelta(0), "", id="a named pipe"),
    pytest.param(lambda d: {"TZ": ":" + named_pipe(f"{d}/pipe")},
                 datetime.timedelta(0), "", id="a named pipe after ':'"),
    pytest.param(lambda d: named_pipe(f"{d}/Zone") and {"TZDIR": d, "TZ": "Zone"},
                 datetime.timedelta(0), "", id="a named pipe in TZDIR"),
    # a rule with a summer time but no dates takes them from TZDIR's posixrules
    pytest.param(lambda d: named_pipe(f"{d}/posixrules") and
                 {"TZDIR": d, "TZ": "ABC5DEF"}, datetime.timedelta(0), "", id="posixrules a named pipe"),
    pytest.param(lambda d: zone_by_path_with_rules_in(d, named_pipe), datetime.timedelta(0), "",
                 id="a zone file by its path, posixrules a named pipe"),
    pytest.param(lambda d: zone_by_path_with_rules_in(d, lambda p: zone_file(p, 0, b"UTC")),
                 datetime.timedelta(0), PIPE_FOR_RULES,
                 id="a zone file by its path, posixrules a named pipe after start-up"),
    pytest.param(lambda d: {"TZ": "/dev/stdin"}, datetime.timedelta(0), "",
                 id="/dev/stdin on a pipe held open"),
]


def run_holding_stdin(argv, env, timeout=20):
    """Runs argv with stdin a pipe that stays open, and empty, until the run has ended."""
    child = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        child.wait(timeout=timeout)  # the outputs are a few lines, well inside the pipes
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        pytest.fail(f"{argv[1:]} still ran after {timeout} s")
    finally:
        child.stdin.close()
    return child.returncode, child.stdout.read(), child.stderr.read()


@pytest.mark.parametrize("make, offset, meanwhile", ZONES)
def test_a_zone_file_that_is_no_regular_file_is_not_read(tiltvane, xvfb, standins, workdir,
                                                         make, offset, meanwhile):
    """Else the start-up, or the fatal line, waits for ever on a pipe no one writes to. Stamps
    are then in UTC, and the children get the environment as it came."""
    zones = os.path.join(workdir, "zones")
    os.makedirs(zones)
    env = standins.env(xvfb, system=True)
    env.update(make(zones))
    environ = os.path.join(standins.state, "environ")
    standins.put_file("xrandr", f"#!/bin/sh\ncat /proc/$$/environ > {environ}\n"
                      f"{meanwhile.format(zones=zones)}exit 1\n".encode())
    for args in (["version", "-s"], ["__complete", "l"]):
        expected = run(tiltvane, args, base_env())
        assert run_holding_stdin([tiltvane] + args, env) == (0, expected.out, expected.err), args
    rc, out, err = run_holding_stdin([tiltvane] + ROTATION, env)
    assert (rc, out) == (1, b"")
    assert_fatal(err, "exit status 1", utc_offset=offset, at_end=False)
    with open(environ, "rb") as inherited:
        assert inherited.read() == b"".join(f"{k}={v}\0".encode() for k, v in env.items())


# ---------------------------------------------------------------- limits and a missing /dev/null

@pytest.mark.parametrize("args, limit, stdin_closed, text", [
    pytest.param(ROTATION, 4, False, "pipe: too many open files", id="rotation 4"),
    pytest.param(ROTATION, 6, False, "pipe: too many open files",
                 id="rotation 6"),  # the first pipe opens, the second does not
    pytest.param(ROTATION, 7, False, "open /dev/null: too many open files", id="rotation 7"),
    # stdin closed leaves the loader a descriptor for the libraries, and then /dev/null takes
    # it: there is no room for the timer
    pytest.param(["--daemon"], 3, True, "timerfd_create: too many open files", id="daemon 3, stdin closed"),
    # the timer holds the last descriptor, and the sensor, saying left, cannot be read: read as
    # no sensor, the daemon would never turn nor end
    pytest.param(["--daemon", "-d", "screen"], 4, False, "open /sys/bus/iio/devices: too many open files",
                 id="daemon 4"),
])
def test_too_few_descriptors_name_what_failed(tiltvane, xvfb, standins, sensor, args, limit,
                                              stdin_closed, text):
    if stdin_closed and sanitized(tiltvane):
        pytest.skip("the sanitizer runtime, before any code of ours, loops for ever reserving the "
                    "closed stdin when no descriptor is free (and with stdin open the loader has "
                    "none left for the libraries)")

    def few():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        if stdin_closed:
            os.close(0)
    if args[0] == "--daemon":
        sensor.set(8, 0)
        argv = in_namespace(sensor.root, [tiltvane] + args)
        # subprocess.run kills what outlives its timeout: a daemon that never ends
        child = subprocess.run(argv, env=standins.env(xvfb), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               preexec_fn=few, timeout=DEADLINE)
        rc, err = child.returncode, child.stderr
    else:
        rc, _, err = run_with(tiltvane, args, standins.env(xvfb), subprocess.DEVNULL, few)
    assert rc == 1
    assert_fatal(err, text, at_end=False)
    assert standins.argvs() == []


@pytest.mark.parametrize("args, shell", [
    pytest.param(ROTATION, 'exec "$@"', id="rotation"),
    # taking the closed stdin fails before anything else can open /dev/null
    pytest.param(["version"], 'exec "$@" 0<&-', id="version, stdin closed"),
])
def test_missing_null_device_is_named_not_the_program(tiltvane, xvfb, standins, args, shell):
    argv = namespace_command(["-t", "tmpfs", "none", "/dev"],
                             ["/bin/sh", "-c", shell, "sh", tiltvane] + args)
    result = run(argv[0], argv[1:], standins.env(xvfb))
    assert (result.rc, result.out) == (1, b"")
    assert_fatal(result.err, "open /dev/null: no such file or directory", at_end=False)
    assert standins.argvs() == []


SMALL_STACK_KIB = 64


@pytest.mark.parametrize("args", [pytest.param(args, id=" ".join(args)) for args in [["list"], ROTATION]])
def test_small_stack_limit_changes_nothing(tiltvane, xvfb, standins, args):
    """The children run under the same limit: plain shell scripts, which need little stack."""
    log = os.path.join(standins.state, "runs")
    standins.put_file("xrandr", f"#!/bin/sh\necho xrandr \"$*\" >> {log}\n"
                      "echo ' 0: +*screen 1/1x1/1+0+0  screen'\n".encode())
    standins.put_file("sh", f"#!/bin/sh\necho sh \"$*\" >> {log}\n".encode())
    env = standins.env(xvfb, system=True)

    def runs_of(preexec=None):
        """(status, stdout, stderr) and what the children logged."""
        result = run_with(tiltvane, args, env, subprocess.PIPE, preexec)
        with open(log, "a+b") as runs:
            runs.seek(0)
            logged = runs.read()
        os.unlink(log)
        return result, logged

    def small():
        resource.setrlimit(resource.RLIMIT_STACK, (SMALL_STACK_KIB << 10, SMALL_STACK_KIB << 10))
    normal = runs_of()
    assert normal[0][0] == 0 and normal[1], normal
    assert runs_of(small) == normal


def test_out_of_memory_ends_through_the_fatal_line(tiltvane, xvfb, standins):
    """The listing keeps at most 1 MiB of xrandr's output, so the address space is cut to what a
    one-line listing needs (found by bisection, in pages) and a quarter MiB more. xrandr is a
    plain shell script here: it runs under the same limit."""
    if sanitized(tiltvane):
        pytest.skip("an AddressSanitizer build cannot run under an address-space limit")
    env = standins.env(xvfb, system=True)

    def listing(limit):
        def small():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return run_with(tiltvane, ["list"], env, subprocess.PIPE, small, timeout=60)
    standins.put_file("xrandr", b"#!/bin/sh\necho 'Monitors: 0'\n")
    low, high = 0, 256 << 20
    assert listing(high)[0] == 0, "a one-line listing fails in 256 MiB"
    while high - low > 4096:
        middle = (low + high) // 2 // 4096 * 4096
        low, high = (low, middle) if listing(middle)[0] == 0 else (middle, high)
    standins.put_file("xrandr", b"#!/bin/sh\nhead -c 3000000 /dev/zero\n")
    rc, _, err = listing(high + (256 << 10))
    assert rc == 1, f"status {rc} in {high + (256 << 10)} bytes, stderr {err!r}"
    assert_fatal(err, "out of memory", at_end=False)


# ---------------------------------------------------------------- memory limits from the start

LIMITED_RUNS = [["version"], ["--help"], ["completion", "bash"], ["list"],
                ["normal", "-d", "screen"]]
# each limit is scanned in steps of so many KiB
LIMITS = {"ulimit -d": (resource.RLIMIT_DATA, 4), "ulimit -v": (resource.RLIMIT_AS, 16)}
NORMAL_STEPS_AFTER = 4  # the scan goes on this far past the first normal run
HANG = 20  # seconds after which a limited run counts as hung


@dataclass
class Limited:
    """A run under a limit: whether the loader handed over to the program, its status (None: it
    hung), its streams, and where it stood if it crashed or hung (the objects of its frames)."""
    reached: bool
    rc: int
    out: bytes
    err: bytes
    stopped: list = None


def run_limited(argv, env, limit, kib):
    """argv under the limit, in an environment that preloads loaded.c and backtrace.c. The loader
    of one release reports the memory it lacks (status 127), another's dies of it (SIGSEGV, with
    only its own frames on the stack): what tells them from the program is whether the loader
    handed over, which loaded.c's file tells, whatever the status. The program's constructors
    (its start-up's first among them) run after that, and count as the program's."""
    trace, loaded = env["BACKTRACE_FILE"], env["LOADED_FILE"]
    for path in (trace, loaded):
        if os.path.exists(path):
            os.unlink(path)

    def cap():
        resource.setrlimit(limit, (kib << 10, kib << 10))
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=cap)
    try:
        ended = finish(child, trace, HANG)
    finally:
        if child.returncode is None:
            child.kill()
            child.wait()
    return Limited(os.path.exists(loaded), *ended)


def lowest_limit_that_starts(argv, env, limit):
    """The lowest limit, in KiB, under which the loader hands over to the program."""
    low, high = 0, 1 << 20  # KiB: nothing starts at 0, everything at 1 GiB
    while high - low > 1:
        middle = (low + high) // 2
        started = run_limited(argv, env, limit, middle).reached
        low, high = (low, middle) if started else (middle, high)
    return high


@pytest.mark.parametrize("limit_name", LIMITS)
@pytest.mark.parametrize("args", [pytest.param(args, id=" ".join(args)) for args in LIMITED_RUNS])
def test_any_memory_limit_ends_in_the_output_or_one_fatal_line(tiltvane, xvfb, preloads, workdir,
                                                                 args, limit_name):
    """Every limit under which the program's own code runs ends as without a limit or in one
    fatal line, unless the X libraries crash or hang by themselves; below the lowest of those
    limits, and where the loader still fails above it, the loader fails as it may."""
    if sanitized(tiltvane):
        pytest.skip("an AddressSanitizer build cannot run under a memory limit")
    limit, step = LIMITS[limit_name]
    preload = preloads("backtrace")
    env = dict(base_env(xvfb, "/usr/bin:/bin"), LD_PRELOAD=f"{preloads('loaded')}:{preload}",
               BACKTRACE_FILE=os.path.join(workdir, "backtrace"),
               LOADED_FILE=os.path.join(workdir, "loaded"))
    argv = [tiltvane] + args
    normal = run(tiltvane, args, env)
    assert normal.rc == 0, normal
    kib = lowest_limit_that_starts(argv, env, limit)
    faults, endings, normal_steps = [], set(), 0
    while normal_steps <= NORMAL_STEPS_AFTER:
        assert kib < 64 << 10, f"no normal run up to {kib} KiB; endings seen: {sorted(endings)}"
        ran = run_limited(argv, env, limit, kib)
        if ran.rc == 0 and (ran.out, ran.err) == (normal.out, normal.err):
            normal_steps += 1
        elif ran.rc == 1 and only_a_fatal_line(ran.err):
            endings.add(fatal_text(ran.err))
        elif ran.reached and not (ran.stopped and inside_x_libraries(ran.stopped,
                                                                     os.path.dirname(preload))):
            faults.append((kib, ran.rc, ran.out[-200:], ran.err[:300], ran.stopped))
        kib += step
    assert faults == [], \
        f"{limit_name} in KiB: (limit, status, stdout end, stderr start, where it stopped)"
