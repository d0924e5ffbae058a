"""Runs under a heap budget: a preloaded allocator (heap_budget.c) refuses what would take the
live bytes past N, as on a machine out of memory. Scanned in steps of 256 bytes, the budget
passes through a window in which libXi's device listing is what fails; there the run must end
with the fatal line, never succeed having turned or listed no device. Where the window lies
moves with the build, so each test finds it: it bisects for the lowest budget at which the run
succeeds and walks down from there. Every other run ends in one fatal line, unless libX11,
libxcb or libXi themselves crash or hang at its budget (not our doing; each release has budgets
of its own where they do): a second preload (backtrace.c) tells where a run stood when it
crashed or hung, and only a run that stood inside those libraries is passed over."""
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass

import pytest

from backtrace import ask_where, finish, inside_x_libraries, last_trace
from fatal import assert_fatal, fatal_pattern, fatal_text, only_a_fatal_line
from listing import listing, listing_head
from runs import base_env
from sensor import in_namespace
from waiting import DEADLINE
from xserver import x_tool

STEP = 256
LOWEST, HIGHEST = 64 * 1024, 4 * 1024 * 1024
WALK = 64  # budgets tried below the lowest success before giving up on finding the window
HANG = 30  # seconds after which a single run counts as hung
FAILED_LISTING = "cannot list the X input devices"
# what libXext prints, before the program's fatal line, where the record of an extension that the
# server has cannot be allocated under the budget (seen with Debian 13's libraries): the
# libraries' own lines, not the program's
EXTENSION_MISSING = re.compile(rb'(?:Xlib:  extension "[^"\n]+" missing on display "[^"\n]*"\.\n)*')
ENV = shutil.which("env", path="/usr/bin:/bin")
TURN = [b"xrandr --output screen --rotate normal"]
TURN_DEVICES = [b"sh -c xinput set-prop %d --type=float 'Coordinate Transformation Matrix' "
                b"0 0 0 0 0 0 0 0 0" % device for device in (4, 6)]


@pytest.fixture(scope="module")
def preload(preloads):
    """The allocator that keeps to the budget, and the handler that tells where a run stood."""
    return preloads("heap_budget"), preloads("backtrace")


@dataclass
class Outcome:
    """How a run ended: its status (None: it hung), its streams, the runs it made, and where it
    stood if it crashed or hung (the objects of its frames, innermost first)."""
    rc: int
    out: bytes
    err: bytes
    runs: list
    stopped: list = None


class Budgeted:
    """Runs of the binary under a budget, through an xrandr and an sh that write their words to
    the run's own log and then are the real ones. Keeps every outcome by budget. The logs lie
    in a directory that outlives the test (pytest's tmp_path), since a killed daemon's last
    child may still write."""

    def __init__(self, tiltvane, preload, display, workdir, args, sensor=None):
        self.tiltvane, self.preload, self.args, self.sensor = tiltvane, preload, args, sensor
        self.workdir = workdir
        bin_dir = os.path.join(workdir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name, real in (("xrandr", "/usr/bin/xrandr"), ("sh", "/bin/sh")):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as script:
                script.write(f'#!/bin/sh\necho {name} "$*" >> "$RUN_LOG"\nexec {real} "$@"\n')
            os.chmod(path, 0o755)
        self.env = base_env(display, bin_dir + ":/usr/bin:/bin")
        self.seen = {}

    def start(self, budget, extra=()):
        name = f"{budget}" + "".join(extra)
        log, trace = (os.path.join(self.workdir, f"{kind}.{name}") for kind in ("log", "trace"))
        for path in (log, trace):  # an earlier run's at the same budget
            if os.path.exists(path):
                os.unlink(path)
        argv = [ENV, f"HEAP_BUDGET={budget}", f"LD_PRELOAD={' '.join(self.preload)}",
                f"BACKTRACE_FILE={trace}", self.tiltvane]
        argv += list(extra) + self.args
        if self.sensor is not None:
            argv = in_namespace(self.sensor.root, argv)
        child = subprocess.Popen(argv, env=dict(self.env, RUN_LOG=log), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child.log, child.trace = log, trace
        return child

    def run(self, budget):
        child = self.start(budget)
        rc, out, err, stopped = finish(child, child.trace, HANG)
        outcome = Outcome(rc, out, err, log_lines(child.log), stopped)
        if failed_listing(err):  # its stamp is checked now, not after the rest of the scan
            assert_fatal(programs_err(err), FAILED_LISTING, at_end=False)
        self.seen[budget] = outcome
        return outcome

    def window(self):
        """The budgets of the runs that ended on the failed listing."""
        return sorted(b for b, o in self.seen.items() if o.rc == 1 and failed_listing(o.err))

    def succeeds(self, budget):
        return self.run(budget).rc == 0

    def scan(self):
        """Bisects for the lowest budget that succeeds, then walks down past the window."""
        low, high = LOWEST // STEP, HIGHEST // STEP
        assert self.succeeds(high * STEP), self.summary()
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (low, middle) if self.succeeds(middle * STEP) else (middle, high)
        for budget in range(high * STEP - STEP, high * STEP - WALK * STEP, -STEP):
            outcome = self.run(budget)
            if self.window() and not (outcome.rc == 1 and failed_listing(outcome.err)):
                break

    def libraries_failed(self, outcome):
        """Whether the run crashed or hung inside the X libraries by themselves."""
        return outcome.stopped is not None and \
            inside_x_libraries(outcome.stopped, os.path.dirname(self.preload[0]))

    def summary(self):
        return {b: describe(o) for b, o in sorted(self.seen.items())}


def describe(outcome):
    stopped = outcome.stopped and [os.path.basename(o) for o in outcome.stopped[:8]]
    return outcome.rc, outcome.err[-80:], stopped


def log_lines(path):
    try:
        with open(path, "rb") as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


def programs_err(err):
    """stderr without the lines that libXext printed before the program's own."""
    return err[EXTENSION_MISSING.match(err).end():]


def failed_listing(err):
    return err.endswith(f" {FAILED_LISTING}\n".encode())


def ends_in_one_fatal_line(outcome):
    return outcome.rc == 1 and only_a_fatal_line(programs_err(outcome.err))


def assert_failures_are_ours_or_the_libraries(budgeted):
    """Every run that did not succeed ended in one fatal line, or crashed or hung inside the X
    libraries."""
    faults = {b: describe(o) for b, o in sorted(budgeted.seen.items()) if o.rc != 0 and not (
        ends_in_one_fatal_line(o) or budgeted.libraries_failed(o))}
    assert faults == {}, "(status, stderr end, where it stopped) by budget"


def assert_successes_complete(budgeted, expected_out, expected_runs):
    """No run succeeds with less done than a run without any budget."""
    for budget, o in budgeted.seen.items():
        if o.rc == 0:
            assert (o.out, o.err, o.runs) == (expected_out, b"", expected_runs), f"budget {budget}"


def assert_window_is_fatal(budgeted, expected_out, expected_runs):
    assert budgeted.window(), f"no budget made the listing fail: {budgeted.summary()}"
    for budget in budgeted.window():
        o = budgeted.seen[budget]
        assert (o.rc, o.out, o.runs) == (1, expected_out, expected_runs), budget


def assert_scan_holds(budgeted, expected_out, expected_runs, window_out, window_runs):
    assert_successes_complete(budgeted, expected_out, expected_runs)
    assert_window_is_fatal(budgeted, window_out, window_runs)
    assert_failures_are_ours_or_the_libraries(budgeted)


def test_failed_listing_in_list_is_fatal_after_the_headers(tiltvane, preload, fresh_display, tmp_path):
    monitors = x_tool(fresh_display, "xrandr", "--listactivemonitors")
    budgeted = Budgeted(tiltvane, preload, fresh_display, str(tmp_path), ["list"])
    budgeted.scan()
    listed = [b"xrandr --listactivemonitors"]
    assert_scan_holds(budgeted, listing(fresh_display, monitors), listed, listing_head(monitors), listed)


def test_failed_listing_in_a_rotation_is_fatal_after_the_screen_turned(tiltvane, preload,
                                                                         fresh_display, tmp_path):
    budgeted = Budgeted(tiltvane, preload, fresh_display, str(tmp_path), ["normal", "-d", "screen"])
    budgeted.scan()
    assert_scan_holds(budgeted, b"", TURN + TURN_DEVICES, b"", TURN)


def first_pass(child):
    """How a daemon's first pass came out: None while it lasts; once the daemon ended, how; once
    it started its second pass, an Outcome of status None."""
    runs = log_lines(child.log)
    if child.poll() is not None:
        out, err = child.communicate()
        return Outcome(child.returncode, out, err, log_lines(child.log), last_trace(child.trace))
    return Outcome(None, b"", b"", runs) if runs.count(TURN[0]) >= 2 else None


def judge_daemon(budgeted, budget, outcome, failed, faults):
    """Checks a daemon's first pass as soon as it came out (the fatal line's stamp is of then);
    notes a daemon that ended on the failed listing in `failed`, one that ended wrong in
    `faults`."""
    if outcome.rc is None and outcome.stopped is None:  # it lived to start its second pass
        assert outcome.runs[:4] == TURN + TURN_DEVICES + TURN, budget
    elif outcome.rc == 1 and failed_listing(outcome.err):
        assert (outcome.out, outcome.runs) == (b"", TURN), budget
        assert_fatal(programs_err(outcome.err), FAILED_LISTING, at_end=False)
        failed.append(budget)
    elif not (ends_in_one_fatal_line(outcome) or budgeted.libraries_failed(outcome)):
        faults[budget] = describe(outcome)


def test_failed_listing_in_a_pass_ends_the_daemon(tiltvane, preload, fresh_display, tmp_path, sensor):
    """The daemon's budgets lie a little off those of a single pass, whose window locates them:
    daemons run at once at every budget around it, each until it ends or starts its second pass.
    One still in its first pass after DEADLINE seconds has hung, and must have hung inside the
    X libraries."""
    sensor.set(0, -9)
    budgeted = Budgeted(tiltvane, preload, fresh_display, str(tmp_path), ["-d", "screen"], sensor=sensor)
    budgeted.scan()
    assert_scan_holds(budgeted, b"", TURN + TURN_DEVICES, b"", TURN)
    window = budgeted.window()
    budgets = range(window[0] - 8 * STEP, window[-1] + 9 * STEP, STEP)
    daemons = {budget: budgeted.start(budget, ["--daemon"]) for budget in budgets}
    failed, faults = [], {}
    try:
        running, deadline = dict(daemons), time.monotonic() + DEADLINE
        while running and time.monotonic() < deadline:
            for budget, child in list(running.items()):
                outcome = first_pass(child)
                if outcome is not None:
                    del running[budget]
                    judge_daemon(budgeted, budget, outcome, failed, faults)
            time.sleep(0.05)
        for budget, child in running.items():
            stopped = ask_where(child.pid, child.trace)
            outcome = first_pass(child) if stopped is None else \
                Outcome(None, b"", b"", log_lines(child.log), stopped)
            judge_daemon(budgeted, budget, outcome, failed, faults)
    finally:
        for child in daemons.values():
            if child.poll() is None:
                child.kill()
            child.communicate()
    assert faults == {}, "daemons that ended neither in one fatal line nor in the X libraries"
    assert failed, f"no daemon ended on its first pass's listing: {budgeted.summary()}"


SENSOR_LISTING = "fdopendir /sys/bus/iio/devices"
SETTLED = 32  # budgets in a row that reach xrandr before the scan ends


def test_memory_running_out_while_reading_the_sensor_is_fatal(tiltvane, preload, fresh_display,
                                                              tmp_path, sensor):
    """Each listing of the sensor's directories takes a buffer of its own (32 KiB), so the
    budgets pass through a window where that is what fails: read as no sensor, the pass would
    end with status 0 having done nothing. The reading says left, which Xvfb's xrandr refuses,
    so the program never opens the fresh_display itself: from the lowest budget up, every run ends
    in one fatal line."""
    sensor.set(8, 0)
    budgeted = Budgeted(tiltvane, preload, fresh_display, str(tmp_path), ["-d", "screen"], sensor=sensor)
    turn = [b"xrandr --output screen --rotate left"]
    faults, texts, settled, budget = [], set(), 0, 0
    while settled < SETTLED:
        assert budget <= HIGHEST, f"xrandr never ran: {budgeted.summary()}"
        outcome = budgeted.run(budget)
        rc, out, err, runs = outcome.rc, outcome.out, outcome.err, outcome.runs
        text = fatal_text(err)
        ran = turn if text == "exit status 1" else []
        if not ((rc, out, runs) == (1, b"", ran) and fatal_pattern(text).fullmatch(err)):
            faults.append((budget, rc, err[-100:], runs))
        texts.add(text)
        settled = settled + 1 if ran and runs == ran else 0
        budget += STEP
    assert faults == [], "(budget, status, stderr, runs)"
    assert any(t.startswith(SENSOR_LISTING) for t in texts), \
        f"no budget made the sensor's listing fail: {sorted(texts)}"
