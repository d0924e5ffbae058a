"""What /proc shows of a process: its state and parent, its children, its open descriptors, and
whether it waits on its timer."""
import os

import pytest


def process_state(pid):
    """(state letter, parent pid) from /proc/PID/stat, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[1])


def has_stopped(pid):
    """True once pid is stopped by a signal, or has ended."""
    state = process_state(pid)
    return state is None or state[0] in ("T", "t", "Z", "X")


def children_of(pid):
    """(pid, state) of each child of pid, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(entry)
            if state is not None and state[1] == pid:
                found.append((int(entry), state[0]))
    return found


def descriptors(pid):
    return sorted(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))


def timer_descriptor(pid):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == "anon_inode:[timerfd]":
                return int(fd)
        except OSError:
            pass
    return None


def blocked_on_timer(pid):
    """True while pid sits in a system call on its timer descriptor (the read that waits for
    the next tick; while the process is stopped, the read it will resume)."""
    try:
        with open(f"/proc/{pid}/syscall") as syscall:
            fields = syscall.read().split()
        timer = timer_descriptor(pid)
    except PermissionError as error:
        pytest.fail(f"cannot see which system call the daemon waits in: {error}")
    except OSError:
        return False
    return timer is not None and len(fields) > 1 and fields[1] == hex(timer)
