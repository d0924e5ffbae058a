"""Faults from outside: the X server dying, the sensor going away, the daemon stopped and
continued, children that flood their pipes or crash, and hostile display names."""
import math
import os
import time

import pytest

from conftest import (DEADLINE, assert_fatal, assert_on_the_grid, lateness_bound,
                      remove_stale_socket, rotation_calls, run, shell_rotation_calls, start,
                      start_daemon, start_killable_xvfb, stop, wait_for, x_input_devices)

PASS_RUNS = 3  # xrandr, then one sh per slave pointer of a fresh Xvfb


@pytest.fixture
def display(xvfb):
    return xvfb


@pytest.fixture
def private_xvfb():
    """An X server of this test alone, so that it can be killed; yields (DISPLAY, process)."""
    display, server = start_killable_xvfb()
    yield display, server
    if server.poll() is None:
        server.kill()
    server.wait()
    remove_stale_socket(display)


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
    try:
        daemon.child.wait(timeout=DEADLINE)  # the next pass must end the process, not hang in it
    finally:
        result = stop(daemon.child)
    assert result.rc == 1
    assert result.out == b""
    # the real xrandr cannot open the display: its exit status ends the program
    assert_fatal(result.err, "exit status 1", at_end=False)
    assert standins.argvs() == one_pass * passes + one_pass[:1]
    assert still_running(standins) == []


def server_killer(standins, server):
    """A program that kills the X server and returns once it is gone (its sockets closed)."""
    path = os.path.join(standins.state, "kill-x")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\nkill -KILL {server.pid}\n"
                     f"while [ -e /proc/{server.pid} ] && ! grep -q '^State:.*Z' /proc/{server.pid}/status; do\n"
                     f"  sleep 0.05\ndone\n")
    os.chmod(path, 0o755)
    return path


def test_x_server_dying_while_a_rotation_holds_its_connection_is_fatal(
        tiltvane, private_xvfb, standins):
    """The first device command kills the server; the rotation still holds its connection."""
    name, server = private_xvfb
    standins.behave("sh", call=1, exec=server_killer(standins, server))
    result = run(tiltvane, ["left", "-d", "screen"], standins.env(name, system=True))
    assert result.out == b""
    assert_fatal(result.err, f'X connection to "{name}" broken', at_end=False)
    assert result.rc == 1
    assert standins.argvs() == rotation_calls("screen", "left")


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

def test_daemon_stopped_and_continued_keeps_its_grid(tiltvane, display, standins, sensor):
    """Stopped for two ticks and continued in the middle of a second: one held tick is taken at
    once, the other dropped, and the passes after it keep the whole-second grid."""
    sensor.set(0, 9)
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    daemon.wait_for_runs(PASS_RUNS, "the first pass")
    daemon.pause()
    stopped = time.monotonic()
    first = daemon.pass_starts()[0]
    # ticks fall due on whole seconds after the first pass; two of them while stopped
    middle = math.floor(stopped - first) + 2.5
    time.sleep(max(0.0, first + middle - time.monotonic()))
    continued = time.monotonic()
    daemon.resume()
    daemon.wait_for_runs(len(standins.calls()) + 3 * PASS_RUNS, "three passes after the stop")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    bound = lateness_bound(standins.calls())
    assert abs(continued - first - middle) < 0.5 - bound, \
        f"continued {continued - first:.3f} s after the first pass, not about {middle}: " \
        "too late to tell"
    starts = daemon.pass_starts()
    after = [began for began in starts if began > stopped]
    assert 0 <= after[0] - continued <= bound, \
        f"the held tick's pass began {after[0] - continued:.3f} s after the process continued"
    assert_on_the_grid([first] + after[1:], [0, middle + 0.5, middle + 1.5], bound)
    assert standins.argvs() == rotation_calls("eDP", "inverted") * len(starts)


# ---------------------------------------------------------------- children that flood

MIB = 1024 * 1024
CHUNK = 128 * 1024


def flood(label):
    """8 MiB for stdout and 8 MiB for stderr, written in turns: (fd, bytes) pairs. Every chunk
    starts with its own number and stream, and holds NUL, newline, tab and bytes above 0x7f."""
    pattern = bytes(range(0x20, 0x7f)) + b"\n\0\t\xff\x80"
    filler = pattern * (CHUNK // len(pattern) + 1)
    writes = []
    for number in range(8 * MIB // CHUNK):
        for fd in (1, 2):
            head = f"[{label} {number:03d} fd{fd}]".encode()
            writes.append((fd, head + filler[len(head):CHUNK]))
    return writes


def test_flooding_children_of_a_rotation_do_not_block_it(tiltvane, display, standins):
    standins.behave("xrandr", writes=flood("xrandr"))
    standins.behave("sh", writes=flood("sh"))
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(display), timeout=60)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == rotation_calls("screen", "normal")


def test_flooding_xrandr_reaches_the_listing_whole_and_in_order(tiltvane, display, standins):
    writes = flood("monitors")
    standins.behave("xrandr", writes=writes)
    result = run(tiltvane, ["list"], standins.env(display), timeout=60)
    assert (result.err, result.rc) == (b"", 0)
    captured = b"".join(data for _, data in writes)
    rows = b"".join(b"%d\t%s\n" % (device, name) for device, name, _ in x_input_devices(display))
    expected = b"DISPLAYS:\nID\tState\tResolution\tName\n" + captured + b"\nINPUTS:\nID\tName\n" + rows
    assert len(result.out) == len(expected)
    assert result.out == expected
    assert standins.argvs() == [("xrandr", [b"--listactivemonitors"])]


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(next(line for line in status if line.startswith("VmHWM:")).split()[1])


def test_flood_on_a_captured_error_stream_is_not_kept(tiltvane, display, standins):
    """300 MB on xrandr's stderr, then a failure: the program's peak memory stays small. The
    peak is read from /proc while xrandr waits to exit (the rusage of a child started from
    Python would count the test's own memory, which the child had until its exec)."""
    flooded, measured = (os.path.join(standins.state, name) for name in ("flooded", "measured"))
    flooder = os.path.join(standins.state, "flood")
    with open(flooder, "w") as script:
        script.write(f"#!/bin/sh\nhead -c 300000000 /dev/zero >&2\n: > {flooded}\n"
                     f"while [ ! -e {measured} ]; do sleep 0.05; done\nexit 1\n")
    os.chmod(flooder, 0o755)
    standins.behave("xrandr", exec=flooder)
    child = start(tiltvane, ["left"], standins.env(display, system=True))
    try:
        wait_for(lambda: os.path.exists(flooded), "xrandr to get its 300 MB out",
                 seen=lambda: child.poll())
        peak = peak_rss_kib(child.pid)
    finally:
        open(measured, "w").close()
        try:
            child.wait(timeout=DEADLINE)
        finally:
            result = stop(child)
    assert result.rc == 1
    assert_fatal(result.err, "exit status 1", at_end=False)
    assert peak < 64 * 1024, f"peak RSS {peak} KiB"


# ---------------------------------------------------------------- children that crash

def crash_script(standins, core_limit):
    """A program that sets its core-size limit as ulimit -c does, then dies of SIGSEGV."""
    path = os.path.join(standins.state, f"segv-{core_limit}")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\nulimit -c {core_limit}\nkill -s SEGV $$\n")
    os.chmod(path, 0o755)
    return path


def core_files_land_in_the_working_directory():
    with open("/proc/sys/kernel/core_pattern") as pattern:
        text = pattern.read().strip()
    return not text.startswith("|") and "/" not in text


CRASHES = [
    pytest.param("0", "signal: segmentation fault", id="no-core"),
    pytest.param("unlimited", "signal: segmentation fault (core dumped)", id="core",
                 marks=pytest.mark.skipif(not core_files_land_in_the_working_directory(),
                                          reason="core dumps are piped or sent elsewhere here")),
]


@pytest.mark.parametrize("limit, text", CRASHES)
@pytest.mark.parametrize("crashing", ["xrandr", "sh"])
def test_child_killed_by_sigsegv_is_fatal(tiltvane, display, standins, workdir, crashing, limit,
                                          text):
    standins.behave(crashing, exec=crash_script(standins, limit))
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
