"""Sleeps under the daemon, the sensor turned while the guest sleeps: suspend-to-idle woken by a
key, suspend to RAM (S3) woken by the real-time clock's alarm, each for a night, for the shortest
sleep its wake source allows and twice in a row. After the wake-up the daemon runs on, silent,
takes one pass at once (not one for each tick it slept through), goes back to its tick and
follows the new orientation; picture and touches follow too."""
import re
import time
from dataclasses import dataclass

import pytest

from guests import MOUNT_SHARE, RELEASES, SHARED_CPUS, booted, start_accelerometer
from daemon import Daemon, within_passes
from desktop import ENV, READING, poll
from machine import GuestError
from checks import MATRICES, check_picture, check_touches

# seconds a night lasts here once the guest sleeps
NIGHT = 10
# passes after the wake-up over which the daemon's ticks are watched
WATCHED = 8
TICKS = "/run/tiltvane-ticks"
VIRTFS = "/sys/bus/virtio/drivers/9pnet_virtio"
# Entering a sleep, the sensor hub's driver asks the frozen accel.py to power the sensor down:
# three requests, each given up after uhid's 5 s. An alarm set before that must fall due after it
HUB_REQUESTS_GIVEN_UP = 3 * 5


@dataclass(frozen=True)
class Sleep:
    state: str       # written to /sys/power/state
    mem_sleep: str   # written to /sys/power/mem_sleep first, or nothing
    woken_by: str    # the wake source, in words


SLEEPS = {
    "s2idle": Sleep("freeze", "", "a key"),
    "S3": Sleep("mem", "deep", "the real-time clock's alarm"),
}
# the name, the seconds asleep once the guest sleeps, and how many sleeps in a row: the second
# entered as soon as the first has ended. For the alarm the shortest is a second after the sleep
# was sure to have begun; a key wakes the guest the moment it sleeps
SCENARIOS = [("a night", NIGHT, 1), ("a short sleep", 0, 1), ("two sleeps in a row", 0, 2)]

# In the guest: waits until udev has loaded every module (entering suspend-to-idle while it still
# does stalls), lets the keyboard wake the guest, has the kernel tell the console when the guest
# sleeps (the host waits for that), lets the share go (its virtio driver cannot resume) and sleeps
# SLEEPS times in a row, each time with the alarm set when ALARM is not empty; then puts all back.
# Prints the guest's time when each sleep began and ended, and what the kernel says woke it.
SLEEP = r'''
device=$1 state=$2 mem_sleep=$3 alarm=$4 sleeps=$5 virtfs=VIRTFS rtc=/sys/class/rtc/rtc0
udevadm settle || exit 9
systemctl is-system-running --wait >/dev/null
echo enabled >/sys/bus/serio/devices/serio0/power/wakeup || exit 9
level=$(cut -f1 /proc/sys/kernel/printk)
echo 1 >/sys/power/pm_debug_messages && dmesg -n 8 || exit 9
umount /mnt/host || exit 10
echo "$device" >$virtfs/unbind || exit 11
[ -z "$mem_sleep" ] || echo "$mem_sleep" >/sys/power/mem_sleep || exit 12
while [ "$sleeps" -gt 0 ]; do
  [ -z "$alarm" ] || { echo 0 >$rtc/wakealarm && echo "+$alarm" >$rtc/wakealarm; } || exit 12
  echo "asleep $(date +%s.%N)"
  echo "$state" >/sys/power/state || exit 12
  echo "awake $(date +%s.%N) irq=$(cat /sys/power/pm_wakeup_irq 2>/dev/null) alarm=$(cat $rtc/wakealarm)"
  sleeps=$((sleeps - 1))
done
echo 0 >/sys/power/pm_debug_messages; dmesg -n "$level"
echo "$device" >$virtfs/bind && MOUNT || exit 13
'''.replace("VIRTFS", VIRTFS).replace("MOUNT", MOUNT_SHARE)
GAVE_UP = {9: "it could not make the guest ready to sleep (udev, the keyboard's wakeup, the "
              "console's level)",
           10: "it could not unmount the share", 11: "it could not unbind the share's driver",
           12: "the kernel refused the sleep (or its alarm)",
           13: "it could not bind and mount the share again after the wake-up"}
# what the guest's console says once the guest is in suspend-to-idle, and once it has left it
IDLE_ENTERED = "PM: suspend-to-idle"
IDLE_LEFT = "PM: resume from suspend-to-idle"


def gave_up(result):
    """What the guest script's failure was, in words."""
    reason = GAVE_UP.get(result.code)
    if reason:
        return f"the guest script gave up: {reason}:\n{result.out}{result.err}"
    return f"the guest script failed: {result}"


def share_device(desktop):
    return desktop.sh(f"cd {VIRTFS} && ls -d virtio*").strip()


def mount_share_again(desktop, device):
    """The share as before, whatever a failure left (later tests read from it)."""
    desktop.sh(f'mountpoint -q /mnt/host && exit; [ -e {VIRTFS}/"$1" ] || echo "$1" >{VIRTFS}/bind'
               f' && {MOUNT_SHARE}', device)


def machine_status(desktop):
    return desktop.machine.qmp.execute("query-status")["status"]


def watch_ticks(desktop, daemon):
    """Starts guest/ticks.py on the daemon's timer; its pid."""
    desktop.sh(f": >{TICKS}")
    return desktop.machine.agent.spawn(["/usr/bin/python3", "/mnt/host/ticks.py", str(daemon.pid),
                                        daemon.timer_fd(), TICKS], ["PATH=/usr/bin:/bin"])


def ticks_held_after_the_wake_up(desktop, until):
    """[(guest time, seconds)] of each tick that fell due after the last wake-up and waited to be
    taken, as the watcher saw it (one still waiting at until counts up to then)."""
    lines = re.findall(r"^(\d+\.\d+) (\w+)$", desktop.sh(f"cat {TICKS}"), re.M)
    resumed = [index for index, (_, what) in enumerate(lines) if what == "resumed"]
    assert resumed, f"the tick watcher saw no wake-up:\n{lines}"
    spans, since = [], None
    for at, what in lines[resumed[-1] + 1:]:
        if what == "held":
            since = float(at)
        elif since is not None:
            spans.append((since, float(at) - since))
            since = None
    if since is not None:
        spans.append((since, until - since))
    return spans


def keyboard_irqs(desktop):
    """The interrupt lines of the i8042 controller, which the keyboard's key comes in on."""
    return set(re.findall(r"^\s*(\d+):.*\bi8042$", desktop.sh("cat /proc/interrupts"), re.M))


class Sleeper:
    """Puts the guest to sleep the way `sleep` says and wakes it with its wake source."""

    def __init__(self, desktop, sleep):
        self.desktop = desktop
        self.sleep = sleep
        self.entering = 2 * desktop.pace.step()  # waits on the frozen sensor's requests, at most

    def alarm(self, asleep):
        """Seconds of the alarm set before a sleep: after the entry, however long that took."""
        return HUB_REQUESTS_GIVEN_UP + self.desktop.pace.quick() + asleep + 1

    def start(self, device, asleep, sleeps):
        self.seconds = self.alarm(asleep)
        alarm = f"{self.seconds:.0f}" if self.sleep.mem_sleep else ""
        self.console = len(self.desktop.machine.console_text())
        return self.desktop.machine.agent.spawn(
            ["/bin/sh", "-c", SLEEP, "sh", device, self.sleep.state, self.sleep.mem_sleep, alarm,
             str(sleeps)], ENV)

    def said(self, text):
        """How often the console has said text since the sleeps began."""
        return self.desktop.machine.console_text()[self.console:].count(text)

    def fall_asleep(self, number, script):
        """Waits until the guest sleeps for the number-th time."""
        if self.sleep.mem_sleep:
            asleep = lambda: machine_status(self.desktop) == "suspended"
        else:
            asleep = lambda: self.said(IDLE_ENTERED) >= number
        if not poll(asleep, bool, self.entering, 0.05):
            ended = self.desktop.machine.agent.status(script)
            pytest.fail(f"the guest did not fall asleep ({self.sleep.state}, sleep {number}) in "
                        f"{self.entering:.0f} s: "
                        + (gave_up(ended) if ended else "the guest script still runs"))

    def wake(self, number, asleep):
        """Lets the guest sleep for asleep seconds and wakes it; waits until it is awake."""
        if self.sleep.mem_sleep:
            # the alarm wakes it: nothing is sent, the machine must go back to running by itself
            due = self.seconds + self.desktop.pace.step()
            awake = poll(lambda: machine_status(self.desktop), lambda now: now == "running", due,
                         0.05)
            assert awake == "running", (
                f"the alarm did not wake the guest from sleep {number} in {due:.0f} s "
                f"(set for {self.seconds:.0f} s before it slept)")
        else:
            time.sleep(asleep)  # the night itself, not a wait for something
            self.desktop.press_key("shift")
            woke = poll(lambda: self.said(IDLE_LEFT), lambda count: count >= number,
                        self.desktop.pace.step(), 0.05)
            assert woke >= number, f"the key did not wake the guest from sleep {number}"

    def wake_whatever_state(self, script):
        """After a failure: wakes the guest from whatever sleep it is in until the script ends."""
        # the sleep under way, and any the script enters after it
        for _ in range(1 + max(sleeps for _, _, sleeps in SCENARIOS)):
            if machine_status(self.desktop) == "suspended":
                self.desktop.machine.qmp.execute("system_wakeup")
            elif not self.sleep.mem_sleep:
                self.desktop.press_key("shift")
            try:
                self.desktop.machine.agent.wait(script, self.desktop.pace.step(), "the sleeps")
                return
            except GuestError:
                pass

    def check_woken(self, out):
        """Asserts that each sleep ended by the sleep's wake source; says so."""
        woken = re.findall(r"^awake \S+ irq=(\d*) alarm=(\d*)$", out, re.M)
        for number, (irq, alarm) in enumerate(woken, 1):
            if self.sleep.mem_sleep:
                # the host sent nothing, and the alarm was spent
                assert alarm == "", f"after sleep {number} the alarm is still set ({alarm})"
            else:
                keyboard = keyboard_irqs(self.desktop)
                assert irq in keyboard, (f"sleep {number} was ended by IRQ {irq or 'none'}, not "
                                         f"the keyboard's (i8042: IRQ {sorted(keyboard)})")
        print(f"{len(woken)} {self.sleep.state} sleep(s) woken by {self.sleep.woken_by}", flush=True)


@pytest.fixture(scope="module", params=list(SLEEPS),
                ids=[f"{name} woken by {sleep.woken_by}" for name, sleep in SLEEPS.items()])
def sleeper(request):
    """A guest with the sensor, and how it sleeps: the run's shared guest where its CPUs can
    resume from that sleep, else one booted with as many as can."""
    sleep = SLEEPS[request.param]
    cpus = RELEASES[request.config.getoption("--suite")]["cpus_that_resume"][request.param]
    if cpus == SHARED_CPUS:
        yield Sleeper(request.getfixturevalue("accelerometer"), sleep)
        return
    with booted(request, cpus=cpus) as guest:
        guest.set_reading(0, 0, 0)
        guest.accelerometer = start_accelerometer(guest)
        yield Sleeper(guest, sleep)


@pytest.mark.parametrize("scenario, asleep, sleeps", SCENARIOS, ids=[s[0] for s in SCENARIOS])
def test_sleep_under_the_daemon(sleeper, scenario, asleep, sleeps):
    guest = sleeper.desktop
    guest.set_state("normal")
    guest.set_reading(100, 0, 0)
    one_pass, two_passes = within_passes(guest, 1), within_passes(guest, 2)
    # the timing pass turned the screen: the daemon is to do that
    guest.set_state("normal")
    device = share_device(guest)
    watcher = script = None
    try:
        with Daemon(guest) as daemon:
            assert guest.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
            watcher = watch_ticks(guest, daemon)
            # laid flat, where no rule holds and a pass runs no xrandr, then closed: the sensor
            # reads right once the guest has slept as often as this case does. So no pass before
            # can turn right, wherever in a pass the daemon is when the guest sleeps, and any
            # pass logged after the first sleep began ran after the last wake-up
            guest.sh(f'echo "-100 0 0 {sleeps}" >{READING}.next && '
                     f'mv {READING}.next {READING}.after-sleep')
            guest.set_reading(0, 0, -100)
            # passes that read left have ended, and the sensor has seen its after-sleep reading
            guest.wait_for_pass_under_way(two_passes)
            script = sleeper.start(device, asleep, sleeps)
            for number in range(1, sleeps + 1):
                sleeper.fall_asleep(number, script)
                sleeper.wake(number, asleep)
            slept = guest.machine.agent.wait(script, guest.pace.step(), "the sleeps")
            script = None
            assert slept.code == 0, gave_up(slept)
            times = re.findall(r"^(asleep|awake) (\d+\.\d+)", slept.out, re.M)
            assert len(times) == 2 * sleeps, f"the guest script did not sleep {sleeps} times: {slept}"
            asleep_at, awake_at = float(times[0][1]), float(times[-1][1])
            sleeper.check_woken(slept.out)

            turned = poll(guest.rotation, lambda found: found == "right", one_pass)
            assert turned == "right", f"the screen is {turned} {one_pass:.1f} s after the wake-up"
            after = lambda: [(round(at - awake_at, 2), rotation) for at, rotation in daemon.passes()
                             if at > asleep_at]
            before = {rotation for at, rotation in daemon.passes() if at < asleep_at}
            assert before == {"left"}, f"before the sleep the daemon turned {before}"
            found = after()
            assert found and {rotation for _, rotation in found} == {"right"}, (
                f"the passes after the wake-up (s after it, rotation): {found}")
            assert found[0][0] <= one_pass, (
                f"the first pass after the wake-up came {found[0][0]} s after it, not at once")

            # Every tick that falls due during a pass is taken when the next pass begins,
            # however long the passes are: so with passes shorter than the tick the daemon waits
            # for the next tick again, and with longer ones each starts at once behind the
            # last. A pass for each tick slept through would instead leave the ticks due
            # meanwhile waiting for as many passes (with short passes, they would also run back
            # to back). Seen by sampling, a tick taken and the next due a moment later may look
            # like one tick held over two passes, or a few, never over half the watched ones
            # (a cap of two passes each: after a wake-up the guest has its devices to bring back,
            # and on a loaded one-CPU guest the passes came 4-7 s apart, longer than the one timed
            # before the sleep)
            found = poll(after, lambda now: len(now) >= WATCHED, WATCHED * two_passes)
            assert len(found) >= WATCHED, (
                f"no {WATCHED} passes in {WATCHED * two_passes:.0f} s after the wake-up: {found}")
            now = float(guest.sh("date +%s.%N"))
            calls = [awake_at + at for at, _ in found]
            held = [(round(at - awake_at, 2), round(span, 2),
                     sum(at < call < at + span for call in calls))
                    for at, span in ticks_held_after_the_wake_up(guest, now)]
            over = [entry for entry in held if entry[2] >= WATCHED // 2]
            assert not over, (
                f"ticks held over {WATCHED // 2} passes or more after the wake-up (s after it, s "
                f"held, passes meanwhile): {over}; passes (s after it): {found}")

            assert guest.all_matrices(MATRICES["right"], two_passes), (
                "the pointers did not follow the sensor after the wake-up")
            check_picture(guest, "right", f"after-{sleeper.sleep.state}")
            check_touches(guest, "right")
            daemon.check_no_error()
    finally:
        if script is not None:
            sleeper.wake_whatever_state(script)
        mount_share_again(guest, device)
        guest.sh(f"rm -f {READING}.after-sleep")
        if watcher is not None:
            guest.stop(watcher, "the tick watcher")
        guest.set_state("normal")
