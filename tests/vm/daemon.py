"""The daemon in the guest as a test watches it: run from a copy on the guest's own disk (so it
lives through a suspend, which the 9p share does not), each pass's xrandr call logged with the
guest's time, its timer and its ticks read from /proc."""
import re
import time

from desktop import ENV, OUTPUT, TILTVANE, poll

BIN = "/tmp/tiltvane-test"
LOG = "/run/tiltvane-passes"
# logs the time and the arguments, then is xrandr
XRANDR = f'''#!/bin/sh
echo "$(date +%s.%N) $*" >>{LOG}
exec /usr/bin/xrandr "$@"
'''


class Daemon:
    """`tiltvane --daemon -d OUTPUT`, stopped on leaving the with block."""

    def __init__(self, desktop):
        self.desktop = desktop
        desktop.sh(f'mkdir -p {BIN} && cp {TILTVANE} {BIN}/tiltvane && printf %s "$1" >{BIN}/xrandr'
                   f' && chmod +x {BIN}/xrandr && : >{LOG}', XRANDR)
        env = [f"PATH={BIN}:" + v[5:] if v.startswith("PATH=") else v for v in ENV]
        self.pid = desktop.machine.agent.spawn([f"{BIN}/tiltvane", "--daemon", "-d", OUTPUT], env)
        self.result = None
        self.timer = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def running(self):
        if self.result is None:
            self.result = self.desktop.machine.agent.status(self.pid)
        return self.result is None

    def stop(self):
        """The daemon's Result: killed with SIGTERM here unless it had ended by itself."""
        if self.running():
            self.desktop.sh('kill "$1"', self.pid)
            self.result = self.desktop.machine.agent.wait(self.pid, self.desktop.pace.step(),
                                                          "the daemon")
        return self.result

    def check_no_error(self):
        """Stops the daemon and asserts that it had run on, silent, until then."""
        result = self.stop()
        assert (result.signal, result.out, result.err) == (15, "", ""), (
            f"the daemon did not run on without a word: {result}")

    def passes(self):
        """[(guest time, rotation)] of every pass that turned the screen so far."""
        found = re.findall(r"^(\d+\.\d+) --output \S+ --rotate (\w+)$",
                           self.desktop.sh(f"cat {LOG}"), re.M)
        return [(float(at), rotation) for at, rotation in found]

    def ticks_taken(self):
        """How often the daemon has read its timer (and anything else: a sensor file, a pipe):
        without a sensor, one read for each tick it took."""
        text = self.desktop.sh(f"cat /proc/{self.pid}/io")
        return int(re.search(r"^syscr: (\d+)", text, re.M)[1])

    def wait_ticks(self, count, timeout):
        """Waits until the daemon has read its timer count more times (or has ended); whether
        it has."""
        start = self.ticks_taken()
        done = lambda now: now >= start + count or not self.running()
        return poll(self.ticks_taken, done, timeout) >= start + count

    def timer_fd(self):
        if self.timer is None:
            self.timer = self.desktop.sh(
                f'cd /proc/{self.pid}/fd && for fd in *; do '
                '[ "$(readlink $fd)" != "anon_inode:[timerfd]" ] || echo $fd; done').strip()
        return self.timer

    def next_tick(self):
        """The host's monotonic time of the daemon's next tick, from the timer's own countdown."""
        fdinfo = f"/proc/{self.pid}/fdinfo/{self.timer_fd()}"
        before = time.monotonic()
        text = self.desktop.sh(f"cat {fdinfo}")
        after = time.monotonic()
        found = re.search(r"^it_value: \((\d+), (\d+)\)", text, re.M)
        assert found, f"no countdown in the daemon's timer:\n{text}"
        return (before + after) / 2 + int(found[1]) + int(found[2]) / 1e9

    def sleep_until_after_tick(self, offset):
        """Sleeps until offset seconds after one of the daemon's ticks (they come a second
        apart): the first tick at least 0.3 s from now."""
        tick = self.next_tick()
        while tick - time.monotonic() < 0.3:
            tick += 1
        time.sleep(tick + offset - time.monotonic())


def within_passes(desktop, count):
    """Seconds that count passes of a daemon may take from now on this guest, measured by one
    pass: each waits for its tick (or runs behind a long one at once) and then runs."""
    one_pass, query = pass_and_query_seconds(desktop)
    return count * (max(1, one_pass) + one_pass) + query + 1


def pass_and_query_seconds(desktop):
    """How long one pass (on the current reading) and one xrandr query take in the guest now."""
    script = f"""
        start=$(date +%s%N)
        {TILTVANE} -d {OUTPUT} || exit 1
        middle=$(date +%s%N)
        xrandr --current >/dev/null || exit 1
        echo $(( middle - start )) $(( $(date +%s%N) - middle ))"""
    result = desktop.run("/bin/sh", "-c", script)
    assert result.code == 0, f"timing one pass failed: {result}"
    return [int(n) / 1e9 for n in result.out.split()]
