"""Automatic mode on the kernel's own accelerometer driver (accel_3d, raw values in 0.01 g)."""
import pytest

from daemon import pass_and_query_seconds, within_passes
from desktop import IDENTITY, OUTPUT, READING
from checks import MATRICES, away_from, check_matrices

# x, y, z as the driver reports them
READINGS = [
    ((2, -98, 12), "normal"),
    ((3, -6, 80), "normal"),
    ((-1, 99, 5), "inverted"),
    ((100, 3, -4), "left"),
    ((6, -3, 70), "left"),
    ((-100, -2, 8), "right"),
    ((-3, 0, 99), "right"),     # right starts at x = -3, where left starts at 6
]
# flat on a table, tilted between two orientations, or just off a rule's edge
NO_RULE = [(0, 0, -100), (4, -90, 0), (5, 0, 98), (-4, -8, 50), (6, 4, 0), (0, 5, 99)]


def reading_id(value):
    return ",".join(map(str, value)) if isinstance(value, tuple) else value


@pytest.mark.parametrize("reading, rotation", READINGS, ids=reading_id)
def test_one_pass_turns_to_the_sensor(accelerometer, fresh, reading, rotation):
    fresh.set_state(away_from(rotation))
    fresh.set_reading(*reading)
    result = fresh.tiltvane("-d", OUTPUT)
    assert (result.code, result.out, result.err) == (0, "", ""), f"one pass: {result}"
    assert fresh.screen()[2] == rotation, f"reading {reading} did not turn the screen {rotation}"
    check_matrices(fresh, rotation)


@pytest.mark.parametrize("reading", NO_RULE, ids=reading_id)
def test_one_pass_on_a_reading_of_no_rule_changes_nothing(accelerometer, fresh, reading):
    fresh.set_state("left")
    before = fresh.matrices()
    fresh.set_reading(*reading)
    result = fresh.tiltvane("-d", OUTPUT)
    assert (result.code, result.out, result.err) == (0, "", ""), f"one pass: {result}"
    assert fresh.screen()[2] == "left", f"reading {reading} turned the screen"
    assert fresh.matrices() == before, f"reading {reading} changed a pointer's matrix"


def output_pattern(rotation):
    turned = "" if rotation == "normal" else f" {rotation}"
    return rf"^{OUTPUT} connected (primary )?[0-9x+]+{turned} \("


def turn_and_time(desktop, reading, rotation, timeout):
    """Feeds the sensor a reading and returns the seconds until xrandr shows the rotation; the
    guest script gives up after timeout seconds (exit status 3)."""
    script = f'''
        echo "$1 $2 $3" >{READING}.new
        start=$(date +%s%N)
        mv {READING}.new {READING}
        until xrandr --current | grep -Eq "$4"; do
            [ $(( $(date +%s%N) - start )) -lt {round(timeout * 1e9)} ] || exit 3
        done
        echo $(( $(date +%s%N) - start ))'''
    result = desktop.run("/bin/sh", "-c", script, "sh", *map(str, reading),
                         output_pattern(rotation), timeout=timeout + desktop.pace.step())
    assert result.code != 3, (
        f"the guest script gave up: the screen did not turn {rotation} within {timeout:.1f} s "
        f"(two passes as timed here) after the reading {reading}")
    assert result.code == 0, f"timing the turn to {rotation} failed: {result}"
    return int(result.out) / 1e9


def test_daemon_follows_the_sensor_within_two_seconds(accelerometer, fresh):
    fresh.set_reading(1, -99, 0)
    two_passes = within_passes(fresh, 2)
    pid = fresh.spawn_tiltvane("--daemon", "-d", OUTPUT)
    try:
        assert fresh.all_matrices(MATRICES["normal"], two_passes), (
            "the daemon did not set the normal matrix")
        for reading, rotation in [((100, 0, 0), "left"), ((0, 99, 0), "inverted"),
                                  ((-100, 0, 0), "right"), ((0, -100, 0), "normal")]:
            seconds = turn_and_time(fresh, reading, rotation, two_passes)
            assert fresh.all_matrices(MATRICES[rotation], two_passes), (
                f"the pointers did not follow the screen {rotation}")
            # on a starved guest a pass alone can take more than a second: then the bound is
            # the wait for a tick (behind a pass that holds it), the pass, and one query
            one_pass, query = pass_and_query_seconds(fresh)
            limit = max(2, max(1, one_pass) + one_pass + query + 0.25)
            assert seconds <= limit, (
                f"the daemon took {seconds:.2f} s to turn {rotation}, more than {limit:.2f} s "
                f"(a pass takes {one_pass:.2f} s here, a query {query:.2f} s)")

        # on a reading of no rule, a change made by hand stays over two whole passes; first let
        # a pass that read the last reading end
        fresh.set_reading(5, 0, 98)
        fresh.wait_for_pass_under_way(two_passes)
        fresh.set_state("inverted")
        fresh.wait_for_pass_under_way(two_passes)
        fresh.wait_for_pass_under_way(two_passes)
        assert fresh.screen()[2] == "inverted", "the daemon turned the screen on a reading of no rule"
        assert set(fresh.matrices().values()) == {IDENTITY}, (
            "the daemon changed a matrix on a reading of no rule")
        assert fresh.machine.agent.status(pid) is None, "the daemon ended"
    finally:
        fresh.stop(pid, "the daemon")
