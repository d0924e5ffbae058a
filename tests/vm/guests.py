"""Booting a guest for the tests: a Debian guest with a real Xorg, the built tiltvane and the
guest-side helpers in over a read-only 9p share; and what differs between the Debian releases."""
import contextlib
import os
import shutil
import tempfile
import time
import warnings

import pytest

from desktop import Desktop, READING, poll
from machine import CPUS as SHARED_CPUS, GuestError, Machine, PANEL
from pace import Pace, measure_command

HERE = os.path.dirname(os.path.abspath(__file__))
MOUNT_SHARE = "mount -t 9p -o trans=virtio,version=9p2000.L,ro host /mnt/host"
# what the share's mount needs: udev done with the boot's devices, and the share's virtio device
# bound to its driver
SHARE_READY = "udevadm settle && ls /sys/bus/virtio/drivers/9pnet_virtio | grep -q '^virtio'"

# what differs between the Debian releases the guest runs, in one place: the versions that
# show the guest is the release asked for (upstream versions; uname -r for the kernel), what
# systemd does with `restart` right after it gave up on a unit (its limit of starts not yet over),
# and how many CPUs a guest may have that must come back from each sleep state under this QEMU's
# TCG: the trixie kernel (6.12) double-faults on resume from S3 once it enables the other CPUs
# (with no daemon and no sensor too, with -cpu max too, and with nosmp on two), and resumes with one
RELEASES = {
    "bookworm": {"debian": "12", "kernel": "6.1", "xorg": "21.1.7", "libinput": "1.22",
                 "systemd": "252", "restart_after_giving_up": "starts",
                 "cpus_that_resume": {"s2idle": 2, "S3": 2}},
    "trixie": {"debian": "13", "kernel": "6.12", "xorg": "21.1.16", "libinput": "1.28",
               "systemd": "257", "restart_after_giving_up": "refused",
               "cpus_that_resume": {"s2idle": 2, "S3": 1}},
}


def run_pace(config):
    """The run's one Pace, measured on the first call."""
    if not hasattr(config, "vm_pace"):
        config.vm_pace = Pace()
    return config.vm_pace


def guest_image(config):
    """The guest image folder given as --image: tests/vm/run builds it or finds it cached, the
    one place that does."""
    image = config.getoption("--image")
    if not image:
        pytest.fail("no guest image: tests/vm/run builds it (tests/vm/image) and gives it as --image")
    return image


def share(folder, binary):
    """The files the guest sees at /mnt/host."""
    shutil.copy(binary, os.path.join(folder, "tiltvane"))
    for entry in os.scandir(os.path.join(HERE, "guest")):
        if entry.is_file():  # not a __pycache__ left by a local run
            shutil.copy(entry.path, folder)


def set_up(request, machine, keep, started):
    """The booted guest's desktop, once the share is mounted and X is up; the run's pace taken
    from that boot."""
    pace = machine.pace
    guest = Desktop(machine, keep)
    guest.release = RELEASES[request.config.getoption("--suite")]
    try:
        # mounting before the share's device is bound fails ("no channels available")
        left = pace.boot_cap() - (time.monotonic() - started)
        ready = poll(lambda: guest.run("/bin/sh", "-c", SHARE_READY).code == 0, bool, left, 0.5)
        assert ready, (f"the share's virtio device was not bound to its driver (with udev settled) "
                       f"in {left:.0f} s ({pace.describe()})")
        guest.sh(MOUNT_SHARE)
        guest.wait_for_x(pace.boot_cap() - (time.monotonic() - started))
    except (AssertionError, GuestError) as error:
        machine.close()
        raise GuestError(f"{error}\n{machine.console()}") from None
    except BaseException:
        machine.close()
        raise
    # the yardsticks for every later wait: the slowest boot, and a trivial command now
    pace.boot = max(pace.boot or 0, time.monotonic() - started)
    command = measure_command(machine.agent, ["PATH=/usr/bin:/bin"], pace.step())
    pace.command = max(pace.command or 0, command)
    return guest


@contextlib.contextmanager
def booted(request, display=PANEL, cpus=SHARED_CPUS):
    """A guest booted with that display device and that many CPUs, its X up and the share
    mounted. A boot whose setup fails is tried once more on a fresh boot, which the run's
    warnings tell with the first boot's console; a second failure fails the tests that need it."""
    binary = request.config.getoption("--tiltvane")
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no built binary at {binary} (make builds it)")
    keep = request.config.getoption("--keep")
    if keep:
        os.makedirs(keep, exist_ok=True)
    image = guest_image(request.config)
    with tempfile.TemporaryDirectory(prefix="tiltvane-vm-") as rundir:
        pace = run_pace(request.config)
        first = None
        for boot in (1, 2):
            bootdir = os.path.join(rundir, f"boot{boot}")
            os.makedirs(os.path.join(bootdir, "share"))
            share(os.path.join(bootdir, "share"), binary)
            started = time.monotonic()
            try:
                machine = Machine(image, os.path.join(bootdir, "share"), bootdir,
                                  request.config.getoption("--accel"), pace, display, cpus)
                guest = set_up(request, machine, keep, started)
                break
            except GuestError as error:
                if first is not None:
                    pytest.fail(f"the guest's setup failed on a fresh boot too:\n{error}\n"
                                f"--- the first boot had failed so:\n{first}")
                first = str(error)
                warnings.warn(pytest.PytestWarning(
                    f"the guest's setup failed, so it is tried once more on a fresh boot; the "
                    f"first boot:\n{first}"))
        try:
            yield guest
        finally:
            machine.close()


def start_accelerometer(desktop):
    """Starts the HID accelerometer; its pid. Waits for the kernel's accel_3d IIO device."""
    pid = desktop.machine.agent.spawn(["/usr/bin/python3", "/mnt/host/accel.py", READING],
                                      ["PATH=/usr/bin:/bin"])
    names = "cat /sys/bus/iio/devices/*/name 2>/dev/null || true"
    found = poll(lambda: desktop.sh(names), lambda text: "accel_3d\n" in text, desktop.pace.step())
    assert "accel_3d\n" in found, (f"no accel_3d IIO device appeared in {desktop.pace.step():.0f} s "
                                   f"(the devices' names: {found!r})")
    return pid
