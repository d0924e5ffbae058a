"""How many times the guest has slept, to RAM or to idle alike. The kernel counts each sleep it
came back from (the boot clock moving ahead of the monotonic one tells a suspend to RAM only:
under QEMU the monotonic clock runs on through suspend-to-idle), but only once it has let the
processes run again: a process that must know at once also notices that it was frozen."""
import threading
import time

COUNT = "/sys/power/suspend_stats/success"
# a sleep freezes the guest's processes for as long as its entry takes at least, 15 s here (the
# sensor hub's requests given up); nothing else stops a thread for two thirds of that
FROZEN = 10


def sleeps():
    with open(COUNT) as count:
        return int(count.read())


def boot_clock():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


class Sleeps:
    """sleeps(), counting a sleep from the moment this process runs again: a thread beats twice
    a second, and a beat missed for FROZEN s while the kernel's count stayed is a sleep that the
    kernel is about to count (count() notices it too, whichever runs first after the thaw)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.beat = boot_clock()
        self.counted = sleeps()
        self.uncounted = False
        threading.Thread(target=self.beating, daemon=True).start()

    def notice(self):
        with self.lock:
            now, counted = boot_clock(), sleeps()
            if now - self.beat > FROZEN:
                self.uncounted = counted == self.counted
            elif counted != self.counted:
                self.uncounted = False
            self.beat, self.counted = now, counted

    def beating(self):
        while True:
            self.notice()
            time.sleep(0.5)

    def count(self):
        self.notice()
        with self.lock:
            return self.counted + self.uncounted
