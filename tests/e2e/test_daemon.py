"""The automatic loop: one pass without --daemon, a pass a second with it."""
import os
import time

import pytest

from daemon import (PASS_RUNS, assert_on_the_grid, assert_on_the_ticks, lateness_bound,
                    start_daemon, until_told)
from fatal import assert_fatal
from runs import run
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


def hold_first_pass_past_two_ticks(tiltvane, display, standins, sensor):
    """A fresh daemon whose first pass is held until just after the second tick behind the one
    that began it. Returns whether the measurement tells (the pass after the long one began
    before the third tick), and (when the first pass's next tick fell due, as a span read from
    the daemon's timer while the pass was held, None where the test read it only after that
    tick; when the test let the pass go; when the passes began)."""
    release = os.path.join(standins.state, "release")
    if os.path.exists(release):
        os.unlink(release)
    standins.forget()
    standins.behave("sh", call=2, until=release)  # the first pass's last run
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    wait_for(lambda: len(standins.calls()) >= PASS_RUNS, "the first pass's last run",
             seen=daemon.seen)
    due = daemon.next_tick_between()
    if due is not None:
        time.sleep(max(0.0, due[1] + 1 - time.monotonic()))
    released = time.monotonic()
    open(release, "w").close()
    daemon.wait_for_runs(3 * PASS_RUNS, "two passes after the long one")
    result = daemon.stop()
    assert (result.out, result.err) == (b"", b"")
    starts = daemon.pass_starts()
    return due is not None and starts[1] < due[0] + 2, (due, released, starts)


def test_daemon_drops_ticks_missed_during_a_long_pass(tiltvane, display, standins, sensor):
    """A pass held from its tick until just after the second tick behind it is followed at once
    by one more, then by the pass on the third tick: of the two ticks that fell due meanwhile, one
    is dropped. The ticks' grid is read from the daemon's timer, so the test knows when to let the
    pass go; it can tell only where the pass after the long one began before the third tick, so
    on a machine too loaded for that the measurement is taken again on a fresh daemon."""
    sensor.set(0, 9)
    due, released, starts = until_told(
        lambda: hold_first_pass_past_two_ticks(tiltvane, display, standins, sensor),
        "the pass after the long one waited for the third tick")
    bound = lateness_bound(standins.calls()[PASS_RUNS:])
    assert 0 <= starts[1] - released <= bound, \
        f"the pass after the long one began {starts[1] - released:.3f} s after it ended"
    assert_on_the_ticks([starts[0], starts[2]], due, [-1, 2], bound)
    assert standins.argvs() == rotation_calls("eDP", "inverted") * len(starts)


def test_failing_preset_ends_the_daemon(tiltvane, display, standins, sensor):
    sensor.set(0, 9)
    standins.behave("xrandr", call=2, exit=4)
    daemon = start_daemon(tiltvane, [], standins, display, sensor)
    result = daemon.wait_for_its_end()
    assert result.rc == 1
    assert result.out == b""
    assert_fatal(result.err, "exit status 4", at_end=False)
    assert_on_the_grid(daemon.pass_starts(), [0, 1], lateness_bound(standins.calls()))
    assert standins.argvs() == rotation_calls("eDP", "inverted") + rotation_calls("eDP", "inverted", ())
