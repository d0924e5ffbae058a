"""What a turned desktop must show, checked on the guest: the screen's size and rotation, every
pointer's matrix, the picture on the panel, and where touches land."""
from desktop import PANEL_TO_SCREEN, poll, screen_corner

# what xinput reads back; the X server takes the nine zeros of "normal" as no transform
MATRICES = {
    "normal": (0, 0, 0, 0, 0, 0, 0, 0, 0),
    "inverted": (-1, 0, 1, 0, -1, 1, 0, 0, 1),
    "left": (0, -1, 1, 1, 0, 0, 0, 0, 1),
    "right": (0, 1, 0, -1, 0, 1, 0, 0, 1),
}
# the panel's corners and a few points inside, 0..1 each way; the tablet sends nothing for
# a point equal to its last, so no point follows itself and the first differs from the last
PANEL_POINTS = [(0.5, 0.5), (0, 0), (1, 0), (0, 1), (1, 1), (0.25, 0.6), (0.6, 0.2), (0.8, 0.7)]
TOLERANCE = 3


def away_from(rotation):
    """A start that differs from rotation, so a command that does nothing cannot pass."""
    return "inverted" if rotation == "normal" else "normal"


def check_screen(desktop, rotation, panel):
    width, height, turned = desktop.screen()
    expected = panel if rotation in ("normal", "inverted") else panel[::-1]
    assert (width, height, turned) == (*expected, rotation), (
        f"the screen is {width}x{height} {turned}, expected {expected[0]}x{expected[1]} {rotation}")


def check_matrices(desktop, rotation):
    wrong = {device: matrix for device, matrix in desktop.matrices().items()
             if matrix != MATRICES[rotation]}
    assert not wrong, f"pointers without the {rotation} matrix {MATRICES[rotation]}: {wrong}"


def check_picture(desktop, rotation, name):
    """The panel shows at each corner the screen corner that the rotation puts there."""
    desktop.paint_marks()
    expected = {corner: screen_corner(*PANEL_TO_SCREEN[rotation](*point))
                for corner, point in (("top-left", (0, 0)), ("top-right", (1, 0)),
                                      ("bottom-left", (0, 1)), ("bottom-right", (1, 1)))}
    shown = poll(lambda: desktop.panel_corners(name), lambda found: found == expected,
                 desktop.pace.quick(), 0.3)
    assert shown == expected, (f"after {name} the panel shows {shown} (panel corner: screen corner), "
                               f"expected {expected}")


def near(point, expected):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(point, expected))


def check_touches(desktop, rotation, points=PANEL_POINTS):
    """A touch at each of the points of the panel moves the pointer to the screen pixel shown
    there."""
    width, height, _ = desktop.screen()
    misses = []
    for u, v in points:
        x, y = PANEL_TO_SCREEN[rotation](u, v)
        expected = (round(x * (width - 1)), round(y * (height - 1)))
        desktop.touch(u, v)
        landed = poll(desktop.pointer, lambda at: near(at, expected), desktop.pace.quick())
        if not near(landed, expected):
            misses.append(f"panel ({u}, {v}): pointer at {landed}, shown there {expected}")
    assert not misses, f"touches after turning {rotation} land off the picture:\n" + "\n".join(misses)
