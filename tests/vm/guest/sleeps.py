"""How many times the guest has slept: the kernel counts each suspend it came back from, to RAM
or to idle alike. (The boot clock moving ahead of the monotonic one tells a suspend to RAM only:
under QEMU the monotonic clock runs on through suspend-to-idle.)"""

COUNT = "/sys/power/suspend_stats/success"


def sleeps():
    with open(COUNT) as count:
        return int(count.read())
