"""Watches a process's timerfd for ticks that fell due and were not yet taken.

Usage: ticks.py PID FD LOG. Samples /proc/PID/fdinfo/FD (its "ticks:" is 1 while an expiration
waits to be read, 0 once the process has read it) and appends to LOG "TIME held" when a tick
starts waiting, "TIME taken" when it was read, and "TIME resumed" once the guest has slept (to
RAM or to idle), TIME in s since the epoch. Ends with the process."""
import os
import sys
import time

from sleeps import Sleeps


def held(info):
    """Whether the timer of the open fdinfo file holds a tick: read afresh from its start."""
    for line in os.pread(info, 4096, 0).decode().splitlines():
        if line.startswith("ticks:"):
            return int(line.split()[1]) > 0
    raise ValueError("no ticks in the timer's fdinfo")


def main():
    pid, fd, log = sys.argv[1:]
    info = os.open(f"/proc/{pid}/fdinfo/{fd}", os.O_RDONLY)
    # before the daemon and its children, so that a tick taken and the next one due a moment
    # later are seen apart as often as can be
    os.nice(-20)
    last, sleeps = None, Sleeps()
    slept = sleeps.count()
    with open(log, "a", buffering=1) as out:
        while True:
            try:
                now = held(info)
            except OSError:
                return
            if sleeps.count() != slept:
                slept, last = sleeps.count(), None
                out.write(f"{time.time():.6f} resumed\n")
            if now != last:
                out.write(f"{time.time():.6f} {'held' if now else 'taken'}\n")
                last = now
            time.sleep(0.005)


if __name__ == "__main__":
    main()
