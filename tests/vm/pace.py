"""How fast this run goes, as it measured it, and the deadlines taken from that. No wait of the
tier has a fixed number of seconds: before the first boot a deadline comes from a piece of work
timed on the host, after it from the boot itself and from one guest command timed then. They are
caps on waits for events, reached only when something has gone wrong, so they are generous."""
import statistics
import time

# under TCG a guest boots in about 250 units (23 s at 0.1 s a unit on an idle host, 55 s at
# 0.27 s on 2 cores with two busy loops each); ten times that before a boot has been measured
BOOT_UNITS = 2500


def host_unit():
    """Seconds this process takes for a fixed piece of pure computation, the median of three:
    it runs slower by as much as the host is loaded, as QEMU does."""
    def once():
        start = time.perf_counter()
        total = 0
        for number in range(1000000):
            total += number * number % 7
        return time.perf_counter() - start
    return statistics.median(once() for _ in range(3))


class Pace:
    def __init__(self):
        self.unit = host_unit()
        self.boot = None      # seconds from starting QEMU until X was up, once measured
        self.command = None   # seconds of one trivial guest command, measured after the boot

    def boot_cap(self):
        """For a boot: ten times what the boot took, once one was measured."""
        return 10 * self.boot if self.boot else BOOT_UNITS * self.unit

    def step(self):
        """For one step of the guest: anything less than a boot. A step (one command, X
        started again, a device made) takes less than the whole boot took, which did all of
        that and more."""
        return self.boot or self.boot_cap()

    def quick(self):
        """For something the guest does at once (a touch read back, a matrix shown): the boot's
        worth of trivial commands would be too long, a hundred of them is plenty."""
        return 100 * self.command if self.command else self.step()

    def describe(self):
        parts = [f"host unit {self.unit * 1000:.1f} ms"]
        if self.boot:
            parts.append(f"boot {self.boot:.1f} s")
        if self.command:
            parts.append(f"guest command {self.command:.2f} s")
        return ", ".join(parts)


def measure_command(agent, env, timeout):
    """Seconds of one `true` in the guest through the agent, the median of three."""
    def once():
        start = time.monotonic()
        agent.run(["/bin/true"], env, timeout=timeout)
        return time.monotonic() - start
    return statistics.median(once() for _ in range(3))
