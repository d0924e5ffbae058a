"""One Debian guest with a real Xorg, booted once for the whole run; the built tiltvane and the
guest-side helpers come in over a read-only 9p share."""
import os

import pytest

from guests import HERE, RELEASES, booted, start_accelerometer


def pytest_addoption(parser):
    parser.addoption("--tiltvane", default=os.path.join(HERE, "..", "..", "build", "tiltvane"),
                     help="the built binary to test")
    parser.addoption("--suite", default="bookworm", choices=sorted(RELEASES),
                     help="the guest's Debian release")
    parser.addoption("--package", default="",
                     help="the built .deb (default: the newest tiltvane_*.deb beside the binary)")
    parser.addoption("--accel", default="tcg", help="QEMU accelerator: tcg or kvm")
    parser.addoption("--image", default="",
                     help="the guest image folder, which tests/vm/image builds or reuses")
    parser.addoption("--keep", default="", help="folder to keep the run's screendumps in")


@pytest.fixture(scope="session")
def desktop(request):
    with booted(request) as guest:
        yield guest


@pytest.fixture
def fresh(desktop):
    """The desktop turned normal with identity matrices, before and after the test."""
    desktop.set_state("normal")
    yield desktop
    desktop.set_state("normal")


@pytest.fixture(scope="session")
def accelerometer(desktop):
    """The kernel's accel_3d IIO device, fed from a HID sensor hub on /dev/uhid."""
    desktop.set_reading(0, 0, 0)
    desktop.accelerometer = start_accelerometer(desktop)
    name = "/sys/bus/iio/devices/iio:device0/name"
    assert desktop.sh(f"cat {name}") == "accel_3d\n", "the accelerometer is not iio:device0"
    desktop.set_reading(7, -8, 9)
    got = desktop.sh("cat /sys/bus/iio/devices/iio:device0/in_accel_[xyz]_raw").split()
    assert got == ["7", "-8", "9"], f"the sensor reads {got}, not the reading fed to it"
    yield desktop
    # a test may have stopped it and started another
    desktop.stop(desktop.accelerometer, "the accelerometer")
