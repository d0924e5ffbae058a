"""The guest's X desktop as a user sees it: the screen's rotation and size, the pointer devices
and their matrices, the picture on the panel, where a touch lands, and the accelerometer."""
import os
import re
import struct
import time
import zlib

from machine import GuestError

OUTPUT = "Virtual-1"
TABLET = "QEMU QEMU USB Tablet"
TILTVANE = "/mnt/host/tiltvane"
READING = "/run/accel-reading"
ENV = ("DISPLAY=:0", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "TZ=UTC", "LC_ALL=C",
       "HOME=/root")
IDENTITY = (1, 0, 0, 0, 1, 0, 0, 0, 1)
MATRIX_PROP = "Coordinate Transformation Matrix"
# the corner marks that guest/marks.py paints, by colour
MARKS = {(255, 0, 0): "top-left", (0, 255, 0): "top-right",
         (0, 0, 255): "bottom-left", (255, 255, 0): "bottom-right"}
# the screen point (0..1 each way) that each xrandr rotation shows at a point of the panel;
# "left" turns the picture a quarter counter-clockwise, so the panel's top-left shows the
# screen's top-right
PANEL_TO_SCREEN = {
    "normal": lambda u, v: (u, v),
    "left": lambda u, v: (1 - v, u),
    "right": lambda u, v: (v, 1 - u),
    "inverted": lambda u, v: (1 - u, 1 - v),
}
TABLET_MAX = 32767
# a pass reads the sensor once for each axis
AXES = 3


class Desktop:
    def __init__(self, machine, keep):
        self.machine = machine
        self.keep = keep
        self.dumps = 0
        self.accelerometer = None  # the pid of the guest's accelerometer, while one runs

    @property
    def pace(self):
        return self.machine.pace

    # commands in the guest
    def run(self, *argv, timeout=None):
        return self.machine.agent.run(list(argv), ENV, timeout=timeout)

    def sh(self, script, *args, timeout=None):
        """A shell script in the guest that must succeed; returns its standard output."""
        result = self.run("/bin/sh", "-c", script, "sh", *map(str, args), timeout=timeout)
        assert result.code == 0, (f"in the guest, `{script}` failed with status {result.code}:\n"
                                  f"{result.out}{result.err}")
        return result.out

    def tiltvane(self, *args, timeout=None):
        return self.run(TILTVANE, *args, timeout=timeout)

    def spawn_tiltvane(self, *args):
        return self.machine.agent.spawn([TILTVANE, *args], ENV)

    def stop(self, pid, what):
        """Ends a program started with spawn, unless it has ended and was collected already."""
        try:
            running = self.machine.agent.status(pid) is None
        except GuestError:  # the agent forgets a pid once its status was collected
            return
        if running:
            self.run("/bin/sh", "-c", 'kill "$1"', "sh", str(pid))
            self.machine.agent.wait(pid, self.pace.step(), what)

    # the X server
    def wait_for_x(self, timeout=None):
        timeout = timeout or self.pace.step()
        def ready():
            result = self.run("/bin/sh", "-c", "xrandr --current && xinput list --name-only")
            return result.code == 0 and TABLET in result.out and f"{OUTPUT} connected" in result.out
        assert poll(ready, bool, timeout, 0.5), (
            f"X on :0 with {OUTPUT} and the tablet did not come up in {timeout:.0f} s "
            f"({self.pace.describe()})")

    def rotation(self):
        """The output's rotation, or None while a turn is half done: for polls."""
        screen = self.screen(settled=False)
        return screen and screen[2]

    def screen(self, settled=True):
        """(width, height, rotation) of the screen as xrandr reports it; None if not `settled`
        and a turn is half done (the output turned, the screen not yet resized)."""
        text = self.sh("xrandr --current")
        size = re.search(r"^Screen 0: .*current (\d+) x (\d+)", text, re.M)
        output = re.search(rf"^{OUTPUT} connected (?:primary )?(\d+)x(\d+)\+0\+0 "
                           r"(?:(normal|left|inverted|right) )?", text, re.M)
        assert size and output, f"unexpected xrandr output:\n{text}"
        if not settled and size.groups() != output.groups()[:2]:
            return None
        assert size.groups() == output.groups()[:2], f"screen and output differ in size:\n{text}"
        return int(size[1]), int(size[2]), output[3] or "normal"

    def mode(self):
        """(width, height) of the output's current mode: the panel, however the screen is turned."""
        text = self.sh("xrandr --current")
        found = re.search(rf"^{OUTPUT} connected.*\n(?:\s+.*\n)*?\s+(\d+)x(\d+)\s.*\*", text, re.M)
        assert found, f"no current mode of {OUTPUT} in:\n{text}"
        return int(found[1]), int(found[2])

    def devices(self):
        """{id: name} of every X input device."""
        ids = self.sh("xinput list --id-only").split("\n")[:-1]
        names = self.sh("xinput list --name-only").split("\n")[:-1]
        assert len(ids) == len(names), "xinput listed ids and names of different counts"
        return dict(zip(map(int, ids), names))

    def slave_pointers(self):
        text = self.sh("xinput list --short")
        return [int(i) for i in re.findall(r"id=(\d+)\s+\[slave\s+pointer", text)]

    def matrix(self, device):
        text = self.sh(f"xinput list-props {device}")
        line = re.search(rf"{MATRIX_PROP} \(\d+\):\s*(.*)", text)
        assert line, f"device {device} has no {MATRIX_PROP}:\n{text}"
        return tuple(float(n) for n in line[1].split(","))

    def matrices(self):
        return {device: self.matrix(device) for device in self.slave_pointers()}

    def all_matrices(self, matrix, timeout=None):
        """Whether every pointer has the matrix, waiting up to timeout for it."""
        has = lambda found: set(found.values()) == {tuple(matrix)}
        return has(poll(self.matrices, has, timeout or self.pace.step()))

    def set_state(self, rotation):
        """Turns the screen with xrandr and gives every pointer the identity matrix."""
        values = " ".join(map(str, IDENTITY))
        self.sh(f"xrandr --output {OUTPUT} --rotate {rotation} && for id in "
                + " ".join(map(str, self.slave_pointers()))
                + f"; do xinput set-prop $id --type=float '{MATRIX_PROP}' {values} || exit 1; done")

    def restart_x(self):
        self.sh("systemctl restart xorg.service")
        self.wait_for_x()

    # the panel
    def paint_marks(self):
        self.sh("python3 /mnt/host/marks.py")

    def screendump(self, name):
        """The panel's picture as (width, height, rgb bytes); kept as NAME.png when asked."""
        self.dumps += 1
        path = os.path.join(self.machine.rundir, f"dump{self.dumps}.ppm")
        self.machine.qmp.execute("screendump", filename=path)
        picture = read_ppm(path)
        os.unlink(path)
        if self.keep:
            write_png(os.path.join(self.keep, f"{self.dumps:02d}-{name}.png"), *picture)
        return picture

    def panel_corners(self, name):
        """{panel corner: screen corner whose mark it shows} of one screendump."""
        width, height, rgb = self.screendump(name)
        inset = 16
        shown = {}
        for corner in MARKS.values():
            x = inset if corner.endswith("left") else width - 1 - inset
            y = inset if corner.startswith("top") else height - 1 - inset
            shown[corner] = mark_at(rgb, width, x, y)
        return shown

    # the tablet
    def touch(self, u, v):
        """Puts the tablet at (u, v) of the panel, 0..1 each way."""
        events = [{"type": "abs", "data": {"axis": axis, "value": round(value * TABLET_MAX)}}
                  for axis, value in (("x", u), ("y", v))]
        self.machine.qmp.execute("input-send-event", events=events)

    def press_key(self, qcode):
        """A key of the guest's PS/2 keyboard pressed and let go."""
        for down in (True, False):
            self.machine.qmp.execute("input-send-event", events=[
                {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])

    def pointer(self):
        text = self.sh("xdotool getmouselocation")
        found = re.match(r"x:(-?\d+) y:(-?\d+) ", text)
        assert found, f"unexpected xdotool output: {text}"
        return int(found[1]), int(found[2])

    # the accelerometer
    def set_reading(self, x, y, z):
        self.sh(f'echo "$1 $2 $3" >{READING}.new && mv {READING}.new {READING}', x, y, z)

    def sensor_reads(self):
        """How many samples the accelerometer has served so far."""
        return int(self.sh(f"cat {READING}.served 2>/dev/null | wc -l"))

    def wait_for_reads(self, count, timeout):
        """Waits until the sensor has served count more samples; whether it has."""
        start = self.sensor_reads()
        return poll(self.sensor_reads, lambda now: now >= start + count, timeout) >= start + count

    def wait_for_pass_under_way(self, timeout):
        """Waits until a pass under way now has ended: a pass reads every axis, so once AXES + 1
        more samples were served, the next pass has begun."""
        assert self.wait_for_reads(AXES + 1, timeout), (
            f"the sensor served no {AXES + 1} samples in {timeout:.0f} s: no pass ran")


def poll(probe, done, timeout, interval=0.1):
    """Calls probe until done(its value) or until timeout seconds have passed; the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def read_ppm(path):
    with open(path, "rb") as ppm:
        data = ppm.read()
    magic, width, height, depth = data.split(maxsplit=4)[:4]
    assert magic == b"P6" and depth == b"255", f"{path} is not an 8-bit PPM"
    header = re.match(rb"P6\s+\d+\s+\d+\s+255\s", data).end()
    return int(width), int(height), data[header:]


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n"
                  + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def mark_at(rgb, width, x, y):
    """The corner whose mark colour the pixel has, or a description of the pixel."""
    offset = (y * width + x) * 3
    pixel = tuple(rgb[offset:offset + 3])
    for colour, corner in MARKS.items():
        if all(abs(a - b) <= 40 for a, b in zip(pixel, colour)):
            return corner
    return "no mark (rgb %d,%d,%d)" % pixel


def screen_corner(u, v):
    return ("top" if v < 0.5 else "bottom") + "-" + ("left" if u < 0.5 else "right")
