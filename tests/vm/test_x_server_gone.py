"""The X server going away under the daemon: one fatal line, status 1."""
import re

import pytest

from daemon import within_passes
from desktop import OUTPUT
from checks import MATRICES

STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
# when X goes while a pass runs, xrandr, xinput or the program's own connection may be first
# to find it gone; between passes, the next xrandr is
MOMENTS = [("while-turning-every-second", STAMP + r".+\n"),
           ("between-rotations", STAMP + r"exit status 1\n")]


@pytest.mark.parametrize("moment, fatal", MOMENTS, ids=[moment for moment, _ in MOMENTS])
def test_daemon_ends_with_one_fatal_line_when_x_goes_away(accelerometer, fresh, moment, fatal):
    fresh.set_reading(100, 0, 0)
    # timed while X is there: a pass on this reading turns the screen, which is set back
    two_passes = within_passes(fresh, 2)
    fresh.set_state("normal")
    pid = fresh.spawn_tiltvane("--daemon", "-d", OUTPUT)
    try:
        assert fresh.all_matrices(MATRICES["left"]), "the daemon did not turn the pointers left"
        if moment == "between-rotations":
            # passes on a reading of no rule touch no X at all; the next turn finds X gone, once
            # the pass that may have read the last reading has ended
            fresh.set_reading(0, 0, -100)
            fresh.wait_for_pass_under_way(two_passes)
        fresh.sh("systemctl kill --signal=KILL xorg.service")
        if moment == "between-rotations":
            fresh.set_reading(0, 99, 0)
        result = fresh.machine.agent.wait(pid, two_passes, "the daemon after X went away")
        assert (result.code, result.out) == (1, ""), f"the daemon after X went away: {result}"
        assert re.fullmatch(fatal, result.err), f"not the one fatal line: {result.err!r}"
    finally:
        fresh.stop(pid, "the daemon")
        fresh.restart_x()
