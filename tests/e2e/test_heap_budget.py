"""Runs under a heap budget: a preloaded allocator (heap_budget.c) refuses what would take the
live bytes past N, as on a machine out of memory. Scanned in steps of 256 bytes, the budget
passes through a window in which libXi's device listing is what fails; there the run must end
with the fatal line, never succeed having turned or listed no device. Where the window lies
moves with the build, so each test finds it: it bisects for the lowest budget at which the run
succeeds and walks down from there. libX11 and libXi themselves crash or hang at some budgets
(not our doing): those budgets are passed over."""
import os
import shutil
import subprocess
import time

import pytest

from conftest import (assert_fatal, base_env, fatal_pattern, in_namespace, start_xvfb,
                      x_input_devices, x_tool)

STEP = 256
LOWEST, HIGHEST = 64 * 1024, 4 * 1024 * 1024
WALK = 64  # budgets tried below the lowest success before giving up on finding the window
HANG = 30  # seconds after which a run counts as hung inside the X libraries
FAILED_LISTING = "cannot list the X input devices"
ENV = shutil.which("env", path="/usr/bin:/bin")
DISPLAYS_HEAD = b"DISPLAYS:\nID\tState\tResolution\tName\n"
INPUTS_HEAD = b"INPUTS:\nID\tName\n"
TURN = [b"xrandr --output screen --rotate normal"]
TURN_DEVICES = [b"sh -c xinput set-prop %d --type=float 'Coordinate Transformation Matrix' "
                b"0 0 0 0 0 0 0 0 0" % device for device in (4, 6)]


@pytest.fixture(scope="module")
def preload(preloads):
    return preloads("heap_budget")


@pytest.fixture(scope="module")
def display():
    """An X server of this module alone, as fresh as started: slave pointers 4 and 6."""
    name, server = start_xvfb()
    yield name
    server.kill()
    server.wait()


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
        log = os.path.join(self.workdir, f"log.{budget}" + "".join(extra))
        argv = [ENV, f"HEAP_BUDGET={budget}", f"LD_PRELOAD={self.preload}", self.tiltvane]
        argv += list(extra) + self.args
        if self.sensor is not None:
            argv = in_namespace(self.sensor.root, argv)
        child = subprocess.Popen(argv, env=dict(self.env, RUN_LOG=log), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child.log = log
        return child

    def run(self, budget):
        """(status, stdout, stderr, the log's lines), or None for a run that hung."""
        child = self.start(budget)
        try:
            out, err = child.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            outcome = None
        else:
            outcome = (child.returncode, out, err, log_lines(child.log))
        self.seen[budget] = outcome
        return outcome

    def window(self):
        """The budgets of the runs that ended on the failed listing."""
        return sorted(b for b, o in self.seen.items() if o and o[0] == 1 and failed_listing(o[2]))

    def succeeds(self, budget):
        outcome = self.run(budget)
        return outcome is not None and outcome[0] == 0

    def scan(self):
        """Bisects for the lowest budget that succeeds, then walks down past the window."""
        low, high = LOWEST // STEP, HIGHEST // STEP
        assert self.succeeds(high * STEP), self.seen
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (low, middle) if self.succeeds(middle * STEP) else (middle, high)
        for budget in range(high * STEP - STEP, high * STEP - WALK * STEP, -STEP):
            outcome = self.run(budget)
            if self.window() and not (outcome and failed_listing(outcome[2])):
                break

    def summary(self):
        return {b: o and (o[0], o[2][-80:]) for b, o in sorted(self.seen.items())}


def log_lines(path):
    try:
        with open(path, "rb") as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


def failed_listing(err):
    return err.endswith(f" {FAILED_LISTING}\n".encode())


def assert_successes_complete(budgeted, expected_out, expected_runs):
    """No run succeeds with less done than a run without any budget."""
    for budget, outcome in budgeted.seen.items():
        if outcome and outcome[0] == 0:
            assert outcome[1:] == (expected_out, b"", expected_runs), f"budget {budget}"


def assert_window_is_fatal(budgeted, expected_out, expected_runs):
    assert budgeted.window(), f"no budget made the listing fail: {budgeted.summary()}"
    for budget in budgeted.window():
        rc, out, err, runs = budgeted.seen[budget]
        assert (rc, out, runs) == (1, expected_out, expected_runs), budget
        assert_fatal(err, FAILED_LISTING, at_end=False)


def test_failed_listing_in_list_is_fatal_after_the_headers(tiltvane, preload, display, tmp_path):
    monitors = x_tool(display, "xrandr", "--listactivemonitors")
    rows = b"".join(b"%d\t%s\n" % (d, name) for d, name, _ in x_input_devices(display))
    budgeted = Budgeted(tiltvane, preload, display, str(tmp_path), ["list"])
    budgeted.scan()
    listed = [b"xrandr --listactivemonitors"]
    head = DISPLAYS_HEAD + monitors + b"\n" + INPUTS_HEAD
    assert_successes_complete(budgeted, head + rows, listed)
    assert_window_is_fatal(budgeted, head, listed)


def test_failed_listing_in_a_rotation_is_fatal_after_the_screen_turned(tiltvane, preload,
                                                                         display, tmp_path):
    budgeted = Budgeted(tiltvane, preload, display, str(tmp_path), ["normal", "-d", "screen"])
    budgeted.scan()
    assert_successes_complete(budgeted, b"", TURN + TURN_DEVICES)
    assert_window_is_fatal(budgeted, b"", TURN)


def test_failed_listing_in_a_pass_ends_the_daemon(tiltvane, preload, display, tmp_path, sensor):
    """The daemon's budgets lie a little off those of a single pass, whose window locates them:
    daemons run at once at every budget around it, each until it ends or starts its second pass."""
    sensor.set(0, -9)
    budgeted = Budgeted(tiltvane, preload, display, str(tmp_path), ["-d", "screen"], sensor=sensor)
    budgeted.scan()
    assert_successes_complete(budgeted, b"", TURN + TURN_DEVICES)
    assert_window_is_fatal(budgeted, b"", TURN)
    window = budgeted.window()
    budgets = range(window[0] - 8 * STEP, window[-1] + 9 * STEP, STEP)
    daemons = {budget: budgeted.start(budget, ["--daemon"]) for budget in budgets}
    deadline = time.monotonic() + 60
    ended = {}
    try:
        while len(ended) < len(daemons) and time.monotonic() < deadline:
            for budget, child in daemons.items():
                if budget not in ended and (child.poll() is not None
                                            or log_lines(child.log).count(TURN[0]) >= 2):
                    ended[budget] = child.poll()
            time.sleep(0.05)
    finally:
        streams = {}
        for budget, child in daemons.items():
            if child.poll() is None:
                child.kill()
            streams[budget] = child.communicate()
    assert len(ended) == len(daemons), f"daemons neither ended nor passed twice: {ended}"
    failed = []
    for budget, child in daemons.items():
        runs, (out, err) = log_lines(child.log), streams[budget]
        if ended[budget] is None:  # it lived to start its second pass
            assert runs[:4] == TURN + TURN_DEVICES + TURN, budget
        elif ended[budget] == 1 and failed_listing(err):
            assert (out, runs) == (b"", TURN), budget
            assert_fatal(err, FAILED_LISTING, at_end=False)
            failed.append(budget)
    assert failed, f"no daemon ended on its first pass's listing: {ended}"


SENSOR_LISTING = "fdopendir /sys/bus/iio/devices"
SETTLED = 32  # budgets in a row that reach xrandr before the scan ends


def test_memory_running_out_while_reading_the_sensor_is_fatal(tiltvane, preload, display,
                                                              tmp_path, sensor):
    """Each listing of the sensor's directories takes a buffer of its own (32 KiB), so the
    budgets pass through a window where that is what fails: read as no sensor, the pass would
    end with status 0 having done nothing. The reading says left, which Xvfb's xrandr refuses,
    so the program never opens the display itself: from the lowest budget up, every run ends
    in one fatal line."""
    sensor.set(8, 0)
    budgeted = Budgeted(tiltvane, preload, display, str(tmp_path), ["-d", "screen"], sensor=sensor)
    turn = [b"xrandr --output screen --rotate left"]
    faults, texts, settled, budget = [], set(), 0, 0
    while settled < SETTLED:
        assert budget <= HIGHEST, f"xrandr never ran: {budgeted.summary()}"
        outcome = budgeted.run(budget)
        rc, out, err, runs = outcome or (None, b"", b"", [])
        text = err[20:-1].decode(errors="replace")
        ran = turn if text == "exit status 1" else []
        if not ((rc, out, runs) == (1, b"", ran) and fatal_pattern(text).fullmatch(err)):
            faults.append((budget, rc, err[-100:], runs))
        texts.add(text)
        settled = settled + 1 if ran and runs == ran else 0
        budget += STEP
    assert faults == [], "(budget, status, stderr, runs)"
    assert any(t.startswith(SENSOR_LISTING) for t in texts), \
        f"no budget made the sensor's listing fail: {sorted(texts)}"
