"""Faults from outside: the X server dying, a pointer unplugged in the middle of a pass, a server
without XInput 2's notices, the sensor going away, the daemon stopped and continued, children that flood their pipes or crash,
and hostile display names."""
import os
import shutil
import signal
import time

import pytest

from daemon import PASS_RUNS, assert_on_the_ticks, lateness_bound, start_daemon, until_told
from fatal import assert_fatal
from runs import Result, run, start, stop
from standin_programs import rotation_calls, shell_rotation_calls
from waiting import DEADLINE, wait_for
from xserver import (MATRIX, matrix_of, remove_stale_socket, set_matrix, start_killable_xvfb,
                     start_proxy, x_input_devices, x_tool)


@pytest.fixture
def private_xvfb():
    """An X server of this test alone, so that it can be killed; yields (DISPLAY, process)."""
    display, server = start_killable_xvfb()
    yield display, server
    if server.poll() is None:
        server.kill()
    server.wait()
    remove_stale_socket(display)


@pytest.fixture
def proxy(workdir):
    """proxy(display, *modes): an X proxy in front of `display` that makes it look like a server
    of another kind (tests/e2e/xproxy.py); returns (the DISPLAY that reaches it, a function
    that gives the changes the proxy made so far, one line each)."""
    started = []

    def start(display, *modes):
        log = os.path.join(workdir, f"proxy-{len(started)}.log")
        reached, process = start_proxy(display, log, *modes)
        started.append(process)

        def changes():
            with open(log, "rb") as made:
                return made.read().splitlines()
        return reached, changes
    yield start
    for process in started:
        process.kill()
        process.wait()
        process.stdout.close()


def still_running(standins):
    """Processes started from the stand-ins' bin directory that have not ended."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
        except OSError:
            continue
        if any(word.startswith(standins.bin.encode()) for word in words):
            found.append((int(entry), words))
    return found


def with_real_programs(standins):
    """The stand-ins record each run, then become the real xrandr, sh and xinput."""
    for name in ("xrandr", "sh", "xinput"):
        standins.behave(name, exec=f"/usr/bin/{name}" if name != "sh" else "/bin/sh")


# ---------------------------------------------------------------- the X server dies

def test_x_server_killed_under_the_daemon_makes_the_next_rotation_fatal(
        tiltvane, private_xvfb, standins, sensor):
    name, server = private_xvfb
    with_real_programs(standins)
    sensor.set(0, -9)
    daemon = start_daemon(tiltvane, ["-d", "screen"], standins, name, sensor)
    one_pass = shell_rotation_calls("screen", "normal")
    daemon.wait_for_runs(2 * len(one_pass), "two whole passes against a live server")
    daemon.pause()  # the server dies between two passes
    server.kill()
    server.wait()
    passes = len(standins.calls()) // len(one_pass)
    daemon.resume()
    result = daemon.wait_for_its_end()  # the next pass must end the process, not hang in it
    assert result.rc == 1
    assert result.out == b""
    # the real xrandr cannot open the display: its exit status ends the program
    assert_fatal(result.err, "exit status 1", at_end=False)
    assert standins.argvs() == one_pass * passes + one_pass[:1]
    assert still_running(standins) == []


def server_killer(standins, server, status=0):
    """A program that kills the X server and ends with `status` once it is gone (its sockets
    closed)."""
    path = os.path.join(standins.state, "kill-x")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\nkill -KILL {server.pid}\n"
                     f"while [ -e /proc/{server.pid} ] && ! grep -q '^State:.*Z' /proc/{server.pid}/status; do\n"
                     f"  sleep 0.05\ndone\nexit {status}\n")
    os.chmod(path, 0o755)
    return path


@pytest.mark.parametrize("status, text", [(0, 'X connection to "{}" broken'), (1, "exit status 1")])
def test_x_server_dying_while_a_rotation_holds_its_connection_is_fatal(
        tiltvane, private_xvfb, standins, status, text):
    """The first device command kills the server; the rotation still holds its connection.
    When that command fails, the look at the devices that follows finds the connection broken,
    and the command's own failure, which came first, is the one told."""
    name, server = private_xvfb
    standins.behave("sh", call=1, exec=server_killer(standins, server, status))
    result = run(tiltvane, ["left", "-d", "screen"], standins.env(name, system=True))
    assert result.out == b""
    assert_fatal(result.err, text.format(name), at_end=False)
    assert result.rc == 1
    # a failing first command ends the run before the second device's
    assert standins.argvs() == rotation_calls("screen", "left")[:3 - status]


# ---------------------------------------------------------------- a pointer unplugged mid-pass

UNTURNED = [2, 0, 0, 0, 2, 0, 0, 0, 1]  # a matrix no preset sets
NORMAL = [int(v) for v in MATRIX["normal"].split()]


@pytest.fixture
def pens(private_xvfb):
    """A private X server with the masters "pen" and "pad" added, every slave pointer at
    UNTURNED; yields (DISPLAY, the id of the pen master, the slave pointers in list order,
    the id of the pen's own slave pointer)."""
    name, _ = private_xvfb
    for master in ("pen", "pad"):
        x_tool(name, "xinput", "create-master", master)
    devices = x_input_devices(name)
    pointers = [device for device, _, use in devices if use == 4]
    pen_pointer = next(device for device, label, _ in devices if label == b"pen XTEST pointer")
    assert pointers.index(pen_pointer) < len(pointers) - 1, f"nothing follows the pen: {devices}"
    for device in pointers:
        set_matrix(name, device, UNTURNED)
    pen = int(x_tool(name, "xinput", "list", "--id-only", "pen pointer"))
    return name, pen, pointers, pen_pointer


def unplugging_sh(standins, master):
    """An sh that first removes `master` and its slaves from the X server, as an unplugged
    device goes away between the listing and its command, then is the real sh."""
    path = os.path.join(standins.state, "unplug-then-sh")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\n/usr/bin/xinput remove-master {master} || exit 99\n"
                     f'exec /bin/sh "$@"\n')
    os.chmod(path, 0o755)
    return path


UNPLUGGED = [  # sh runs that fail (by number), whether the pen goes before the first; the text
    pytest.param({}, True, None, id="pen gone"),
    pytest.param({3: {"exit": 1}}, False, "exit status 1", id="pen there, its command fails"),
    pytest.param({4: {"exit": 3}}, True, "exit status 3", id="pen gone, a later command fails"),
]


@pytest.mark.parametrize("failing, unplug, text", UNPLUGGED)
def test_a_pointer_gone_since_the_listing_is_passed_over(tiltvane, pens, standins, failing,
                                                         unplug, text):
    """Only a pointer that the X server no longer lists is excused; a failure on one that it
    still lists is fatal as ever, and the pointers after it stay as they were."""
    name, pen, pointers, pen_pointer = pens
    with_real_programs(standins)
    if unplug:
        standins.behave("sh", call=1, exec=unplugging_sh(standins, pen))
    for call, behaviour in failing.items():
        standins.behave("sh", call=call, **behaviour)
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(name), timeout=30)
    assert result.out == b""
    runs = shell_rotation_calls("screen", "normal", pointers)
    if text is None:
        assert (result.err, result.rc) == (b"", 0)
        turned = [device for device in pointers if device != pen_pointer]
    else:
        assert_fatal(result.err, text, at_end=False)
        assert result.rc == 1
        at = max(failing)  # the failing sh ran no xinput
        runs, turned = runs[:2 * at], pointers[:at - 1]
    assert standins.argvs() == runs
    present = [device for device, _, _ in x_input_devices(name)]
    assert (pen_pointer in present) == (not unplug), present
    for device in pointers:
        if device in present:
            assert matrix_of(name, device) == (NORMAL if device in turned else UNTURNED), device


def replugging_sh(standins, pen_pointer, back_as, times, then, server=None):
    """An sh that, for the first `times` commands on `pen_pointer`, removes the pen's master and
    creates the master `back_as`, whose XTEST pointer the X server gives the lowest free id, the
    pen's, and fails as the command of a device unplugged under it does; later commands on it
    run the shell line `then`, every other command the real sh. The masters are changed on the
    DISPLAY `server`, by default on the one the sh is given."""
    count, path = (os.path.join(standins.state, n) for n in ("replugged", "replug-then-sh"))
    on = f"DISPLAY='{server}' " if server is not None else ""
    with open(path, "w") as script:
        script.write(f"""#!/bin/sh
case "$2" in "xinput set-prop {pen_pointer} "*) ;; *) exec /bin/sh "$@";; esac
read replugged < {count} 2>/dev/null || replugged=0
[ "$replugged" -ge {times} ] && {then}
[ "$replugged" -eq 0 ] && old=pen || old='{back_as}'
echo $((replugged + 1)) > {count}
{on}/usr/bin/xinput remove-master "$old pointer" && {on}/usr/bin/xinput create-master '{back_as}' || exit 99
exit 1
""")
    os.chmod(path, 0o755)
    return path


FOLLOWED = 3  # how often one pass follows a device replaced under its id
REPLUGGED = [  # the pen's name when back, how often it is replaced, its command then; the text
    pytest.param("pen2", 1, 'exec /bin/sh "$@"', None, id="back as another device"),
    pytest.param("pen", 1, 'exec /bin/sh "$@"', None, id="back under its own name"),
    pytest.param("pen2", 1, "exit 4", "exit status 4", id="back, and the new pen's command fails"),
    pytest.param("pen", 9, "exit 1", None, id="replaced at each of nine commands, left to the next pass"),
]


@pytest.mark.parametrize("back_as, times, then, text", REPLUGGED)
def test_a_pointer_back_under_its_id_gets_the_command_again(tiltvane, pens, standins, back_as,
                                                            times, then, text):
    """The X server gives a device plugged in the lowest free id: a pen unplugged under its
    command and plugged back is a new device under the old id, also under the old name, and
    the command runs again for it. The device that is there and fails is fatal as ever; one
    replaced again and again is followed FOLLOWED times, then left as a device plugged in
    after the listing is, until the next pass."""
    name, _, pointers, pen_pointer = pens
    with_real_programs(standins)
    standins.behave("sh", exec=replugging_sh(standins, pen_pointer, back_as, times, then))
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(name), timeout=30)
    assert result.out == b""
    at = pointers.index(pen_pointer)
    runs = shell_rotation_calls("screen", "normal", pointers[:at])
    failed_on_the_pen = rotation_calls("screen", "normal", [pen_pointer])[1:]
    runs += failed_on_the_pen * min(times, FOLLOWED + 1)
    if text is not None:
        assert_fatal(result.err, text, at_end=False)
        assert result.rc == 1
        assert standins.argvs() == runs + failed_on_the_pen
        return
    assert (result.err, result.rc) == (b"", 0)
    left = times > FOLLOWED
    if not left:
        runs += shell_rotation_calls("screen", "normal", [pen_pointer])[1:]
    runs += shell_rotation_calls("screen", "normal", pointers[at + 1:])[1:]
    assert standins.argvs() == runs
    now = {device: label for device, label, _ in x_input_devices(name)}
    assert now[pen_pointer] == f"{back_as} XTEST pointer".encode(), now
    identity = [1, 0, 0, 0, 1, 0, 0, 0, 1]  # what a new device starts with
    assert matrix_of(name, pen_pointer) == (identity if left else NORMAL)
    for device in pointers:
        if device != pen_pointer:
            assert matrix_of(name, device) == NORMAL, device


NOTICES = [  # what the proxy makes of the X server, the pen's name when back; whether it is
    # taken for another device and gets its command again
    pytest.param([], "pen", True, id="as it is"),
    pytest.param(["badselect"], "pen", False, id="selection refused"),
    pytest.param(["xi1"], "pen", False, id="XInput 1.5 only"),
    pytest.param(["dropge"], "pen", False, id="notices dropped"),
    pytest.param(["badselect"], "pen2", True, id="selection refused, back under another name"),
]


@pytest.mark.parametrize("modes, back_as, again", NOTICES)
def test_a_pointer_back_under_its_id_and_name_is_told_apart_by_the_servers_notices_alone(
        tiltvane, pens, standins, proxy, modes, back_as, again):
    """A pen unplugged under its command and plugged back under its own id and name: where the
    server tells the rotation of the removal, the pen gets its command again; where it cannot
    or will not, the pen is taken for the one listed, and its failure is fatal. Under another
    name it is another device all the same."""
    name, _, pointers, pen_pointer = pens
    reached, changes = proxy(name, *modes)
    with_real_programs(standins)
    standins.behave("sh", exec=replugging_sh(standins, pen_pointer, back_as, 1,
                                             'exec /bin/sh "$@"', server=name))
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(reached), timeout=30)
    assert result.out == b""
    at = pointers.index(pen_pointer)
    runs = shell_rotation_calls("screen", "normal", pointers[:at])
    runs += rotation_calls("screen", "normal", [pen_pointer])[1:]
    if again:
        assert (result.err, result.rc) == (b"", 0)
        runs += shell_rotation_calls("screen", "normal", pointers[at:])[1:]
    else:
        assert_fatal(result.err, "exit status 1", at_end=False)
        assert result.rc == 1
    assert standins.argvs() == runs
    assert bool(changes()) == bool(modes), changes()


def test_daemon_goes_on_after_a_pointer_unplugged_mid_pass(tiltvane, pens, standins, sensor):
    name, pen, pointers, pen_pointer = pens
    with_real_programs(standins)
    standins.behave("sh", call=1, exec=unplugging_sh(standins, pen))
    sensor.set(0, -9)
    daemon = start_daemon(tiltvane, ["-d", "screen"], standins, name, sensor)
    first = shell_rotation_calls("screen", "normal", pointers)
    later = shell_rotation_calls("screen", "normal", [d for d in pointers if d != pen_pointer])
    # three passes, the last one ended: stopped between passes, no stand-in outlives the test
    wanted = len(first) + 2 * len(later)
    daemon.wait_for_runs(wanted, "three passes, the first without the pen")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    assert result.rc == -signal.SIGTERM
    assert standins.argvs()[:wanted] == first + later + later
    for device in pointers:
        if device != pen_pointer:
            assert matrix_of(name, device) == NORMAL, device


@pytest.mark.parametrize("refused, failing, ran", [
    (1, None, 1),  # the listing of the pass: no device command runs
    (2, 1, 2),  # the look at the devices after the first command failed
])
def test_a_refused_device_listing_is_fatal(tiltvane, display, standins, preloads, refused,
                                           failing, ran):
    if failing:
        standins.behave("sh", call=failing, exit=1)
    env = standins.env(display, LD_PRELOAD=preloads("listing_refused"),
                       LISTING_REFUSED=str(refused))
    result = run(tiltvane, ["left"], env)
    assert result.out == b""
    assert_fatal(result.err, "cannot list the X input devices", at_end=False)
    assert result.rc == 1
    assert standins.argvs() == rotation_calls("eDP", "left")[:ran]


ENV = shutil.which("env", path="/usr/bin:/bin")


@pytest.mark.parametrize("refused, listed", [
    pytest.param(1, "/sys/bus/iio/devices", id="the devices directory"),
    # the display's own accelerometer: read as no entry, the base's axes would turn the screen
    pytest.param(2, "/sys/bus/iio/devices/iio:device0", id="the first entry"),
])
def test_memory_refused_to_a_listing_of_the_sensor_is_fatal(tiltvane, display, standins, sensor,
                                                            preloads, refused, listed):
    sensor.set(8, 0)  # the display's: left
    sensor.set(0, -9, entry="iio:device1")  # the base's: normal
    preload = [f"LD_PRELOAD={preloads('listing_refused')}", f"DIRECTORY_REFUSED={refused}"]
    result = run(ENV, preload + [tiltvane], standins.env(display), sensor=sensor)
    assert result.out == b""
    assert_fatal(result.err, f"fdopendir {listed}: cannot allocate memory", at_end=False)
    assert result.rc == 1
    assert standins.argvs() == []


SERVERS = [  # what the proxy makes of the X server; the text of the fatal line (None: none)
    pytest.param([], None, id="as it is"),
    pytest.param(["badselect"], None, id="selection refused"),
    pytest.param(["xi1"], None, id="XInput 1.5 only"),
    pytest.param(["noxi"], "cannot list the X input devices", id="no XInput"),
]


@pytest.mark.parametrize("modes, text", SERVERS)
def test_the_notices_of_removals_are_asked_for_only_where_the_server_gives_them(
        tiltvane, display, standins, proxy, modes, text):
    """Where the server has no XInput 2, or refuses to send its notices, a rotation turns every
    pointer as on any other server, and prints nothing. Without XInput at all the devices
    cannot be listed: libXi says once that the extension is missing, then the fatal line."""
    reached, changes = proxy(display, *modes)
    result = run(tiltvane, ["left"], standins.env(reached))
    assert result.out == b""
    calls = rotation_calls("eDP", "left")
    if text is None:
        assert (result.err, result.rc) == (b"", 0)
        assert standins.argvs() == calls
    else:
        lines = assert_fatal(result.err, text).splitlines()
        assert len(lines) == 1 and b'"XInputExtension"' in lines[0], result.err
        assert result.rc == 1
        assert standins.argvs() == calls[:1]
    assert bool(changes()) == bool(modes), changes()


# ---------------------------------------------------------------- the sensor comes and goes

def test_sensor_removed_and_recreated_under_the_daemon(tiltvane, display, standins, sensor):
    sensor.set(0, -9)
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    daemon.wait_for_runs(PASS_RUNS, "the first pass")
    daemon.pause()
    sensor.remove()
    before = standins.argvs()
    daemon.resume()
    daemon.wait_for_a_pass("a pass without the sensor")
    daemon.wait_for_a_pass("a second pass without the sensor")
    assert standins.argvs() == before, "a pass without the sensor ran something"
    sensor.set(8, 0)
    daemon.wait_for_runs(len(before) + PASS_RUNS, "a pass that finds the sensor again")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    argvs = standins.argvs()
    assert before == rotation_calls("eDP", "normal") * (len(before) // PASS_RUNS)
    found_again = argvs[len(before):]
    assert found_again == rotation_calls("eDP", "left") * (len(found_again) // PASS_RUNS)
    assert still_running(standins) == []


# ---------------------------------------------------------------- stopped and continued

def stop_for_two_ticks(tiltvane, display, standins, sensor):
    """A fresh daemon stopped after its first pass and continued just after the second tick
    behind the one it waited for. Returns whether the measurement tells (the pass for the held
    ticks began before the third tick), and (when the tick it waited for fell due, as a span read
    from its timer while it was stopped, None where the test read it only after that tick; when
    the test continued it; when the passes after the stop began; how many passes it made)."""
    standins.forget()
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    daemon.wait_for_runs(PASS_RUNS, "the first pass")
    daemon.pause()
    stopped = time.monotonic()
    due = daemon.next_tick_between()
    if due is not None:
        time.sleep(max(0.0, due[1] + 1 - time.monotonic()))
    continued = time.monotonic()
    daemon.resume()
    daemon.wait_for_runs(len(standins.calls()) + 3 * PASS_RUNS, "three passes after the stop")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    starts = daemon.pass_starts()
    after = [began for began in starts if began > stopped]
    return due is not None and after[0] < due[0] + 2, (due, continued, after, len(starts))


def test_daemon_stopped_and_continued_keeps_its_grid(tiltvane, display, standins, sensor):
    """Stopped for two ticks and continued just after the second: one held tick is taken at
    once, the other dropped, and the passes after it keep the whole-second grid. The grid is read
    from the daemon's timer while it is stopped; the test can tell only where the pass for the
    held ticks began before the third tick, so on a machine too loaded for that the measurement
    is taken again on a fresh daemon."""
    sensor.set(0, 9)
    due, continued, after, passes = until_told(
        lambda: stop_for_two_ticks(tiltvane, display, standins, sensor),
        "the held ticks' pass waited for the next tick")
    bound = lateness_bound(standins.calls())
    assert 0 <= after[0] - continued <= bound, \
        f"the held tick's pass began {after[0] - continued:.3f} s after the process continued"
    assert_on_the_ticks(after[1:], due, [2, 3], bound)
    assert standins.argvs() == rotation_calls("eDP", "inverted") * passes


# ---------------------------------------------------------------- children that flood

MIB = 1024 * 1024
CHUNK = 128 * 1024


def flood(label, size=8 * MIB):
    """`size` bytes for stdout and as many for stderr, written in turns: (fd, bytes) pairs. Every
    chunk starts with its own number and stream, and holds NUL, newline, tab and bytes above
    0x7f."""
    pattern = bytes(range(0x20, 0x7f)) + b"\n\0\t\xff\x80"
    filler = pattern * (CHUNK // len(pattern) + 1)
    writes = []
    for number in range(size // CHUNK):
        for fd in (1, 2):
            head = f"[{label} {number:03d} fd{fd}]".encode()
            writes.append((fd, head + filler[len(head):CHUNK]))
    return writes


def a_mebibyte_on_each_stream(label):
    """A mebibyte of stdout, one of stderr, then a little more stdout: (fd, bytes) pairs."""
    return [(1, b"o" * MIB), (2, b"e" * MIB), (1, b"o" * 1000)]


FLOODS = [  # what each child writes (made from its name), how long the run may take
    pytest.param(a_mebibyte_on_each_stream, 20, id="1 MiB a stream"),
    pytest.param(flood, 60, id="8 MiB a stream in turns"),
]


@pytest.mark.parametrize("writes_of, timeout", FLOODS)
def test_flooding_children_of_a_rotation_do_not_block_it(tiltvane, display, standins, writes_of,
                                                         timeout):
    """Megabytes on both streams of every child must neither stall the run nor show."""
    standins.behave("xrandr", writes=writes_of("xrandr"))
    standins.behave("sh", writes=writes_of("sh"))
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(display), timeout=timeout)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == rotation_calls("screen", "normal")


@pytest.mark.parametrize("size", [pytest.param(MIB // 2, id="1 MiB in all"),
                                  pytest.param(8 * MIB, id="16 MiB in all")])
def test_flooding_xrandr_reaches_the_listing_in_order_up_to_a_mebibyte(tiltvane, display,
                                                                       standins, size):
    writes = flood("monitors", size)
    standins.behave("xrandr", writes=writes)
    result = run(tiltvane, ["list"], standins.env(display), timeout=60)
    assert (result.err, result.rc) == (b"", 0)
    captured = b"".join(data for _, data in writes)[:MIB]
    rows = b"".join(b"%d\t%s\n" % (device, name) for device, name, _ in x_input_devices(display))
    expected = b"DISPLAYS:\nID\tState\tResolution\tName\n" + captured + b"\nINPUTS:\nID\tName\n" + rows
    assert len(result.out) == len(expected)
    assert result.out == expected
    assert standins.argvs() == [("xrandr", [b"--listactivemonitors"])]


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(next(line for line in status if line.startswith("VmHWM:")).split()[1])


def peak_while_xrandr_floods(tiltvane, args, standins, display, flood, then=""):
    """The program's peak RSS (KiB) once an xrandr that runs the shell line `flood` has ended
    it, and the run's Result after xrandr then runs `then`. The peak is read from /proc while
    xrandr waits to end (the rusage of a child started from Python would count the test's own
    memory, which the child had until its exec)."""
    flooded, measured = (os.path.join(standins.state, name) for name in ("flooded", "measured"))
    for path in (flooded, measured):
        if os.path.exists(path):
            os.unlink(path)
    flooder = os.path.join(standins.state, "flood")
    with open(flooder, "w") as script:
        script.write(f"#!/bin/sh\n{flood}\n: > {flooded}\n"
                     f"while [ ! -e {measured} ]; do sleep 0.05; done\n{then}\n")
    os.chmod(flooder, 0o755)
    standins.behave("xrandr", exec=flooder)
    child = start(tiltvane, args, standins.env(display, system=True))
    try:
        wait_for(lambda: os.path.exists(flooded), f"xrandr to end `{flood}`",
                 seen=lambda: child.poll())
        peak = peak_rss_kib(child.pid)
    finally:
        open(measured, "w").close()
    try:
        out, err = child.communicate(timeout=DEADLINE)  # its own end, read as it writes
    finally:
        stop(child)
    return peak, Result(child.returncode, out, err)


def test_flood_on_a_captured_error_stream_is_not_kept(tiltvane, display, standins):
    """300 MB on xrandr's stderr, then a failure: the program's peak memory stays small."""
    peak, result = peak_while_xrandr_floods(tiltvane, ["left"], standins, display,
                                            "head -c 300000000 /dev/zero >&2", "exit 1")
    assert result.rc == 1
    assert_fatal(result.err, "exit status 1", at_end=False)
    assert peak < 64 * 1024, f"peak RSS {peak} KiB"


MONITOR_LISTINGS = [  # the command, how its output begins (the first MiB kept), its error output
    (["list"], b"DISPLAYS:\nID\tState\tResolution\tName\n" + b"y\n" * (MIB // 2) + b"\nINPUTS:\n",
     b""),
    (["__complete", "-d", "x"], b":4\n", b"Completion ended with directive: NoFileComp\n"),
]


@pytest.mark.parametrize("args, begins, err", [pytest.param(*m, id=" ".join(m[0])) for m in MONITOR_LISTINGS])
def test_endless_monitor_listing_is_kept_to_a_mebibyte(tiltvane, display, standins, args, begins,
                                                       err):
    """What the listing of monitors keeps is bounded: 200 MB of `yes` cost the program no more
    than a few MB over a run whose xrandr writes one line."""
    quiet, _ = peak_while_xrandr_floods(tiltvane, args, standins, display, "yes | head -c 2")
    peak, result = peak_while_xrandr_floods(tiltvane, args, standins, display,
                                            "yes | head -c 200000000")
    assert result.rc == 0 and result.out.startswith(begins) and result.err == err, result.err
    assert peak - quiet < 8 * 1024, f"peak RSS {peak} KiB, {quiet} KiB with one line"


# ---------------------------------------------------------------- children that crash

def crash_script(standins, core_limit):
    """A program that sets its core-size limit as ulimit -c does, then dies of SIGSEGV."""
    path = os.path.join(standins.state, f"segv-{core_limit}")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\nulimit -c {core_limit}\nkill -s SEGV $$\n")
    os.chmod(path, 0o755)
    return path


def core_dumps_land_in_the_working_directory():
    with open("/proc/sys/kernel/core_pattern") as pattern:
        text = pattern.read().strip()
    return bool(text) and not text.startswith("|") and "/" not in text


DUMPS_HERE = pytest.mark.skipif(not core_dumps_land_in_the_working_directory(),
                                reason="core dumps are piped or sent elsewhere here")


def segv(core_limit):
    """A child that sets its core-size limit as ulimit -c does, then dies of SIGSEGV."""
    return lambda standins: {"exec": crash_script(standins, core_limit)}


def abort_with_core(standins):
    """The stand-in itself, ending by SIGABRT with its core-size limit raised."""
    return {"core": True}


CRASHES = [  # how the child dies (made from the stand-ins), the text of the fatal line
    pytest.param(segv("0"), "signal: segmentation fault", id="segv"),
    pytest.param(segv("unlimited"), "signal: segmentation fault (core dumped)", id="segv-core",
                 marks=DUMPS_HERE),
    pytest.param(abort_with_core, "signal: aborted (core dumped)", id="abort-core",
                 marks=DUMPS_HERE),
]


@pytest.mark.parametrize("dies, text", CRASHES)
@pytest.mark.parametrize("crashing", ["xrandr", "sh"])
def test_crashing_child_is_fatal(tiltvane, display, standins, workdir, crashing, dies, text):
    standins.behave(crashing, **dies(standins))
    result = run(tiltvane, ["left", "-d", "screen"], standins.env(display), cwd=workdir)
    assert result.rc == 1
    assert result.out == b""
    assert_fatal(result.err, text, at_end=False)
    full = rotation_calls("screen", "left")
    assert standins.argvs() == (full[:1] if crashing == "xrandr" else full[:2])
    assert still_running(standins) == []


def test_monitor_listing_killed_by_sigsegv_is_fatal_after_a_lone_newline(tiltvane, display,
                                                                          standins, workdir):
    standins.behave("xrandr", exec=crash_script(standins, "0"))
    result = run(tiltvane, ["list"], standins.env(display), cwd=workdir)
    assert (result.out, result.rc) == (b"\n", 1)
    assert_fatal(result.err, "signal: segmentation fault", at_end=False)


# ---------------------------------------------------------------- hostile display names

@pytest.mark.parametrize("template", ["$(touch {dir}/owned)", "; rm -rf x", "`rm -rf x`",
                                      "x' || touch '{dir}/owned"])
def test_display_name_of_the_automatic_pass_is_one_argument(tiltvane, display, standins, sensor,
                                                            workdir, template):
    """The sensor path of the root command; a real sh runs the device commands."""
    name = template.format(dir=workdir)
    os.mkdir(os.path.join(workdir, "x"))
    standins.behave("sh", exec="/bin/sh")
    sensor.set(-5, 0)
    result = run(tiltvane, ["-d", name], standins.env(display), sensor=sensor, cwd=workdir)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    argvs = standins.argvs()
    assert argvs[0] == ("xrandr", [b"--output", name.encode(), b"--rotate", b"right"])
    assert [a for a in argvs if a[0] == "sh"] == rotation_calls(name, "right")[1:]
    assert os.path.isdir(os.path.join(workdir, "x"))
    assert not os.path.exists(os.path.join(workdir, "owned"))
