"""Runs of the built binary: whether it is a sanitizer build, its environment, a run to its end
with exact capture of its streams, and a running binary that is stopped when the test ends."""
import os
import signal
import subprocess
import time
from dataclasses import dataclass

import pytest

from sensor import in_namespace
from waiting import DEADLINE


def sanitized(binary):
    """Whether the binary was built with AddressSanitizer, which cannot run under a memory limit
    and keeps an allocator of its own."""
    with open(binary, "rb") as image:
        return b"__asan_init" in image.read()


def base_env(display=None, path=None):
    """A small, fixed environment: TZ pinned so the fatal line's time is predictable."""
    env = {"PATH": path if path is not None else os.environ.get("PATH", "/usr/bin:/bin"),
           "TZ": "UTC", "LC_ALL": "C"}
    if display is not None:
        env["DISPLAY"] = display
    return env


@dataclass
class Result:
    rc: int
    out: bytes
    err: bytes
    elapsed: float = 0.0
    started: float = 0.0


def to_bytes(args):
    return [a if isinstance(a, bytes) else str(a).encode() for a in args]


def command(binary, args, sensor=None):
    argv = [binary.encode()] + to_bytes(args)
    return in_namespace(sensor.root, argv) if sensor is not None else argv


def run(binary, args, env, sensor=None, cwd=None, timeout=DEADLINE, merged=False):
    """Runs the binary to its end. merged=True sends stderr into the stdout pipe, so that `out`
    holds both streams in the order they were written."""
    argv = command(binary, args, sensor)
    started = time.monotonic()
    # stdin is a pipe, not /dev/null, so that a child handed our stdin shows it
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if merged else subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"{args!r} still ran after {timeout} s; stdout {out!r}, stderr {err!r}")
    return Result(child.returncode, out, err or b"", time.monotonic() - started, started)


def run_apart_and_merged(binary, args, env_for, sensor=None, cwd=None, timeout=DEADLINE):
    """Two runs: streams apart, then through one pipe. env_for() makes a fresh environment each."""
    apart = run(binary, args, env_for(), sensor, cwd, timeout)
    merged = run(binary, args, env_for(), sensor, cwd, timeout, merged=True)
    return apart, merged


# the children start() started, for stop_started()
_started = []


def stop_started():
    """Kills and reaps whatever start() started that is still there."""
    while _started:
        child = _started.pop()
        if child.poll() is None:
            child.kill()
        child.wait()


def start(binary, args, env, sensor=None, cwd=None):
    """A running binary (for the loop) with both streams piped apart, and stdin a pipe."""
    child = subprocess.Popen(command(binary, args, sensor), env=env, cwd=cwd,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    child.started = time.monotonic()
    _started.append(child)
    return child


def stop(child, timeout=DEADLINE):
    if child.poll() is None:
        child.terminate()
        child.send_signal(signal.SIGCONT)  # a stopped process takes the SIGTERM only when continued
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    return Result(child.returncode, out, err, time.monotonic() - child.started, child.started)
