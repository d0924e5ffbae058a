"""An external monitor beside the panel, in a guest of its own with two heads. The matrices
that tiltvane sets act on the whole X screen, so with a second output a touch on the panel
spans both: this documents it, and the two ways around it that the README gives."""
import re

import pytest

from guests import booted
from desktop import OUTPUT, PANEL_TO_SCREEN, TABLET, poll
from checks import MATRICES, PANEL_POINTS, near

# the middle and the corners, for the ways around
FEW_POINTS = [(0.5, 0.5), (0, 0), (1, 0), (1, 1), (0, 1), (0.25, 0.6)]

EXTERNAL = "Virtual-2"
EXTERNAL_MODE = "1024x768"
# virtio-gpu with two heads: the panel is Virtual-1, the monitor Virtual-2 (QEMU reports it
# disconnected without a window for it, but it takes a mode)
TWO_HEADS = ("-device", "virtio-vga,max_outputs=2")


@pytest.fixture(scope="module")
def two_heads(request):
    with booted(request, TWO_HEADS) as guest:
        yield guest


def screen_size(desktop):
    text = desktop.sh("xrandr --current")
    found = re.search(r"^Screen 0: .*current (\d+) x (\d+)", text, re.M)
    assert found, f"unexpected xrandr output:\n{text}"
    return int(found[1]), int(found[2])


def output_geometry(desktop, output):
    """(width, height, x, y) of an output that shows a picture."""
    text = desktop.sh("xrandr --current")
    found = re.search(rf"^{output} (?:dis)?connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+) ",
                      text, re.M)
    assert found, f"{output} shows no picture:\n{text}"
    return tuple(map(int, found.groups()))


def misses(desktop, rotation, area, points=PANEL_POINTS):
    """The panel points whose touch does not land at the point of area (width, height, x, y)
    that the rotation shows there."""
    width, height, left, top = area
    missed = []
    for u, v in points:
        x, y = PANEL_TO_SCREEN[rotation](u, v)
        expected = (left + round(x * (width - 1)), top + round(y * (height - 1)))
        desktop.touch(u, v)
        landed = poll(desktop.pointer, lambda at: near(at, expected), desktop.pace.quick())
        if not near(landed, expected):
            missed.append(f"panel ({u}, {v}): pointer at {landed}, expected {expected}")
    return missed


def turn_left(desktop):
    result = desktop.tiltvane("left", "-d", OUTPUT)
    assert (result.code, result.out, result.err) == (0, "", ""), f"tiltvane left: {result}"


def tablet_matrix(desktop):
    return desktop.matrix(f"'{TABLET}'")


def test_a_touch_on_the_panel_spans_the_external_monitor_too(two_heads):
    two_heads.sh(f"xrandr --addmode {EXTERNAL} {EXTERNAL_MODE} && "
                 f"xrandr --output {EXTERNAL} --mode {EXTERNAL_MODE} --right-of {OUTPUT}")
    turn_left(two_heads)
    panel = output_geometry(two_heads, OUTPUT)
    assert panel == (800, 1280, 0, 0), f"the panel turned left is {panel}"
    width, height = screen_size(two_heads)
    assert width > panel[0], f"the screen ({width}x{height}) holds no second output"

    # measured: the whole screen, both outputs and the space between, is under the panel
    spanned = misses(two_heads, "left", (width, height, 0, 0))
    assert not spanned, "touches on the panel do not span the whole screen:\n" + "\n".join(spanned)
    # so the panel's top-left corner, which shows the top-right of the panel's picture, puts
    # the pointer at the far right of the external monitor
    top_left = PANEL_TO_SCREEN["left"](0, 0)[0] * (width - 1)
    assert top_left >= panel[0], f"the panel's top-left puts the pointer at x {top_left}, on it"

    # the way around by hand: map the tablet to the panel after the rotation ...
    two_heads.sh(f"xinput map-to-output '{TABLET}' {OUTPUT}")
    on_panel = misses(two_heads, "left", panel, FEW_POINTS)
    assert not on_panel, "after map-to-output, touches miss the panel:\n" + "\n".join(on_panel)
    # ... which the next rotation (every pass of the daemon) undoes
    turn_left(two_heads)
    assert tablet_matrix(two_heads) == MATRICES["left"], "the rotation left map-to-output's matrix"

    # the other way: the external monitor off while the tablet is used
    two_heads.sh(f"xrandr --output {EXTERNAL} --off")
    turn_left(two_heads)
    assert screen_size(two_heads) == panel[:2], "the screen is not the panel alone"
    alone = misses(two_heads, "left", panel, FEW_POINTS)
    assert not alone, "with the monitor off, touches miss the panel:\n" + "\n".join(alone)
