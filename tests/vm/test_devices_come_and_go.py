"""Devices that come and go under the daemon, as on a desktop: the touch screen unplugged and
plugged in again, the sensor gone and back. The daemon runs on, silent, and picks up what comes."""
import re

import pytest

from guests import start_accelerometer
from daemon import Daemon, within_passes
from desktop import IDENTITY, TABLET, poll
from checks import MATRICES, check_matrices, check_touches

# moments of a pass (seconds after its tick) at which the tablet goes: the pass reads the sensor
# first (its xrandr call comes about 0.7 s after the tick here), then lists the devices and sets
# each pointer's matrix; X drops the tablet about 0.2 s after it is unplugged
UNPLUG_OFFSETS = [0.0, 0.25, 0.5, 0.75]
CORNERS = [(0, 0), (1, 0), (1, 1), (0, 1)]


def tablets(desktop):
    """The X ids of the tablets the server lists (in one listing: devices come and go)."""
    text = desktop.sh("xinput list --short")
    return [int(device) for device in
            re.findall(rf"{re.escape(TABLET)}\s+id=(\d+)\s", text)]


def unplug_at(desktop, daemon, offset):
    """Unplugs the tablet offset seconds after one of the daemon's ticks."""
    daemon.sleep_until_after_tick(offset)
    desktop.machine.qmp.execute("device_del", id=desktop.machine.plugged_in("usb-tablet")[0])


@pytest.fixture
def plugged(accelerometer, fresh):
    """The tablet is plugged in again at the end, whatever the test left."""
    yield fresh
    if not fresh.machine.plugged_in("usb-tablet"):
        fresh.machine.qmp.execute("device_add", driver="usb-tablet", id="tablet-again")
    fresh.wait_for_x()


def test_tablet_unplugged_and_plugged_in_again_under_the_daemon(plugged):
    plugged.set_reading(100, 0, 0)
    two_passes = within_passes(plugged, 2)
    with Daemon(plugged) as daemon:
        assert plugged.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
        for number, offset in enumerate(UNPLUG_OFFSETS):
            unplug_at(plugged, daemon, offset)
            gone = poll(lambda: tablets(plugged), lambda found: not found, plugged.pace.step())
            assert not gone, (f"X still lists the tablet {gone} {plugged.pace.step():.0f} s after it "
                              "was unplugged")
            # the pass in flight and the next have met the tablet gone
            passes = len(daemon.passes())
            poll(daemon.passes, lambda found: len(found) >= passes + 2 or not daemon.running(),
                 two_passes)
            assert daemon.running(), (
                f"the daemon ended when the tablet went {offset} s after a tick: {daemon.result}")

            plugged.machine.qmp.execute("device_add", driver="usb-tablet", id=f"tablet-{number}")
            back = poll(lambda: tablets(plugged), bool, plugged.pace.step())
            assert back, (f"X did not list the tablet plugged in again within "
                          f"{plugged.pace.step():.0f} s")
            matrix = poll(lambda: plugged.matrix(back[0]), lambda m: m == MATRICES["left"],
                          two_passes)
            assert matrix == MATRICES["left"], (
                f"the tablet plugged in again (id {back[0]}) has {matrix}, not the left matrix, "
                f"{two_passes:.1f} s on (unplugged {offset} s after a tick); passes: "
                f"{daemon.passes()[-4:]}")
            check_matrices(plugged, "left")
            # the middle of the panel and then a corner
            check_touches(plugged, "left", [(0.5, 0.5), CORNERS[number % len(CORNERS)]])
        daemon.check_no_error()


def test_sensor_gone_and_back_under_the_daemon(accelerometer, fresh):
    fresh.set_reading(100, 0, 0)
    two_passes = within_passes(fresh, 2)
    with Daemon(fresh) as daemon:
        assert fresh.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
        fresh.stop(fresh.accelerometer, "the accelerometer")
        names = "cat /sys/bus/iio/devices/*/name 2>/dev/null || true"
        left = poll(lambda: fresh.sh(names), lambda text: "accel_3d" not in text, fresh.pace.step())
        assert "accel_3d" not in left, (
            f"the IIO device is still there {fresh.pace.step():.0f} s on: {left!r}")
        # a pass that read the sensor before it went has ended once the next two have begun
        assert daemon.wait_ticks(2, two_passes), "the daemon took no two ticks"

        # with no sensor every axis reads 0, which turns nothing: a turn made by hand stays
        fresh.set_state("inverted")
        assert daemon.wait_ticks(3, two_passes + 1), "the daemon took no three ticks"
        assert daemon.running(), f"the daemon ended without its sensor: {daemon.result}"
        assert fresh.screen()[2] == "inverted", "the daemon turned the screen without a sensor"
        assert set(fresh.matrices().values()) == {IDENTITY}, (
            "the daemon changed a matrix without a sensor")

        fresh.set_reading(-100, 0, 0)
        fresh.accelerometer = start_accelerometer(fresh)
        device = fresh.sh("grep -l accel_3d /sys/bus/iio/devices/*/name").strip()
        turned = poll(fresh.rotation, lambda found: found == "right", two_passes)
        assert turned == "right", (
            f"the screen is {turned} {two_passes:.1f} s after the sensor came back ({device}) "
            "reading right")
        assert fresh.all_matrices(MATRICES["right"], two_passes), (
            "the pointers did not follow the sensor that came back")
        # the pointers turn after the screen in a pass: by now the screen has its new size too
        assert fresh.screen()[2] == "right"
        daemon.check_no_error()
