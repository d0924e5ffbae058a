"""Several pointers unplugged in one pass and plugged back at once under the daemon, as a dock
or hub that drops off the bus and comes back: the X server gives each new device the lowest
free id, so the new ones come under the old ones' ids, often under their names too, while X is
still removing the others. The daemon runs on, silent, and every new pointer gets the matrix."""
import re
import time

import pytest

from daemon import BIN, Daemon, within_passes
from desktop import TABLET, poll
from checks import MATRICES

# QEMU's devices on a USB hub, in the order they are plugged in
HUB = ["usb-tablet", "usb-mouse", "usb-wacom-tablet"]
MOUSE, PEN_BASE, PEN = "QEMU QEMU USB Mouse", "Wacom Penpartner Pen", "Wacom Penpartner Pen Pen (0)"
# moments of a pass (seconds after its tick) at which the hub goes
OFFSETS = [0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875]
HIERARCHY = "/run/tiltvane-hierarchy"
COMMANDS = "/run/tiltvane-device-commands"
# between the daemon and the real sh: logs each device command's status, command and errors
SH = f'''#!/bin/sh
errors=$(/bin/sh "$@" 2>&1)
status=$?
echo "$status $* $errors" | tr '\\n' ' ' >>{COMMANDS}
echo >>{COMMANDS}
exit $status
'''


def failed_commands(desktop):
    """The device commands that failed, and how often a command ran again right after it failed
    (a device replaced under its id)."""
    lines = desktop.sh(f"cat {COMMANDS}").splitlines()
    failed = [line for line in lines if not line.startswith("0 ")]
    command = lambda line: re.search(r" set-prop (\d+) ", line)[1]
    again = sum(1 for before, after in zip(lines, lines[1:])
                if not before.startswith("0 ") and command(before) == command(after))
    return failed, again


def hub_port(number):
    """The port of the USB controller that hub `number` goes to: never the one the hub before
    it held, since a device plugged where one was just unplugged is taken, at times, for the
    old one coming back, which the guest's kernel then resets for half a minute."""
    return 2 + number % 2


def plug_in_hub(desktop, number):
    """A hub with the devices on it."""
    port = hub_port(number)
    desktop.machine.qmp.execute("device_add", driver="usb-hub", id=f"hub-{number}", port=str(port))
    for place, driver in enumerate(HUB, 1):
        desktop.machine.qmp.execute("device_add", driver=driver, id=f"hub-{number}-{driver}",
                                    port=f"{port}.{place}")


def kernel_inputs_on_hub(desktop, number):
    """How many input devices the guest's kernel has on hub `number` (USB port 1-P.N)."""
    text = desktop.sh("cat /proc/bus/input/devices")
    return len(re.findall(rf"^S: Sysfs=.*/usb1/1-{hub_port(number)}/", text, re.M))


def listed(desktop):
    """{X id: (name, "slave pointer", ...)} of one listing: devices come and go meanwhile."""
    text = desktop.sh("xinput list --short")
    found = re.findall(r"^\W*(\S.*?)\s*\tid=(\d+)\t\[(\w+)\s+(\w+)", text, re.M)
    return {int(device): (name, f"{kind} {role}") for name, device, kind, role in found}


def names(desktop):
    return {name for name, _ in listed(desktop).values()}


def wake_the_pen(desktop, timeout):
    """Brings the pen near the wacom until X lists the pen's own pointer device, which X's
    libinput driver makes the first time it is near (what comes before libinput has opened
    the wacom is lost); whether it came. The wacom is made QEMU's current mouse, the one that
    input-send-event feeds."""
    mice = desktop.machine.qmp.execute("query-mice")
    wacom = [mouse["index"] for mouse in mice if mouse["name"] == "QEMU PenPartner tablet"]
    assert wacom, f"QEMU has no wacom mouse: {mice}"
    desktop.machine.qmp.execute("human-monitor-command", **{"command-line": f"mouse_set {wacom[-1]}"})
    moves = iter(range(10**6))

    def bring_near():
        value = 12000 + 100 * (next(moves) % 2)  # the wacom sends nothing for the same point
        events = [{"type": "abs", "data": {"axis": axis, "value": value}} for axis in ("x", "y")]
        desktop.machine.qmp.execute("input-send-event", events=events)
        return names(desktop)
    return PEN in poll(bring_near, lambda found: PEN in found, timeout)


def hierarchy_changes(desktop):
    """[(X id, "[new slave]" or "[slave removed]")] in the order the X server told them, as
    `xinput test-xi2 --root` printed them."""
    text = desktop.sh(f"cat {HIERARCHY}")
    found = re.findall(r"^\s+device (\d+) \[.*\] is \w+\n\s+changes:(.*)$", text, re.M)
    return [(int(device), change) for device, flags in found
            for change in ("[new slave]", "[slave removed]") if change in flags]


@pytest.fixture
def hub(accelerometer, fresh):
    """The tablet, a mouse and a wacom pen plugged in and listed by X, the hierarchy watched and
    the device commands logged; yields (desktop, the seconds their plugging in took). After the
    test only the tablet is left plugged in."""
    watcher = fresh.machine.agent.spawn(
        ["/bin/sh", "-c", f"exec stdbuf -oL xinput test-xi2 --root >{HIERARCHY}"],
        ["DISPLAY=:0", "PATH=/usr/bin:/bin"])
    fresh.sh(f'mkdir -p {BIN} && printf %s "$1" >{BIN}/sh.new && chmod +x {BIN}/sh.new'
             f' && mv {BIN}/sh.new {BIN}/sh && : >{COMMANDS}', SH)
    try:
        for tablet in fresh.machine.plugged_in("usb-tablet"):
            fresh.machine.qmp.execute("device_del", id=tablet)
        started = time.monotonic()
        plug_in_hub(fresh, 0)
        poll(lambda: names(fresh), lambda found: {TABLET, MOUSE, PEN_BASE} <= found,
             fresh.pace.step())
        assert wake_the_pen(fresh, fresh.pace.step()), "X did not list the pen near the wacom"
        yield fresh, time.monotonic() - started
    finally:
        fresh.sh(f"rm -f {BIN}/sh")
        for hub in fresh.machine.plugged_in("usb-hub"):
            fresh.machine.qmp.execute("device_del", id=hub)
        fresh.machine.qmp.execute("device_add", driver="usb-tablet", id="tablet-after-the-hub")
        fresh.wait_for_x()
        fresh.stop(watcher, "the hierarchy watcher")


def replug_at(desktop, daemon, offset, number, x_lags, timeout):
    """Unplugs the hub offset seconds after one of the daemon's ticks and plugs a new one in at
    once, with new devices on it. When `x_lags`, the X server is stopped meanwhile, until the
    kernel has the new devices (as at a resume, where the kernel finds the USB devices afresh
    while X waits): X then removes the old devices and adds the new ones in one go."""
    daemon.sleep_until_after_tick(offset)
    if x_lags:
        desktop.sh("kill -STOP $(pidof Xorg)")
    try:
        desktop.machine.qmp.execute("device_del", id=f"hub-{number - 1}")
        plug_in_hub(desktop, number)
        if x_lags:
            found = poll(lambda: (kernel_inputs_on_hub(desktop, number - 1),
                                  kernel_inputs_on_hub(desktop, number)),
                         lambda counts: counts[0] == 0 and counts[1] >= len(HUB), timeout)
            assert found == (0, len(HUB)), f"the kernel's input devices on the old and new hub: {found}"
    finally:
        if x_lags:
            desktop.sh("kill -CONT $(pidof Xorg)")


def wait_for_changes(desktop, seen, removed, added, timeout):
    """Waits until X has told of `removed` devices removed and `added` added since the first
    `seen` changes; the changes since."""
    def counts(changes):
        kinds = [change for _, change in changes[seen:]]
        return kinds.count("[slave removed]"), kinds.count("[new slave]")
    enough = lambda changes: all(n >= wanted for n, wanted in zip(counts(changes), (removed, added)))
    changes = poll(lambda: hierarchy_changes(desktop), enough, timeout)
    assert enough(changes), (
        f"X did not remove {removed} devices and add {added} within {timeout:.1f} s: "
        f"{changes[seen:]}\n{desktop.sh('xinput list --short; dmesg | tail -20')}")
    return changes[seen:]


def test_pointers_plugged_back_at_once_under_the_daemon(hub):
    desktop, plugging = hub
    desktop.set_reading(100, 0, 0)
    two_passes = within_passes(desktop, 2)
    # the same work as plugging in, and X's removals before it
    replugging = 2 * plugging + two_passes
    with Daemon(desktop) as daemon:
        assert desktop.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
        hub_devices = [device for device, (name, _) in listed(desktop).items()
                       if name in (TABLET, MOUSE, PEN_BASE, PEN)]
        for number, offset in enumerate(OFFSETS, 1):
            x_lags = number % 2 == 0
            seen = len(hierarchy_changes(desktop))
            replug_at(desktop, daemon, offset, number, x_lags, replugging)
            # the pen's own device comes when the pen is near the new wacom
            wait_for_changes(desktop, seen, len(hub_devices), len(hub_devices) - 1, replugging)
            assert wake_the_pen(desktop, replugging), "X did not list the pen near the new wacom"
            changes = wait_for_changes(desktop, seen, len(hub_devices), len(hub_devices),
                                       replugging)
            now = listed(desktop)
            new = [device for device, change in changes if change == "[new slave]"
                   and now.get(device, ("", ""))[1] == "slave pointer"]
            assert sorted(now[device][0] for device in new) == sorted([TABLET, MOUSE, PEN]), (
                f"the new pointers are {[(device, now[device]) for device in new]}")

            has_left = lambda found: all(matrix == MATRICES["left"] for matrix in found)
            matrices = poll(lambda: [desktop.matrix(device) for device in new], has_left,
                            two_passes)
            assert daemon.running(), (
                f"the daemon ended when the hub came back {offset} s after a tick "
                f"({'X stopped meanwhile' if x_lags else 'X running'}): "
                f"{daemon.result}; failed device commands: {failed_commands(desktop)}")
            assert has_left(matrices), (
                f"the new pointers {new} have {matrices}, not all the left matrix, "
                f"{two_passes:.1f} s after X listed them (replugged {offset} s after a tick)")
        daemon.check_no_error()
    failed, again = failed_commands(desktop)
    print(f"{len(failed)} device commands failed, {again} ran again at once:", *failed, sep="\n")
