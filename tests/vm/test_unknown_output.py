"""An output the X server does not have: nothing turns, one fatal line, status 1."""
import re

import pytest

from daemon import within_passes
from desktop import IDENTITY, poll

FATAL = r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d output "%s" not found; tiltvane list shows the names\n'

# the arguments, the output name they end up naming
CASES = [
    (("left",), "eDP"),                        # the default: this machine has no eDP
    (("landscape", "-i"), "eDP"),
    (("right", "-d", "HDMI-9"), "HDMI-9"),
    (("portrait", "--display", "LVDS-1"), "LVDS-1"),
    (("-d", "DP-7"), "DP-7"),                  # one automatic pass on a reading for left
    (("--daemon", "-d", "DP-7"), "DP-7"),      # ... and the first pass of the daemon
]


def run_to_end(desktop, args, timeout):
    """The Result of tiltvane ARGS, or None when it still ran after timeout s and was stopped."""
    pid = desktop.spawn_tiltvane(*args)
    result = poll(lambda: desktop.machine.agent.status(pid), lambda done: done is not None, timeout)
    if result is None:
        desktop.stop(pid, "tiltvane " + " ".join(args))
    return result


@pytest.mark.parametrize("args, name", CASES, ids=lambda c: " ".join(c) if isinstance(c, tuple) else c)
def test_unknown_output_turns_nothing_and_fails(request, fresh, args, name):
    timeout = fresh.pace.step()
    if args[0].startswith("-"):  # the automatic mode
        request.getfixturevalue("accelerometer")
        fresh.set_reading(100, 0, 0)
        # it ends at its first pass, which the daemon runs a tick after its start; the pass
        # timed on the panel turns it, which is set back
        timeout = within_passes(fresh, 1)
        fresh.set_state("normal")
    result = run_to_end(fresh, args, timeout)
    matrices = fresh.matrices()
    assert fresh.screen()[2] == "normal", f"tiltvane {' '.join(args)} turned the screen"
    assert set(matrices.values()) == {IDENTITY}, (
        f"tiltvane {' '.join(args)} turned pointers of a screen it did not turn: {matrices}")
    assert result is not None, f"tiltvane {' '.join(args)} still ran after {timeout:.1f} s"
    assert (result.code, result.out) == (1, ""), f"tiltvane {' '.join(args)}: {result}"
    assert re.fullmatch(FATAL % re.escape(name), result.err), (
        f"not the one fatal line about output {name}: {result.err!r}")
