"""Suspend to RAM and resume under the daemon, the sensor turned while the guest sleeps: the
daemon runs on, silent, takes one pass at once (not one for each tick it slept through) and
follows the new orientation; picture and touches follow too."""
import re
import time

import pytest

from conftest import MOUNT_SHARE
from daemon import Daemon, within_passes
from desktop import ENV, READING, poll
from checks import MATRICES, check_picture, check_touches

ASLEEP = 5   # seconds the lid stays closed
# passes after the resume over which the daemon's ticks are watched
WATCHED = 8
TICKS = "/run/tiltvane-ticks"
# In the guest: the share is let go (its virtio driver cannot resume), the guest suspends; after
# the resume the share comes back. Prints when it slept and woke. What each exit status means:
SLEEP = r'''
device=$1 virtfs=VIRTFS
umount /mnt/host || exit 10
echo "$device" >$virtfs/unbind || exit 11
date +%s.%N
echo mem >/sys/power/state || exit 12
date +%s.%N
echo "$device" >$virtfs/bind && MOUNT || exit 13
'''
GAVE_UP = {10: "it could not unmount the share", 11: "it could not unbind the share's driver",
           12: "the kernel refused the suspend (echo mem >/sys/power/state failed)",
           13: "it could not bind and mount the share again after the resume"}


VIRTFS = "/sys/bus/virtio/drivers/9pnet_virtio"


def suspend_script():
    return SLEEP.replace("MOUNT", MOUNT_SHARE).replace("VIRTFS", VIRTFS)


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


def ticks_held_after_the_resume(desktop, until):
    """[(guest time, seconds)] of each tick that fell due after the resume and waited to be
    taken, as the watcher saw it (one still waiting at until counts up to then)."""
    lines = re.findall(r"^(\d+\.\d+) (\w+)$", desktop.sh(f"cat {TICKS}"), re.M)
    resumed = [index for index, (_, what) in enumerate(lines) if what == "resumed"]
    assert resumed, f"the tick watcher saw no resume:\n{lines}"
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


def test_suspend_and_resume_under_the_daemon(accelerometer, fresh):
    if fresh.release["no_resume_reason"]:
        pytest.skip(fresh.release["no_resume_reason"])
    if "mem" not in fresh.sh("cat /sys/power/state").split():
        pytest.skip("the guest offers no suspend to RAM: " + fresh.sh("cat /sys/power/state"))
    fresh.set_reading(100, 0, 0)
    one_pass, two_passes = within_passes(fresh, 1), within_passes(fresh, 2)
    # the timing pass turned the screen: the daemon is to do that
    fresh.set_state("normal")
    device = share_device(fresh)
    watcher = None
    try:
        with Daemon(fresh) as daemon:
            assert fresh.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
            watcher = watch_ticks(fresh, daemon)
            # laid flat, where no rule holds and a pass runs no xrandr, then closed: the sensor
            # reads right once the guest has slept. So no pass before the sleep can turn right,
            # wherever in a pass the daemon is when the guest sleeps, and any pass logged after
            # the sleep began ran after the resume
            fresh.sh(f'echo "-100 0 0" >{READING}.after-sleep')
            fresh.set_reading(0, 0, -100)
            # passes that read left have ended, and the sensor has seen its after-sleep reading
            fresh.wait_for_pass_under_way(two_passes)
            sleeper = fresh.machine.agent.spawn(["/bin/sh", "-c", suspend_script(), "sh", device],
                                                ENV)
            # entering the sleep waits for the frozen sensor's reads to time out in the kernel
            entering = 2 * fresh.pace.step()
            status = poll(lambda: machine_status(fresh), lambda now: now == "suspended", entering,
                          0.05)
            if status != "suspended":
                ended = fresh.machine.agent.status(sleeper)
                pytest.fail(f"the guest did not suspend in {entering:.0f} s ({status}): "
                            + (gave_up(ended) if ended else "the guest script still runs"))
            time.sleep(ASLEEP)
            fresh.machine.qmp.execute("system_wakeup")
            slept = fresh.machine.agent.wait(sleeper, fresh.pace.step(), "the resume")
            assert slept.code == 0, gave_up(slept)
            asleep_at, awake_at = map(float, slept.out.split())

            turned = poll(fresh.rotation, lambda found: found == "right", one_pass)
            assert turned == "right", f"the screen is {turned} {one_pass:.1f} s after the resume"
            after = lambda: [(round(at - awake_at, 2), rotation) for at, rotation in daemon.passes()
                             if at > asleep_at]
            before = {rotation for at, rotation in daemon.passes() if at < asleep_at}
            assert before == {"left"}, f"before the suspend the daemon turned {before}"
            found = after()
            assert found and {rotation for _, rotation in found} == {"right"}, (
                f"the passes after the resume (s after it, rotation): {found}")
            assert found[0][0] <= one_pass, (
                f"the first pass after the resume came {found[0][0]} s after it, not at once")

            # Every tick that falls due during a pass is taken when the next pass begins,
            # however long the passes are: so with passes shorter than the tick the daemon waits
            # for the next tick again, and with longer ones each starts at once behind the
            # last. A pass for each tick slept through would instead leave the ticks due
            # meanwhile waiting for as many passes (with short passes, they would also run back
            # to back). Seen by sampling, a tick taken and the next due a moment later may look
            # like one tick held over two passes, or a few, never over half the watched ones
            found = poll(after, lambda now: len(now) >= WATCHED, WATCHED * one_pass)
            assert len(found) >= WATCHED, (
                f"no {WATCHED} passes in {WATCHED * one_pass:.0f} s after the resume: {found}")
            now = float(fresh.sh("date +%s.%N"))
            calls = [awake_at + at for at, _ in found]
            held = [(round(at - awake_at, 2), round(span, 2),
                     sum(at < call < at + span for call in calls))
                    for at, span in ticks_held_after_the_resume(fresh, now)]
            over = [entry for entry in held if entry[2] >= WATCHED // 2]
            assert not over, (
                f"ticks held over {WATCHED // 2} passes or more after the resume (s after it, s "
                f"held, passes meanwhile): {over}; passes (s after it): {found}")

            assert fresh.all_matrices(MATRICES["right"], two_passes), (
                "the pointers did not follow the sensor after the resume")
            check_picture(fresh, "right", "after-resume")
            check_touches(fresh, "right")
            daemon.check_no_error()
    finally:
        if machine_status(fresh) == "suspended":
            fresh.machine.qmp.execute("system_wakeup")
        mount_share_again(fresh, device)
        fresh.sh(f"rm -f {READING}.after-sleep")
        if watcher is not None:
            fresh.stop(watcher, "the tick watcher")
