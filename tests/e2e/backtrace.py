"""Where a run of the program stood when it crashed or hung, as the preloaded backtrace.c
tells it, and whether that was inside the X libraries by themselves: the one failure of a run
in which the program's own code ran that is not the program's."""
import os
import signal
import subprocess

from procfs import process_state
from waiting import wait_for

# the X client libraries the program links, and theirs
X_LIBRARIES = ("libX11.so", "libX11-xcb.so", "libxcb.so", "libXi.so", "libXext.so", "libXau.so",
               "libXdmcp.so")
# what a frame of the X libraries may stand on: the C library they call, and the test's own
# preloaded libraries (the handler that writes the trace, an allocator that refuses)
BENEATH = ("libc.so",)
END = "--"


def traces(path):
    """The traces written to path so far, each the objects its frames lie in, innermost first
    ("" for a frame of no known object)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
    except FileNotFoundError:
        return []
    found, frames = [], []
    for line in lines:
        if line == END:
            found.append(frames)
            frames = []
        else:
            frames.append(line.split("(", 1)[0] if "(" in line else "")
    return found


def inside_x_libraries(objects, preloads):
    """Whether the innermost frame that is neither the C library's nor of a library in the
    directory `preloads` lies in an X library: that library crashed or waits by itself."""
    for path in objects:
        name = os.path.basename(path)
        if os.path.dirname(path) == preloads or name.startswith(BENEATH):
            continue
        return name.startswith(X_LIBRARIES)
    return False


def last_trace(path):
    """The last trace written to path (a crash's), or None."""
    found = traces(path)
    return found[-1] if found else None


def ask_where(pid, path):
    """The trace of a running child that has not been reaped: sends SIGUSR2 and waits until the
    trace is written; None if the child ended first."""
    before = len(traces(path))
    os.kill(pid, signal.SIGUSR2)

    def answered():
        return traces(path)[before:] or (process_state(pid) or ("X",))[0] in ("Z", "X")
    wait_for(answered, f"process {pid}'s backtrace in {path}")
    return (traces(path)[before:] or [None])[0]


def finish(child, path, hang):
    """(status, stdout, stderr, where it stopped) of a child that writes its traces to path:
    where it crashed, if it did; a child still running after `hang` seconds is asked where it
    stands, then killed (status None)."""
    try:
        out, err = child.communicate(timeout=hang)
        return child.returncode, out, err, last_trace(path)
    except subprocess.TimeoutExpired:
        stopped = ask_where(child.pid, path)
        child.kill()
        out, err = child.communicate()
        return None, out, err, stopped
