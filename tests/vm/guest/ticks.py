"""Watches a process's timerfd for ticks that fell due and were not yet taken.

Usage: ticks.py PID FD LOG. Samples /proc/PID/fdinfo/FD (its "ticks:" is 1 while an expiration
waits to be read, 0 once the process has read it) and appends to LOG "TIME held" when a tick
starts waiting, "TIME taken" when it was read, and "TIME resumed" after a suspend (the boot clock
moved ahead of the monotonic one), TIME in s since the epoch. Ends with the process."""
import sys
import time


def seconds_asleep():
    return time.clock_gettime(time.CLOCK_BOOTTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)


def held(path):
    with open(path) as info:
        for line in info:
            if line.startswith("ticks:"):
                return int(line.split()[1]) > 0
    raise ValueError(f"no ticks in {path}")


def main():
    pid, fd, log = sys.argv[1:]
    path = f"/proc/{pid}/fdinfo/{fd}"
    last, asleep = None, seconds_asleep()
    with open(log, "a", buffering=1) as out:
        while True:
            try:
                now = held(path)
            except OSError:
                return
            if seconds_asleep() - asleep >= 0.5:
                asleep, last = seconds_asleep(), None
                out.write(f"{time.time():.6f} resumed\n")
            if now != last:
                out.write(f"{time.time():.6f} {'held' if now else 'taken'}\n")
                last = now
            time.sleep(0.01)


if __name__ == "__main__":
    main()
