"""The Debian package as a user runs it: installed with dpkg, started by its systemd user unit in
the user's own service manager, pointed at the panel with the drop-in the README gives, and
brought back by the unit when the X server starts again."""
import glob
import os
import re
import shutil

import pytest

from desktop import IDENTITY, OUTPUT, poll
from checks import MATRICES
from daemon import pass_and_query_seconds

USER = "tablet"
UNIT = "tiltvane.service"
FATAL = r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d output "eDP" not found; tiltvane list shows the names'
# what systemd writes when it gives up on the unit
GAVE_UP = f"{UNIT}: Start request repeated too quickly."
DROP_IN = f"[Service]\nExecStart=\nExecStart=/usr/bin/tiltvane --daemon -d {OUTPUT}\n"
# the unit's own settings: RestartSec and StartLimitBurst
RESTART_SECONDS = 5
TRIES = 5
STATE = ("ActiveState", "SubState", "Result", "NRestarts", "MainPID")


def built_package(config):
    if config.getoption("--package"):
        return config.getoption("--package")
    folder = os.path.dirname(os.path.abspath(config.getoption("--tiltvane")))
    debs = sorted(glob.glob(os.path.join(folder, "tiltvane_*.deb")), key=os.path.getmtime)
    if not debs:
        pytest.fail(f"no tiltvane_*.deb in {folder} (make package builds it)")
    return debs[-1]


class User:
    """A user of the guest with a service manager of their own, lingering as after a login."""

    def __init__(self, desktop):
        self.desktop = desktop
        desktop.sh(f"id {USER} >/dev/null 2>&1 || useradd --create-home {USER}")
        self.uid = int(desktop.sh(f"id -u {USER}"))
        desktop.sh(f"loginctl enable-linger {USER}")
        bus = f"/run/user/{self.uid}/bus"
        # the service manager starts about as fast as the guest's own services did at boot
        timeout = desktop.pace.step()
        ready = poll(lambda: self.run("systemctl --user is-system-running"),
                     lambda result: result.out.strip() in ("running", "degraded"), timeout, 0.3)
        assert ready.out.strip() in ("running", "degraded"), (
            f"{USER}'s service manager did not come up in {timeout:.0f} s (bus {bus}): {ready}")

    def run(self, script, timeout=None):
        """A shell script run as the user, with what their X session has: the runtime folder
        and session bus that the login made, and DISPLAY."""
        env = [f"HOME=/home/{USER}", f"USER={USER}", f"LOGNAME={USER}", "DISPLAY=:0",
               f"XDG_RUNTIME_DIR=/run/user/{self.uid}",
               f"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/{self.uid}/bus",
               "PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"]
        return self.desktop.run("/usr/bin/setpriv", f"--reuid={self.uid}", f"--regid={self.uid}",
                                "--init-groups", "/usr/bin/env", "-i", *env,
                                "/bin/sh", "-c", script, timeout=timeout)

    def sh(self, script, timeout=None):
        result = self.run(script, timeout)
        assert result.code == 0, (f"as {USER}, `{script}` failed with status {result.code}:\n"
                                  f"{result.out}{result.err}")
        return result.out

    def unit(self):
        """The unit's state as systemd shows it: {property: value}."""
        text = self.sh(f"systemctl --user show {UNIT} " + " ".join(f"-p {p}" for p in STATE))
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def journal(self, since=0):
        """The lines of the unit's journal since a time (s since the epoch), as
        `journalctl --user -u` shows them to the user."""
        text = self.sh(f"journalctl --user -u {UNIT} --since=@{since} --no-pager -o cat")
        return text.splitlines()

    def program_lines(self, since=0):
        """The lines the program itself wrote since a time, found by the identifier its
        stream declares. journald adds the unit to a line from the writer's /proc entry, so a
        line of a process that ended at once may miss it (and `-u`), never the identifier."""
        text = self.sh(f"journalctl --user -t tiltvane --since=@{since} --no-pager -o cat")
        return text.splitlines()

    def stop(self):
        self.run(f"systemctl --user disable --now {UNIT}; rm -rf ~/.config/systemd/user/{UNIT}.d;"
                 f" systemctl --user daemon-reload; systemctl --user reset-failed {UNIT}")


@pytest.fixture(scope="module")
def account(desktop, request):
    """The package installed, and a user whose service manager runs."""
    deb = built_package(request.config)
    shutil.copy(deb, os.path.join(desktop.machine.rundir, "share"))
    name = os.path.basename(deb)
    result = desktop.run("/usr/bin/dpkg", "-i", f"/mnt/host/{name}")
    assert result.code == 0, f"dpkg -i {name} failed, the image lacks what it needs: {result}"
    assert desktop.sh("command -v tiltvane") == "/usr/bin/tiltvane\n", "the package has no tiltvane"
    user = User(desktop)
    yield user
    desktop.sh(f"loginctl disable-linger {USER}")


@pytest.fixture
def user(account, fresh):
    """The user, with the unit stopped, disabled and without a drop-in before and after."""
    account.stop()
    yield account
    account.stop()


def one_start_seconds(desktop):
    """A bound on one start of the daemon here, from a measured pass (which may turn the
    screen: the desktop is set back)."""
    one_pass, query = pass_and_query_seconds(desktop)
    desktop.set_state("normal")
    return max(1, one_pass) + query


def test_unit_on_the_default_output_fails_five_times_then_stays_stopped(accelerometer, user,
                                                                        fresh):
    one_start = one_start_seconds(fresh)
    # a pass looks for the output only when the reading asks for a turn
    fresh.set_reading(100, 0, 0)
    since = int(fresh.sh("date +%s"))
    started = user.run(f"systemctl --user import-environment DISPLAY && "
                       f"systemctl --user enable --now {UNIT}")
    assert started.code == 0, f"systemctl --user enable --now {UNIT}: {started}"
    # five starts, RestartSec apart, and the limit's refusal of the sixth
    timeout = (TRIES - 1) * RESTART_SECONDS + TRIES * one_start + fresh.pace.step()
    lines = poll(lambda: user.journal(since), lambda lines: GAVE_UP in lines, timeout, 0.5)
    assert GAVE_UP in lines, (f"the unit did not give up in {timeout:.0f} s ({user.unit()}):\n"
                              + "\n".join(lines))
    assert any(re.fullmatch(FATAL, line) for line in lines), (
        "the unit's journal holds no fatal line:\n" + "\n".join(lines))
    own = user.program_lines(since)
    fatal = [line for line in own if re.fullmatch(FATAL, line)]
    assert len(fatal) == TRIES == len(own), (
        f"the program wrote {len(fatal)} fatal lines, not one for each of {TRIES} starts:\n"
        + "\n".join(own))
    state = user.unit()
    assert (state["ActiveState"], state["MainPID"]) == ("failed", "0"), (
        f"the unit runs on after it gave up: {state}")
    assert fresh.screen()[2] == "normal", "a daemon on an unknown output turned the screen"
    assert set(fresh.matrices().values()) == {IDENTITY}, (
        "a daemon on an unknown output turned pointers")

    # `systemctl --user edit` (which reloads) and a restart, at once: systemd releases differ
    restart = user.run(f"systemctl --user daemon-reload && systemctl --user restart {UNIT}")
    outcome = "starts" if restart.code == 0 else "refused"
    expected = fresh.release["restart_after_giving_up"]
    assert outcome == expected, (
        f"a restart right after giving up: the unit {outcome}, expected it {expected}: {restart}")
    if outcome == "refused":
        lines = poll(lambda: user.journal(since), lambda lines: lines.count(GAVE_UP) == 2,
                     fresh.pace.step() + one_start, 0.3)
        assert lines.count(GAVE_UP) == 2, (
            "the restart was refused, but not for the start limit:\n" + "\n".join(lines))
    # what the README has users do, which works on both
    again = user.run(f"systemctl --user reset-failed {UNIT} && systemctl --user restart {UNIT}")
    assert again.code == 0, f"reset-failed and restart did not start the unit: {again}"


def running(unit):
    return unit["ActiveState"] == "active" and unit["SubState"] == "running"


def shown_rotation(desktop):
    """The output's rotation as xrandr shows it, also while the daemon turns the screen (when
    the screen's size and the output's may disagree for a moment)."""
    text = desktop.sh("xrandr --current")
    found = re.search(rf"^{OUTPUT} connected (?:primary )?[0-9x+]+ (?:(left|inverted|right) )?\(",
                      text, re.M)
    return (found[1] or "normal") if found else f"no {OUTPUT} line in:\n{text}"


def follows(user, desktop, reading, rotation, timeout):
    """The unit's daemon turns screen and pointers to the reading within timeout."""
    desktop.set_reading(*reading)
    turned = poll(lambda: shown_rotation(desktop), lambda found: found == rotation, timeout, 0.3)
    assert turned == rotation, (
        f"the unit's daemon did not turn the screen {rotation} in {timeout:.0f} s (it is {turned}; "
        f"unit {user.unit()})\n" + "\n".join(user.journal()[-10:]))
    assert desktop.all_matrices(MATRICES[rotation], timeout), (
        f"the unit's daemon did not give the pointers the {rotation} matrix: {desktop.matrices()}")


def kill_x_until_the_daemon_ends(user, desktop, before, timeout):
    """Kills the X server, turns the sensor right, and starts X again once the unit's daemon
    has found it gone (a pass that reached a new server would carry on there)."""
    desktop.sh("systemctl kill --signal=KILL xorg.service")
    try:
        desktop.set_reading(-100, 0, 0)
        ended = poll(user.unit, lambda unit: unit["MainPID"] != before["MainPID"], timeout, 0.3)
        assert ended["MainPID"] != before["MainPID"], (
            f"the daemon ran on for {timeout:.0f} s without X: {ended}")
    finally:
        desktop.restart_x()


def test_unit_with_the_drop_in_follows_the_sensor_and_outlives_a_new_x(accelerometer, user,
                                                                        fresh):
    one_start = one_start_seconds(fresh)
    bound = 3 * one_start + fresh.pace.quick()
    # `systemctl --user edit` opens an editor; it saves the text as this file and reloads
    user.sh(f"mkdir -p ~/.config/systemd/user/{UNIT}.d && "
            f"printf '%s' '{DROP_IN}' >~/.config/systemd/user/{UNIT}.d/override.conf && "
            f"systemctl --user daemon-reload && systemctl --user import-environment DISPLAY && "
            f"systemctl --user enable {UNIT} && systemctl --user restart {UNIT}")
    follows(user, fresh, (100, 0, 0), "left", bound)
    follows(user, fresh, (0, 99, 0), "inverted", bound)

    # the starts so far count toward the unit's limit of five in two minutes: a count from
    # here on, as in a session that has run for a while
    user.sh(f"systemctl --user reset-failed {UNIT}")
    before = user.unit()
    assert running(before), f"the unit does not run: {before}"
    timeout = TRIES * (RESTART_SECONDS + one_start) + fresh.pace.step()
    kill_x_until_the_daemon_ends(user, fresh, before, bound)
    # the unit starts the daemon again RestartSec later, until X is back
    after = poll(user.unit, lambda unit: running(unit) and unit["MainPID"] != before["MainPID"]
                 and shown_rotation(fresh) == "right", timeout, 0.5)
    assert running(after) and after["MainPID"] != before["MainPID"], (
        f"the unit did not start the daemon again after X came back: before {before}, now {after}")
    assert int(after["NRestarts"]) > int(before["NRestarts"]), (
        f"the daemon was not restarted by the unit: before {before}, now {after}")
    follows(user, fresh, (-100, 0, 0), "right", timeout)
    follows(user, fresh, (0, -100, 0), "normal", bound)
