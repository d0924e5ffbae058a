"""Turning the screen and the pointer devices: what reaches xrandr, sh and xinput, and the fatal
paths. The X side is a real Xvfb, whose slave pointers are 4 and 6."""
import datetime
import os
import re
import signal
import subprocess

import pytest

from fatal import assert_fatal
from runs import run
from sensor import UNSHARE
from standin_programs import rotation_calls, shell_rotation_calls
from xserver import FRESH_SLAVE_POINTERS, matrix_of, set_matrix, x_tool


READINGS = [  # x file, y file, the rotation that follows (None: nothing runs)
    ("0", "-9", "normal"), ("3", "-6", "normal"), ("-3", "-6", "normal"),
    ("0", "6", "inverted"), ("0", "9", "inverted"),
    ("6", "3", "left"), ("8", "0", "left"), ("0x8", "  0\n", "left"),
    ("-3", "0", "right"), ("-10", "-3", "right"),
    ("4", "-9", None), ("0", "5", None), ("6", "4", None), ("6", "-4", None), ("5", "0", None),
    ("-2", "0", None),
    ("-10", "-4", None), ("-4", "-8", None), ("0", "0", None),
]


@pytest.mark.parametrize("x, y, rotation", READINGS)
def test_reading_turns_screen_then_each_slave_pointer(tiltvane, fresh_display, standins, sensor,
                                                      x, y, rotation):
    sensor.write("iio:device0", "x", x)
    sensor.write("iio:device0", "y", y)
    sensor.write("iio:device0", "z", "-9000")
    result = run(tiltvane, [], standins.env(fresh_display), sensor=sensor)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == (rotation_calls("eDP", rotation) if rotation else [])


def entries_right_and_left(sensor):
    sensor.set(-8, 0, entry="iio:device2")
    sensor.set(8, 0, entry="iio:device10")  # byte order puts it first


def x_without_y(sensor):
    sensor.write("iio:device0", "x", "8\n")


def y_only_in_the_second(sensor):
    sensor.set(0, "", entry="iio:device0")
    os.unlink(os.path.join(sensor.devices, "iio:device0", "in_accel_y_raw"))
    sensor.set(8, 9, entry="iio:device1")


def linked_entry(sensor):
    elsewhere = os.path.join(sensor.root, "elsewhere")
    os.makedirs(elsewhere)
    for axis, value in (("x", "-8"), ("y", "1"), ("z", "0")):
        with open(os.path.join(elsewhere, f"in_accel_{axis}_raw"), "w") as out:
            out.write(value)
    os.symlink("../../elsewhere", os.path.join(sensor.devices, "iio:device0"))


def file_in_place_of_an_entry(sensor):
    with open(os.path.join(sensor.devices, "iio:device0"), "w") as out:
        out.write("8")
    sensor.set(0, -9, entry="iio:device1")


def pipe_as_x(sensor):
    sensor.set(0, -9)
    x = os.path.join(sensor.devices, "iio:device0", "in_accel_x_raw")
    os.unlink(x)
    os.mkfifo(x)  # no writer ever comes


def pipe_holding_a_number_as_x(sensor):
    """A named pipe that holds "8" (kept open for both ends by the test, so a read would get
    it at once): no plain file, so x is 0 and the reading normal; read, it would be none."""
    sensor.set(0, -9)
    x = os.path.join(sensor.devices, "iio:device0", "in_accel_x_raw")
    os.unlink(x)
    os.mkfifo(x)
    held = os.open(x, os.O_RDWR | os.O_NONBLOCK)
    os.write(held, b"8\n")
    sensor.held_open = held


def endless_x(sensor):
    sensor.set(0, 9)
    x = os.path.join(sensor.devices, "iio:device0", "in_accel_x_raw")
    os.unlink(x)
    os.symlink("/dev/zero", x)


def unsearchable_first_entry(sensor):
    """The entry lists its axis files but cannot be searched: they are its axes, read as 0."""
    sensor.set(8, 0, entry="iio:device0")
    os.chmod(os.path.join(sensor.devices, "iio:device0"), 0o644)
    sensor.set(0, 9, entry="iio:device1")
    # in a user namespace with no user mapped no capability reaches the tree, so its
    # permission bits hold as for a user who is not root
    if subprocess.run([UNSHARE, "-U", "/bin/true"]).returncode != 0:
        pytest.skip("unshare -U fails here, so permission bits cannot be made to bind")
    return [UNSHARE, "-U"]


@pytest.mark.parametrize("layout, rotation", [
    pytest.param(layout, rotation, id=f"{layout.__name__}-{rotation}") for layout, rotation in [
        (entries_right_and_left, "left"), (x_without_y, "left"), (y_only_in_the_second, "inverted"),
        (linked_entry, "right"), (file_in_place_of_an_entry, "normal"),
        (pipe_as_x, "normal"), (pipe_holding_a_number_as_x, "normal"), (endless_x, "inverted"),
        (unsearchable_first_entry, None),
    ]])
def test_each_axis_comes_from_the_first_entry_that_has_it(tiltvane, fresh_display, standins, sensor,
                                                          layout, rotation):
    argv = (layout(sensor) or []) + [tiltvane]  # a layout may name a program to run it under
    try:
        result = run(argv[0], argv[1:], standins.env(fresh_display), sensor=sensor)
    finally:
        if hasattr(sensor, "held_open"):
            os.close(sensor.held_open)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == (rotation_calls("eDP", rotation) if rotation else [])


def test_children_get_null_stdin_and_no_other_descriptor(tiltvane, fresh_display, standins, workdir):
    result = run(tiltvane, ["left"], standins.env(fresh_display), cwd=workdir)
    assert result.rc == 0
    calls = standins.calls()
    assert [c.name for c in calls] == ["xrandr", "sh", "sh"]
    for call in calls:
        assert call.stdin_null, call
        assert sorted(call.fds) == ["0", "1", "2"], call.fds
        assert call.cwd == workdir


INVERTED = (0, 9)  # the reading under the root loop's rows below
COMMAND_LINES = [  # arguments, the output and the rotation that reach xrandr
    (["landscape"], "eDP", "normal"),
    (["normal"], "eDP", "normal"),
    (["landscape", "--invert"], "eDP", "inverted"),
    (["invert"], "eDP", "inverted"),
    (["portrait"], "eDP", "left"),
    (["left"], "eDP", "left"),
    (["portrait", "--invert"], "eDP", "right"),
    (["right"], "eDP", "right"),
    (["landscape", "-i"], "eDP", "inverted"),
    (["landscape", "-i=false"], "eDP", "normal"),
    (["landscape", "--invert", "false"], "eDP", "inverted"),
    (["portrait", "-i"], "eDP", "right"),
    (["portrait", "--invert=true"], "eDP", "right"),
    (["portrait", "--invert=0"], "eDP", "left"),
    (["left", "extra", "words"], "eDP", "left"),
    (["left", "--", "--bogus"], "eDP", "left"),
    (["-d", "LVDS", "left"], "LVDS", "left"),
    (["left", "-d", "LVDS"], "LVDS", "left"),
    (["-d", "LVDS", "right"], "LVDS", "right"),
    (["right", "--display=LVDS"], "LVDS", "right"),
    (["invert", "-d", "LVDS"], "LVDS", "inverted"),
    (["landscape", "-id", "LVDS"], "LVDS", "inverted"),
    (["-d", "A", "left", "-d", "B"], "B", "left"),
    (["left", "-d", "my output"], "my output", "left"),
    (["left", "-d", "--invert"], "--invert", "left"),
    # the root loop, one pass over the reading INVERTED
    ([], "eDP", "inverted"),
    (["-d", "LVDS"], "LVDS", "inverted"),
    (["--display", "LVDS"], "LVDS", "inverted"),
    (["--display=LVDS"], "LVDS", "inverted"),
    (["-dLVDS"], "LVDS", "inverted"),
    (["-d=LVDS"], "LVDS", "inverted"),
    (["--display="], "", "inverted"),
    (["-d", "left"], "left", "inverted"),
    (["--", "left"], "eDP", "inverted"),
    (["--daemon=false"], "eDP", "inverted"),
    (["--display", "left"], "left", "inverted"),
    (["-d="], "=", "inverted"),
    ([""], "eDP", "inverted"),
    (["--", "foo"], "eDP", "inverted"),
    # empty words, "-" and test. groups are passed over; the last of repeated flags counts
    (["", "left"], "eDP", "left"),
    (["-", "left"], "eDP", "left"),
    (["left", "-test.v"], "eDP", "left"),
    (["-test.run=x", "left"], "eDP", "left"),
    (["landscape", "-itest.x"], "eDP", "inverted"),
    (["landscape", "-i", "--invert=false"], "eDP", "normal"),
    (["landscape", "-i", "left"], "eDP", "inverted"),
    (["portrait", "-ii"], "eDP", "right"),
    (["left", "-dtest.x"], "test.x", "left"),
    (["left", "--display=a=b"], "a=b", "left"),
    (["left", "-d", "-d"], "-d", "left"),
] + [(["landscape", f"--invert={word}"], "eDP", "inverted")
     for word in ("1", "t", "T", "TRUE", "true", "True")] \
  + [(["landscape", f"--invert={word}"], "eDP", "normal")
     for word in ("0", "f", "F", "FALSE", "false", "False")]


@pytest.mark.parametrize("args, output, rotation", [pytest.param(*r, id=" ".join(r[0]) or "(none)")
                                                    for r in COMMAND_LINES])
def test_command_line_reaches_xrandr(tiltvane, fresh_display, standins, sensor, args, output, rotation):
    sensor.set(*INVERTED)
    result = run(tiltvane, args, standins.env(fresh_display), sensor=sensor)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == rotation_calls(output, rotation)


@pytest.mark.parametrize("name", ["$(touch owned)", "; touch owned", "`touch owned`",
                                  "x' 'y; touch owned", "a\nb"])
def test_display_name_reaches_xrandr_as_one_word_and_no_shell(tiltvane, fresh_display, standins,
                                                              workdir, name):
    """The device commands run through a real sh here, which runs the stand-in xinput."""
    standins.behave("sh", exec="/bin/sh")
    result = run(tiltvane, ["left", "-d", name], standins.env(fresh_display), cwd=workdir)
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == shell_rotation_calls(name, "left")
    assert not os.path.exists(os.path.join(workdir, "owned"))


XRANDR_FAILURES = [  # behaviour of the stand-in xrandr, the error text of the fatal line
    ({"exit": 1, "writes": [(2, b"xrandr: cannot find output\n")]}, "exit status 1"),
    ({"exit": 3, "writes": [(1, b"chatter\n")]}, "exit status 3"),
    ({"signal": signal.SIGKILL}, "signal: killed"),
    ({"signal": signal.SIGTERM}, "signal: terminated"),
]


@pytest.mark.parametrize("behaviour, text", [pytest.param(b, t, id=t) for b, t in XRANDR_FAILURES])
def test_failing_xrandr_is_fatal_before_any_device(tiltvane, fresh_display, standins, behaviour, text):
    standins.behave("xrandr", **behaviour)
    result = run(tiltvane, ["right"], standins.env(fresh_display))
    assert result.out == b""
    assert_fatal(result.err, text, at_end=False)
    assert result.rc == 1
    assert standins.argvs() == rotation_calls("eDP", "right", devices=())


@pytest.mark.parametrize("path, cwd", [
    ("{skipped}:{bin}", None),  # a directory and a file without execute bits are passed over
    ("/nonexistent::/bin", "{bin}"),  # an empty entry is the working directory
])
def test_programs_are_found_on_path(tiltvane, fresh_display, standins, workdir, path, cwd):
    skipped = os.path.join(workdir, "skipped")
    os.makedirs(os.path.join(skipped, "xrandr"))
    with open(os.path.join(skipped, "sh"), "w") as out:
        out.write("#!/bin/sh\nexit 9\n")
    os.chmod(os.path.join(skipped, "sh"), 0o644)
    env = standins.env(fresh_display, PATH=path.format(skipped=skipped, bin=standins.bin))
    result = run(tiltvane, ["left"], env, cwd=cwd and cwd.format(bin=standins.bin))
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert standins.argvs() == rotation_calls("eDP", "left")


@pytest.mark.parametrize("make", ["missing", "garbage", "bad interpreter", "no PATH", "empty PATH",
                                  "bad interpreter in a directory with a newline"])
def test_xrandr_that_cannot_start_is_fatal(tiltvane, fresh_display, standins, workdir, make):
    env = standins.env(fresh_display)
    text = 'exec: "xrandr": executable file not found in $PATH'
    if make == "bad interpreter in a directory with a newline":
        # a name that would begin a second line if it reached the log as it is (a PATH
        # entry holds no colon, so no time of day), and a lone 0x9b byte, which is no UTF-8
        # but an 8-bit CSI to a terminal that reads bytes
        odd = os.path.join(workdir, "x\n2026/01/01 forged\x1b[2K\udc9b2J")
        os.makedirs(odd)
        with open(os.path.join(odd, "xrandr"), "w") as script:
            script.write("#!/nonexistent/interpreter\n")
        os.chmod(os.path.join(odd, "xrandr"), 0o755)
        env["PATH"] = odd + ":" + env["PATH"]
        shown = workdir + "/x\\n2026/01/01 forged\\x1b[2K\\x9b2J"
        text = f"fork/exec {shown}/xrandr: no such file or directory"
    elif make == "missing":
        standins.remove("xrandr")
    elif make == "garbage":
        path = standins.put_file("xrandr", b"\x7fELF\x00garbage\xff\xfe")
        text = f"fork/exec {path}: exec format error"
    elif make == "bad interpreter":
        path = standins.put_file("xrandr", b"#!/nonexistent/interpreter\n")
        text = f"fork/exec {path}: no such file or directory"
    elif make == "no PATH":
        del env["PATH"]
    else:
        env["PATH"] = ""
    result = run(tiltvane, ["left"], env)
    assert result.out == b""
    assert_fatal(result.err, text, at_end=False)
    assert result.rc == 1
    assert standins.argvs() == []


def test_fatal_line_carries_the_local_time(tiltvane, fresh_display, standins):
    standins.behave("xrandr", exit=1)
    env = standins.env(fresh_display, TZ="<+0530>-5:30")
    result = run(tiltvane, ["left"], env)
    assert result.rc == 1
    assert_fatal(result.err, "exit status 1", utc_offset=datetime.timedelta(hours=5, minutes=30),
                 at_end=False)


@pytest.mark.parametrize("failing, behaviour, text", [
    (1, {"exit": 1, "writes": [(2, b"xinput: unable to find device\n")]}, "exit status 1"),
    (1, {"signal": signal.SIGKILL}, "signal: killed"),
    (2, {"exit": 7}, "exit status 7"),
])
def test_failing_device_command_stops_the_rest(tiltvane, fresh_display, standins, failing, behaviour,
                                               text):
    standins.behave("sh", call=failing, **behaviour)
    result = run(tiltvane, ["invert"], standins.env(fresh_display))
    assert result.out == b""
    assert_fatal(result.err, text, at_end=False)
    assert result.rc == 1
    expected = rotation_calls("eDP", "inverted")
    assert standins.argvs() == expected[:1 + failing]


def test_missing_sh_is_fatal_after_the_screen_turned(tiltvane, fresh_display, standins):
    standins.remove("sh")
    result = run(tiltvane, ["left"], standins.env(fresh_display))
    assert result.out == b""
    assert_fatal(result.err, 'exec: "sh": executable file not found in $PATH', at_end=False)
    assert result.rc == 1
    assert standins.argvs() == rotation_calls("eDP", "left", devices=())


@pytest.mark.parametrize("display_value, text", [
    (None, "cannot open X display: DISPLAY is not set"),
    ("", "cannot open X display: DISPLAY is not set"),
    (":65000", 'cannot open X display ":65000"'),
    # a newline in DISPLAY must not forge a second log line
    (":65000\n2026/01/01 00:00:00 forged", 'cannot open X display ":65000\\n2026/01/01 00:00:00 forged"'),
])
def test_no_x_display_is_fatal_after_xrandr(tiltvane, standins, display_value, text):
    result = run(tiltvane, ["left"], standins.env(display_value))
    assert result.out == b""
    assert_fatal(result.err, text, at_end=False)
    assert result.rc == 1
    assert standins.argvs() == rotation_calls("eDP", "left", devices=())


LOCAL_FLAGS_ELSEWHERE = [["normal", "--invert"], ["left", "-i"], ["list", "--short"],
                         ["-i", "portrait"], ["--daemon", "left"]]


@pytest.mark.parametrize("args", [pytest.param(args, id=" ".join(args)) for args in LOCAL_FLAGS_ELSEWHERE])
def test_local_flag_of_another_command_runs_nothing(tiltvane, fresh_display, standins, sensor, args):
    sensor.set(8, 0)
    result = run(tiltvane, args, standins.env(fresh_display), sensor=sensor)
    assert result.out == b""
    assert result.err.startswith(b"Error: unknown ")
    assert result.rc == 1
    assert standins.argvs() == []


# ---------------------------------------------------------------- the real xinput

@pytest.fixture
def real_xinput(fresh_display, standins):
    """sh and xinput are the real ones; every pointer starts at a matrix no preset has."""
    standins.behave("sh", exec="/bin/sh")
    standins.remove("xinput")
    for device in FRESH_SLAVE_POINTERS:
        set_matrix(fresh_display, device, [2, 0, 0, 0, 2, 0, 0, 0, 1])
    return fresh_display


def test_real_xrandr_and_xinput_set_the_matrix(tiltvane, real_xinput, standins):
    standins.remove("xrandr")
    result = run(tiltvane, ["normal", "-d", "screen"], standins.env(real_xinput, system=True))
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert [name for name, _ in standins.argvs()] == ["sh", "sh"]
    for device in FRESH_SLAVE_POINTERS:
        assert matrix_of(real_xinput, device) == [0] * 9


def test_real_xinput_gets_the_left_matrix(tiltvane, real_xinput, standins):
    result = run(tiltvane, ["portrait", "-d", "screen"], standins.env(real_xinput, system=True))
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    for device in FRESH_SLAVE_POINTERS:
        assert matrix_of(real_xinput, device) == [0, -1, 1, 1, 0, 0, 0, 0, 1]


def test_real_xrandr_refusing_leaves_the_devices_alone(tiltvane, real_xinput, standins):
    """Xvfb cannot turn its screen: xrandr --rotate left fails there with status 1."""
    standins.remove("xrandr")
    result = run(tiltvane, ["left", "-d", "screen"], standins.env(real_xinput, system=True))
    assert result.out == b""
    assert_fatal(result.err, "exit status 1", at_end=False)
    assert result.rc == 1
    assert standins.argvs() == []
    for device in FRESH_SLAVE_POINTERS:
        assert matrix_of(real_xinput, device) == [2, 0, 0, 0, 2, 0, 0, 0, 1]


LONG_NAME = "screen" * 11667  # 70,002 bytes: the warning alone outgrows what is kept of stderr


UNKNOWN_OUTPUTS = [
    (["left"], "eDP"),
    (["normal", "-d", "eDP-1"], "eDP-1"),
    (["-d", "LVDS 1\n"], "LVDS 1\\n"),
    (["normal", "-d", LONG_NAME], LONG_NAME),
    # names that xrandr reads as an id that no output has ("0x%x")
    (["normal", "-d", "0x3f"], "0x3f"),
    (["normal", "-d", "0x1zz"], "0x1zz"),
    (["normal", "-d", "0x-1"], "0x-1"),
    (["normal", "-d", "0x 0"], "0x 0"),
    (["normal", "-d", "0x0x"], "0x0x"),
    (["-d", "0xffffffff"], "0xffffffff"),
    # names that begin so but that xrandr takes as names
    (["normal", "-d", "0X3f"], "0X3f"),
    (["normal", "-d", "0xzz"], "0xzz"),
    (["normal", "-d", "0x"], "0x"),
]


@pytest.mark.parametrize("args, output", [pytest.param(a, o, id=repr(a[-1])[:24])
                                          for a, o in UNKNOWN_OUTPUTS])
def test_output_unknown_to_xrandr_is_fatal_before_any_device(tiltvane, real_xinput, standins,
                                                            sensor, args, output):
    """The real xrandr only warns about an output it does not know, and exits 0; Xvfb's one
    output is "screen"."""
    standins.remove("xrandr")
    sensor.set(0, -9)
    result = run(tiltvane, args, standins.env(real_xinput, system=True), sensor=sensor)
    assert result.out == b""
    assert_fatal(result.err, f'output "{output}" not found; tiltvane list shows the names',
                 at_end=False)
    assert result.rc == 1
    assert standins.argvs() == []
    for device in FRESH_SLAVE_POINTERS:
        assert matrix_of(real_xinput, device) == [2, 0, 0, 0, 2, 0, 0, 0, 1]


def output_id(fresh_display, output):
    verbose = x_tool(fresh_display, "xrandr", "--verbose").decode()
    pattern = r"^%s connected .*?\n\tIdentifier: 0x([0-9a-f]+)\n" % re.escape(output)
    block = re.search(pattern, verbose, re.M | re.S)
    assert block, verbose
    return int(block.group(1), 16)


@pytest.mark.parametrize("spelling", ["0x{:x}", "0x{:X}", "0x000{:x}", "0x{:x}zz", "0x 0x{:x}",
                                      "0x{:x} and more"])
def test_output_named_by_its_id_is_turned(tiltvane, real_xinput, standins, spelling):
    """xrandr reads these as the X id of Xvfb's output "screen", and turns it."""
    standins.remove("xrandr")
    name = spelling.format(output_id(real_xinput, "screen"))
    result = run(tiltvane, ["normal", "-d", name], standins.env(real_xinput, system=True))
    assert (result.out, result.err, result.rc) == (b"", b"", 0)
    assert [name for name, _ in standins.argvs()] == ["sh", "sh"]
    for device in FRESH_SLAVE_POINTERS:
        assert matrix_of(real_xinput, device) == [0] * 9


CHATTER = b"".join(b"xrandr: something else %05d\n" % n for n in range(3600))  # 100 kB and more
WARNING = b"warning: output %s not found; ignoring"
WARNINGS_AFTER_CHATTER = [  # what it shows, output name, xrandr's error output, whether fatal
    pytest.param("eDP", CHATTER + WARNING % b"eDP" + b"\n", True, id="warning"),
    pytest.param("eDP", CHATTER + WARNING % b"eDP", True, id="warning without newline"),
    pytest.param("0x3f", CHATTER + WARNING % b"(null)" + b"\n" + CHATTER, True,
                 id="nameless warning for an id"),
    pytest.param("eDP", CHATTER + WARNING % b"eDP" + b".\n", False, id="longer line"),
    pytest.param("eDP", CHATTER + WARNING % b"(null)" + b"\n", False, id="nameless warning for a name"),
    pytest.param("eDP", CHATTER[:-1] + WARNING % b"eDP" + b"\n", False, id="warning inside a line"),
]


@pytest.mark.parametrize("output, errors, fatal", WARNINGS_AFTER_CHATTER)
def test_unknown_output_warning_after_much_other_error_output(tiltvane, fresh_display, standins,
                                                              output, errors, fatal):
    standins.behave("xrandr", writes=[(2, errors)])
    result = run(tiltvane, ["left", "-d", output], standins.env(fresh_display))
    assert result.out == b""
    if fatal:
        assert_fatal(result.err, f'output "{output}" not found; tiltvane list shows the names',
                     at_end=False)
        assert result.rc == 1
        assert standins.argvs() == rotation_calls(output, "left", devices=())
    else:
        assert (result.err, result.rc) == (b"", 0)
        assert standins.argvs() == rotation_calls(output, "left")
