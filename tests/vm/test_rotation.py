"""Each orientation command on a real X server: the screen turns, every pointer gets its
matrix, the panel shows the turned picture, and touches land under the finger."""
import pytest

from checks import away_from, check_matrices, check_picture, check_screen, check_touches
from desktop import OUTPUT

COMMANDS = [
    (("normal",), "normal"),
    (("invert",), "inverted"),
    (("left",), "left"),
    (("right",), "right"),
    (("landscape",), "normal"),
    (("landscape", "-i"), "inverted"),
    (("portrait",), "left"),
    (("portrait", "-i"), "right"),
]


@pytest.mark.parametrize("args, rotation", COMMANDS, ids=lambda c: " ".join(c) if isinstance(c, tuple) else c)
def test_command_turns_screen_pointers_picture_and_touches(fresh, args, rotation):
    fresh.set_state(away_from(rotation))
    result = fresh.tiltvane(*args, "-d", OUTPUT)
    assert (result.code, result.out, result.err) == (0, "", ""), (
        f"tiltvane {' '.join(args)} -d {OUTPUT}: not a silent success: {result}")
    check_screen(fresh, rotation, fresh.mode())
    check_matrices(fresh, rotation)
    check_picture(fresh, rotation, "-".join(args))
    check_touches(fresh, rotation)


def test_normal_after_left_maps_touches_as_without_a_matrix(fresh):
    for command in ("left", "normal"):
        result = fresh.tiltvane(command, "-d", OUTPUT)
        assert (result.code, result.out, result.err) == (0, "", ""), f"{command}: {result}"
    check_screen(fresh, "normal", fresh.mode())
    check_matrices(fresh, "normal")
    check_picture(fresh, "normal", "left-then-normal")
    check_touches(fresh, "normal")
