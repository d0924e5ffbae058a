"""The automatic loop: one pass without --daemon, a pass a second with it."""
import os
import time

import pytest

from daemon import PASS_RUNS, assert_on_the_grid, lateness_bound, start_daemon
from fatal import assert_fatal
from runs import run, stop
from standin_programs import rotation_calls
from waiting import DEADLINE, wait_for


@pytest.mark.parametrize("reading, calls", [
    ((8, 0), rotation_calls("eDP", "left")),
    ((0, 0), []),
    (None, []),  # no accelerometer at all
])
def test_without_daemon_one_pass_then_exit(tiltvane, display, standins, sensor, reading, calls):
    if reading:
        sensor.set(*reading)
    result = run(tiltvane, [], standins.env(display), sensor=sensor, timeout=DEADLINE)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == calls
    # a wait for a tick would add a whole second to what starting and ending take here now
    baseline = run(tiltvane, ["--version"], standins.env(display), sensor=sensor,
                   timeout=DEADLINE).elapsed
    assert result.elapsed < baseline + 0.9, \
        f"the single pass took {result.elapsed:.3f} s, a run of --version {baseline:.3f} s"


def test_daemon_passes_every_second_and_repeats_the_orientation(tiltvane, display, standins,
                                                                sensor):
    sensor.set(0, -9)
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    daemon.wait_for_runs(PASS_RUNS, "the first pass")
    # the timer starts after the process did, so a pass this early did not wait for a tick
    first = daemon.pass_starts()[0] - daemon.child.started
    assert first >= 1, f"a pass began {first:.3f} s after the start"
    assert os.path.samefile(f"/proc/{daemon.pid}/exe", tiltvane)
    # between two passes every child is reaped (the waits see to it) and nothing is left open
    after_one = daemon.descriptors_between_passes()
    daemon.wait_for_runs(3 * PASS_RUNS, "three passes")
    assert daemon.descriptors_between_passes() == after_one, "descriptors pile up from pass to pass"
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    starts = daemon.pass_starts()
    assert_on_the_grid(starts, range(len(starts)), lateness_bound(standins.calls()))
    assert standins.argvs() == rotation_calls("eDP", "normal") * len(starts)
    assert all(c.fds.keys() == {"0", "1", "2"} for c in standins.calls())


def test_daemon_follows_a_sensor_that_appears_and_turns(tiltvane, display, standins, sensor):
    daemon = start_daemon(tiltvane, ["-d", "LVDS"], standins, display, sensor)
    daemon.wait_for_a_pass("a pass without a sensor")
    daemon.wait_for_a_pass("a second pass without a sensor")
    assert standins.argvs() == []
    sensor.set(-8, 0)
    daemon.wait_for_runs(PASS_RUNS, "a pass on the sensor that appeared")
    daemon.pause()  # so that no pass reads half of the turn
    sensor.set(8, 1)
    turned = len(standins.calls())
    daemon.resume()
    daemon.wait_for_runs(turned + PASS_RUNS, "a pass after the turn")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    right, left = rotation_calls("LVDS", "right"), rotation_calls("LVDS", "left")
    argvs = standins.argvs()
    assert argvs[:turned] == right * (turned // PASS_RUNS), argvs
    assert argvs[turned:] == left * ((len(argvs) - turned) // PASS_RUNS), argvs


def test_daemon_drops_ticks_missed_during_a_long_pass(tiltvane, display, standins, sensor):
    """A pass held from its tick to 2.5 s later is followed at once by one more, then by the
    pass on the next whole second: of the two ticks that fell due meanwhile, one is dropped."""
    sensor.set(0, 9)
    release = os.path.join(standins.state, "release")
    standins.behave("sh", call=2, until=release)  # the first pass's last run
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    wait_for(lambda: len(standins.calls()) >= PASS_RUNS, "the first pass's last run",
             seen=daemon.seen)
    first = daemon.pass_starts()[0]
    time.sleep(max(0.0, first + 2.5 - time.monotonic()))
    released = time.monotonic()
    open(release, "w").close()
    daemon.wait_for_runs(3 * PASS_RUNS, "two passes after the long one")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    runs = standins.calls()
    bound = lateness_bound(runs[PASS_RUNS:])
    starts = daemon.pass_starts()
    assert 2 + bound < released - first < 3 - bound, \
        f"the long pass was let go {released - first:.3f} s after it began: too late to tell"
    assert 0 <= starts[1] - released <= bound, \
        f"the pass after the long one began {starts[1] - released:.3f} s after it ended"
    assert_on_the_grid([first, starts[2]], [0, 3], bound)
    assert standins.argvs() == rotation_calls("eDP", "inverted") * len(starts)


def test_failing_preset_ends_the_daemon(tiltvane, display, standins, sensor):
    sensor.set(0, 9)
    standins.behave("xrandr", call=2, exit=4)
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    try:
        daemon.child.wait(timeout=DEADLINE)
    finally:
        result = stop(daemon.child)
    assert result.rc == 1
    assert result.out == b""
    assert_fatal(result.err, "exit status 4", at_end=False)
    assert_on_the_grid(daemon.pass_starts(), [0, 1], lateness_bound(standins.calls()))
    assert standins.argvs() == rotation_calls("eDP", "inverted") + rotation_calls("eDP", "inverted", ())
