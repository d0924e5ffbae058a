"""The X server: Xvfb started fresh or on a number of its own, a proxy in front of it that makes
it look like a server of another kind, and what the server itself holds (its input devices, a
device's matrix), asked through libXi and the real X utilities."""
import ctypes
import ctypes.util
import os
import random
import re
import shutil
import signal
import socket
import subprocess

import pytest

from runs import base_env

# Coordinate Transformation Matrix of each xrandr rotation name
MATRIX = {
    "normal": "0 0 0 0 0 0 0 0 0",
    "inverted": "-1 0 1 0 -1 1 0 0 1",
    "left": "0 -1 1 1 0 0 0 0 1",
    "right": "0 1 0 -1 0 1 0 0 1",
}
# slave pointers of a fresh Xvfb, in the server's order
FRESH_SLAVE_POINTERS = (4, 6)
XPROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xproxy.py")


def die_with_parent():
    """In a child before its exec: a test run that is killed takes the child with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_xvfb(number=None):
    """Starts an X server on display `number`, or on the first free one; returns (DISPLAY,
    process), or (None, None) if that number is taken."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is not installed (script/test installs it)")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb"] + ([f":{number}"] if number is not None else []) +
        ["-noreset", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        server.wait()
        return None, None
    return ":" + number, server


def start_killable_xvfb():
    """An X server that a test may kill: on a display number drawn far above the numbers that
    servers choosing the first free one take (the other test runs' servers), so that no server
    started later comes up on the number its clients may still try. Returns (DISPLAY, process)."""
    for _ in range(20):
        display, server = start_xvfb(random.randrange(2000, 30000))
        if server is not None:
            return display, server
    pytest.fail("Xvfb did not start on any of 20 display numbers")


def remove_stale_socket(display):
    """A killed server leaves its socket file behind; a later server would reclaim it, but
    nothing else does."""
    path = f"/tmp/.X11-unix/X{display.lstrip(':')}"
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
    except ConnectionRefusedError:
        os.unlink(path)
    except OSError:
        pass
    finally:
        probe.close()


def start_proxy(display, log, *modes):
    """An X proxy (xproxy.py) in front of the Xvfb at `display` that makes it look like a server
    of another kind, as its modes say; each change it makes is a line in the file `log`.
    Returns (the DISPLAY that reaches it, process)."""
    socket_path = f"/tmp/.X11-unix/X{display.lstrip(':')}"
    proxy = subprocess.Popen([XPROXY, socket_path, log, *modes], stdout=subprocess.PIPE,
                             preexec_fn=die_with_parent)
    reached = proxy.stdout.readline().decode().strip()
    if not reached:
        proxy.kill()
        proxy.wait()
        pytest.fail(f"the X proxy in front of {display} did not start")
    return reached, proxy


class _XDeviceInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("type", ctypes.c_ulong), ("name", ctypes.c_char_p),
                ("num_classes", ctypes.c_int), ("use", ctypes.c_int),
                ("inputclassinfo", ctypes.c_void_p)]


def x_input_devices(display):
    """(id, name bytes, use) of every device, in the order libXi's XListInputDevices gives them."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xi = ctypes.CDLL(ctypes.util.find_library("Xi"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xi.XListInputDevices.restype = ctypes.POINTER(_XDeviceInfo)
    xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    xi.XFreeDeviceList.argtypes = [ctypes.POINTER(_XDeviceInfo)]
    connection = x11.XOpenDisplay(display.encode())
    assert connection, f"cannot open {display}"
    count = ctypes.c_int(0)
    devices = xi.XListInputDevices(connection, ctypes.byref(count))
    listed = [(devices[i].id, devices[i].name or b"", devices[i].use) for i in range(count.value)]
    if devices:
        xi.XFreeDeviceList(devices)
    x11.XCloseDisplay(connection)
    return listed


def x_tool(display, *args):
    """A real X utility (xrandr, xinput) against the display; returns its stdout bytes."""
    return subprocess.run(list(args), env=base_env(display, "/usr/bin:/bin"), check=True,
                          capture_output=True, timeout=20).stdout


def matrix_of(display, device):
    """The Coordinate Transformation Matrix of a device, as the X server holds it."""
    props = x_tool(display, "xinput", "list-props", str(device)).decode()
    line = re.search(r"Coordinate Transformation Matrix \(\d+\):\s*(.*)", props).group(1)
    return [round(float(v)) for v in line.split(",")]


def set_matrix(display, device, values):
    x_tool(display, "xinput", "set-prop", str(device), "--type=float",
           "Coordinate Transformation Matrix", *(str(v) for v in values))
