"""Shared fixtures for the end-to-end suite: the built binary, a real Xvfb, and runs."""
import os
import shutil
import subprocess
import tempfile

import pytest


@pytest.fixture(scope="session")
def tiltvane():
    path = os.environ.get("TILTVANE")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("set TILTVANE to the built tiltvane binary (ctest does)")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def xvfb():
    """A real X server on a free display, kept for the session; yields its DISPLAY."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is not installed (script/test installs it)")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start")
    yield ":" + number
    server.terminate()
    server.wait()


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="tiltvane-e2e-") as path:
        yield path


def base_env(display=None, path=None):
    """A small, fixed environment: TZ pinned so the fatal line's time is predictable."""
    env = {"PATH": path if path is not None else os.environ.get("PATH", "/usr/bin:/bin"),
           "TZ": "UTC", "LC_ALL": "C"}
    if display is not None:
        env["DISPLAY"] = display
    return env
