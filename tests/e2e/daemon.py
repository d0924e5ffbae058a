"""A running `tiltvane --daemon` seen from outside: its passes, the moments between them, and
whether they keep the whole-second grid."""
import os
import signal
import time

import pytest

from procfs import (blocked_on_timer, children_of, descriptors, has_stopped, process_state,
                    timer_descriptor)
from runs import start, stop
from waiting import DEADLINE, wait_for
from xserver import FRESH_SLAVE_POINTERS

PASS_RUNS = 1 + len(FRESH_SLAVE_POINTERS)  # xrandr, then one sh per slave pointer of a fresh Xvfb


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

    def wait_between_passes(self, what="the end of a pass"):
        """Waits until the pass under way, if any, has ended and the loop waits for a tick."""
        wait_for(self.idle, what, seen=self.seen)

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

    def next_tick_between(self):
        """(earliest, latest) moment on the monotonic clock at which the timer's next tick falls
        due, while no tick is held (None otherwise): the time it had left, counted from just
        before and from just after it was read, so that a slow read widens the span but cannot
        move it."""
        fd = timer_descriptor(self.pid)
        before = time.monotonic()
        try:
            with open(f"/proc/{self.pid}/fdinfo/{fd}") as info:
                fields = dict(line.split(":", 1) for line in info if ":" in line)
        except (OSError, TypeError):
            return None
        after = time.monotonic()
        if int(fields["ticks"]) != 0:
            return None
        seconds, nanoseconds = (int(n) for n in fields["it_value"].strip(" ()\n").split(","))
        left = seconds + nanoseconds / 1e9
        return before + left, after + left

    def next_tick(self):
        """When the timer's next tick falls due at the latest, while no tick is held."""
        due = self.next_tick_between()
        return due[1] if due else None

    def pause(self):
        """Stops it (SIGSTOP) while it waits for a tick; returns when it is stopped there."""
        while True:
            self.wait_between_passes()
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

    def wait_for_its_end(self):
        """Waits until it ends by itself (failing on a hang, as a timed wait does), then reaps
        it; returns its Result."""
        try:
            self.child.wait(timeout=DEADLINE)
        finally:
            result = stop(self.child)
        return result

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


def until_told(measure, what, attempts=3):
    """The first measurement that tells, of at most `attempts` calls of measure(), each on a
    fresh daemon; measure() returns (whether it tells, the measurement). A measurement that
    cannot tell is the test's look coming too late on a loaded machine, not a verdict: the
    verdicts are taken on the one that tells."""
    looks = []
    for _ in range(attempts):
        tells, measured = measure()
        if tells:
            return measured
        looks.append(measured)
    pytest.fail(f"too late to tell on {attempts} daemons, or {what}: {looks}")


def assert_on_the_ticks(starts, due, ticks, bound):
    """The passes that began at `starts` began on the ticks `ticks` periods after the one due in
    the span `due` (see Daemon.next_tick_between), each within `bound` after its tick."""
    for began, tick in zip(starts, ticks):
        assert due[0] + tick <= began <= due[1] + tick + bound, \
            f"passes began at {starts}, not {ticks} s after the tick due at {due} " \
            f"(within {bound:.3f} s)"
    assert len(starts) >= len(ticks), (starts, ticks)


def assert_on_the_grid(starts, seconds, bound):
    """The passes that began at `starts` began `seconds` after the first of them (each within
    `bound`): relative to the first pass, so that the program's own start-up does not count."""
    offsets = [round(began - starts[0], 3) for began in starts]
    assert len(starts) >= len(seconds), (offsets, seconds)
    for offset, second in zip(offsets, seconds):
        assert abs(offset - second) <= bound, \
            f"passes began {offsets} s after the first, not {seconds} (within {bound:.3f} s)"
