"""Suspend to RAM and resume under the daemon, the sensor turned while the guest sleeps: the
daemon runs on, silent, takes one pass at once (not one for each tick it slept through) and
follows the new orientation; picture and touches follow too."""
import time

import pytest

from conftest import MOUNT_SHARE
from daemon import Daemon, within_passes
from desktop import ENV, READING, poll
from test_rotation import MATRICES, check_picture, check_touches

ASLEEP = 5   # seconds the lid stays closed
SETTLED = 10  # seconds after the resume by which the daemon waits for its ticks again
# In the guest: the share is let go (its virtio driver cannot resume), the sensor is turned while
# the daemon waits for a tick at least 0.4 s away (so it mostly sleeps before it can read it), the
# guest suspends; after the resume the share comes back. Prints when it slept and woke.
SLEEP = r'''
pid=$1 timer=$2 device=$3 tries=0
virtfs=VIRTFS
umount /mnt/host && echo "$device" >$virtfs/unbind || exit 10
waiting() {
  set -- $(cat /proc/$pid/syscall)
  [ "$1" = 0 ] && [ "$2" = "$(printf 0x%x "$timer")" ] || return 1
  set -- $(sed -n 's/^it_value: (\([0-9]*\), \([0-9]*\))$/\1 \2/p' /proc/$pid/fdinfo/$timer)
  [ "$1" -ge 1 ] || [ "$2" -ge 400000000 ]
}
until waiting; do
  tries=$((tries + 1)); [ $tries -lt 3000 ] || exit 11
  sleep 0.01
done
mv READING.new READING
date +%s.%N
echo mem >/sys/power/state || exit 12
date +%s.%N
echo "$device" >$virtfs/bind && MOUNT || exit 13
'''


VIRTFS = "/sys/bus/virtio/drivers/9pnet_virtio"


def suspend_script():
    return SLEEP.replace("READING", READING).replace("MOUNT", MOUNT_SHARE).replace("VIRTFS", VIRTFS)


def share_device(desktop):
    return desktop.sh(f"cd {VIRTFS} && ls -d virtio*").strip()


def mount_share_again(desktop, device):
    """The share as before, whatever a failure left (later tests read from it)."""
    desktop.sh(f'mountpoint -q /mnt/host && exit; [ -e {VIRTFS}/"$1" ] || echo "$1" >{VIRTFS}/bind'
               f' && {MOUNT_SHARE}', device)


def machine_status(desktop):
    return desktop.machine.qmp.execute("query-status")["status"]


def test_suspend_and_resume_under_the_daemon(accelerometer, fresh):
    if fresh.release["resumes"]:
        pytest.skip(fresh.release["resumes"])
    if "mem" not in fresh.sh("cat /sys/power/state").split():
        pytest.skip("the guest offers no suspend to RAM: " + fresh.sh("cat /sys/power/state"))
    fresh.set_reading(100, 0, 0)
    one_pass, two_passes = within_passes(fresh, 1), within_passes(fresh, 2)
    device = share_device(fresh)
    try:
        with Daemon(fresh) as daemon:
            assert fresh.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
            fresh.sh(f'echo "-100 0 0" >{READING}.new')
            sleeper = fresh.machine.agent.spawn(["/bin/sh", "-c", suspend_script(), "sh",
                                                 str(daemon.pid), daemon.timer_fd(), device], ENV)
            status = poll(lambda: machine_status(fresh), lambda now: now == "suspended", 60, 0.05)
            if status != "suspended":
                pytest.fail(f"the guest did not suspend: {status}, "
                            f"{fresh.machine.agent.wait(sleeper, 30, 'the suspend')}")
            time.sleep(ASLEEP)
            fresh.machine.qmp.execute("system_wakeup")
            slept = fresh.machine.agent.wait(sleeper, 120, "the suspend and resume")
            assert slept.code == 0, f"suspending and resuming failed: {slept}"
            asleep_at, awake_at = map(float, slept.out.split())

            turned = poll(fresh.rotation, lambda found: found == "right", one_pass)
            assert turned == "right", f"the screen is {turned} {one_pass:.1f} s after the resume"
            after = lambda: [(round(at - awake_at, 2), rotation) for at, rotation in daemon.passes()
                             if at > awake_at]
            # a pass for each tick slept through would run back to back for a minute; the
            # daemon's timer may fire early for a few seconds after a resume, so passes may run
            # back to back that long (see the README), until the daemon waits for a tick again
            waited = lambda found: any(b[0] - a[0] >= 0.9 for a, b in zip(found, found[1:]))
            found = poll(after, waited, SETTLED)
            assert waited(found), (
                f"the daemon ran passes back to back for {SETTLED} s after the resume "
                f"(s after it, rotation): {found}")
            before = {rotation for at, rotation in daemon.passes() if at < asleep_at}
            assert before == {"left"}, f"before the suspend the daemon turned {before}"
            assert found[0][1] == "right", (
                f"the first pass after the resume (s after it, rotation): {found[:1]}")
            assert found[0][0] <= one_pass, (
                f"the first pass after the resume came {found[0][0]} s after it, not at once")

            assert fresh.all_matrices(MATRICES["right"], two_passes), (
                "the pointers did not follow the sensor after the resume")
            check_picture(fresh, "right", "after-resume")
            check_touches(fresh, "right")
            daemon.check_no_error()
    finally:
        if machine_status(fresh) == "suspended":
            fresh.machine.qmp.execute("system_wakeup")
        mount_share_again(fresh, device)
