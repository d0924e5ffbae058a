"""The automatic loop: one pass without --daemon, a pass a second with it."""
import os
import time

import pytest

from conftest import FRESH_SLAVE_POINTERS, assert_fatal, rotation_calls, run, start, stop

PASS_RUNS = 1 + len(FRESH_SLAVE_POINTERS)  # xrandr, then one sh per slave pointer
EARLY, LATE = 0.05, 0.4  # how far a pass may start before or after its second


@pytest.fixture
def display(xvfb):
    return xvfb


def pass_starts(standins, child):
    """When each pass began, in seconds after the program was started."""
    return [c.time - child.started for c in standins.calls() if c.name == "xrandr"]


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def descriptors(pid):
    return sorted(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))


def assert_on_the_seconds(starts, seconds):
    assert len(starts) == len(seconds), starts
    for began, second in zip(starts, seconds):
        assert second - EARLY <= began <= second + LATE, (starts, seconds)


@pytest.mark.parametrize("reading, calls", [
    ((8, 0), rotation_calls("eDP", "left")),
    ((0, 0), []),
    (None, []),  # no accelerometer at all
])
def test_without_daemon_one_pass_then_exit(tiltvane, display, standins, sensor, reading, calls):
    if reading:
        sensor.set(*reading)
    result = run(tiltvane, [], standins.env(display), sensor=sensor, timeout=5)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == calls
    assert result.elapsed < 0.9, "the single pass waited for a tick"


def test_daemon_passes_every_second_and_repeats_the_orientation(tiltvane, display, standins,
                                                                sensor):
    sensor.set(0, -9)
    child = start(tiltvane, ["--daemon"], standins.env(display), sensor=sensor)
    time.sleep(0.8)
    assert standins.argvs() == [], "a pass ran in the first second"
    assert os.path.samefile(f"/proc/{child.pid}/exe", tiltvane)
    time.sleep(0.8)  # between the passes at 1 and 2 s: every child reaped, nothing left open
    after_one = descriptors(child.pid)
    assert children_of(child.pid) == []
    time.sleep(2.0)
    assert children_of(child.pid) == []
    assert descriptors(child.pid) == after_one, "descriptors pile up from pass to pass"
    result = stop(child)
    assert (result.out, result.err) == (b"", b"")
    assert_on_the_seconds(pass_starts(standins, child), [1, 2, 3])
    assert standins.argvs() == rotation_calls("eDP", "normal") * 3
    assert all(c.fds.keys() == {"0", "1", "2"} for c in standins.calls())


def test_daemon_follows_a_sensor_that_appears_and_turns(tiltvane, display, standins, sensor):
    child = start(tiltvane, ["--daemon", "-d", "LVDS"], standins.env(display), sensor=sensor)
    time.sleep(1.5)
    assert child.poll() is None, "the loop ended without a sensor"
    sensor.set(-8, 0)
    time.sleep(1.0)
    sensor.set(8, 1, entry="iio:device0")
    time.sleep(0.9)
    result = stop(child)
    assert (result.out, result.err) == (b"", b"")
    assert_on_the_seconds(pass_starts(standins, child), [2, 3])
    assert standins.argvs() == rotation_calls("LVDS", "right") + rotation_calls("LVDS", "left")


def test_daemon_drops_ticks_missed_during_a_long_pass(tiltvane, display, standins, sensor):
    """A pass from 1 s to about 3.5 s is followed at once by one more, then by the one at 4 s."""
    sensor.set(0, 9)
    standins.behave("xrandr", call=1, sleep=2.5)
    child = start(tiltvane, ["--daemon"], standins.env(display), sensor=sensor)
    time.sleep(4.6)
    result = stop(child)
    assert result.err == b""
    starts = pass_starts(standins, child)
    first_pass_end = standins.calls()[PASS_RUNS - 1].time - child.started
    assert_on_the_seconds(starts[:1], [1])
    assert len(starts) == 3, starts
    assert first_pass_end - 0.01 <= starts[1] <= first_pass_end + 0.3, (first_pass_end, starts)
    assert_on_the_seconds(starts[2:], [4])


def test_failing_preset_ends_the_daemon(tiltvane, display, standins, sensor):
    sensor.set(0, 9)
    standins.behave("xrandr", call=2, exit=4)
    child = start(tiltvane, ["--daemon"], standins.env(display), sensor=sensor)
    try:
        child.wait(timeout=5)
    finally:
        result = stop(child)
    assert result.rc == 1
    assert result.out == b""
    assert_fatal(result.err, "exit status 4", at_end=False)
    assert_on_the_seconds(pass_starts(standins, child), [1, 2])
    assert result.elapsed < 2 + LATE + 0.5
    assert standins.argvs() == rotation_calls("eDP", "inverted") + rotation_calls("eDP", "inverted", ())
