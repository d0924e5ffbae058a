"""The fixtures of the end-to-end suite: the built binary, a real Xvfb, stand-in programs, a fake
accelerometer tree, and the preloaded libraries. The helpers they build on live in modules named
for what they hold: runs, xserver, standin_programs, sensor, daemon, waiting, procfs, fatal,
help_texts, listing, project and backtrace."""
import os
import shutil
import subprocess
import tempfile

import pytest

from runs import sanitized, stop_started
from sensor import Sensor
from standin_programs import Standins
from xserver import FRESH_SLAVE_POINTERS, start_xvfb, x_input_devices

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="session")
def tiltvane():
    path = os.environ.get("TILTVANE")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("set TILTVANE to the built tiltvane binary (ctest does)")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def preloads(tiltvane, tmp_path_factory):
    """build(name): a library made from tests/e2e/<name>.c, to preload into the binary. An
    AddressSanitizer build takes no preload (its runtime must come first): the test skips."""
    if sanitized(tiltvane):
        pytest.skip("an AddressSanitizer build takes no preloaded library")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.fail("no C compiler (cc or gcc) to build the preloaded libraries with")
    directory = tmp_path_factory.mktemp("preloads")

    def build(name):
        library = str(directory / f"{name}.so")
        if not os.path.exists(library):
            subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library,
                            os.path.join(HERE, f"{name}.c"), "-ldl"], check=True)
        return library
    return build


@pytest.fixture(scope="module")
def xvfb():
    """A real X server of this test file alone, started fresh for it (a file may add devices
    that the next would not expect), so that a whole-directory run sees what ctest's one file a
    process sees; yields its DISPLAY."""
    display, server = start_xvfb()
    if server is None:
        pytest.fail("Xvfb did not start")
    yield display
    server.terminate()
    server.wait()


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="tiltvane-e2e-") as path:
        yield path


@pytest.fixture
def display(xvfb):
    """The X server the tests of a file share, as the file's tests before left it."""
    return xvfb


@pytest.fixture(scope="module")
def fresh_display(xvfb):
    """The X server the tests of a file share, for a file whose tests count on it being as
    fresh as started (slave pointers 4 and 6): checked before the first of them."""
    slave_pointers = tuple(d for d, _, use in x_input_devices(xvfb) if use == 4)
    assert slave_pointers == FRESH_SLAVE_POINTERS, \
        f"the file's Xvfb is not a fresh one: slave pointers {slave_pointers}"
    return xvfb


@pytest.fixture
def standins(workdir):
    """Recording xrandr, sh and xinput that succeed silently unless told otherwise."""
    fake = Standins(os.path.join(workdir, "standins"))
    fake.install("xrandr", "sh", "xinput")
    return fake


@pytest.fixture
def sensor(workdir):
    return Sensor(os.path.join(workdir, "sys-bus"))


@pytest.fixture(autouse=True)
def stop_what_was_started():
    """Whatever a test started is gone when it ends, also when an assertion failed first."""
    yield
    stop_started()
