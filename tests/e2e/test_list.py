"""The `list` report: the monitors as xrandr gives them, then every X input device."""
import signal
import socket
import subprocess

import pytest

from fatal import assert_fatal
from listing import device_rows, listing, listing_head
from project import VERSION
from runs import base_env, run, run_apart_and_merged
from xserver import x_input_devices, x_tool



# device names that would drive a terminal or forge rows if printed as they are: a tab and a
# line break, escapes that set the window title and clear the screen, a lone 0x9b (an 8-bit CSI
# to a terminal that reads bytes), a name with quotes that is printed as it is, and one that
# begins with a quote, printed quoted so that it cannot read as another name quoted
ODD_NAMES = ["a\tb", "n\nl", b"pen\x1b]0;owned\x07\x1b[2J\n99\tforged", b"csi\x9b2J", 'say "hi" \\',
             '"a\\x1bb"']


@pytest.fixture(scope="module")
def odd_display(xvfb):
    """The session's Xvfb with masters added and removed, so that it lists its devices out of id
    order, and with the odd device names."""
    for name in ODD_NAMES:
        x_tool(xvfb, "xinput", "create-master", name)
    x_tool(xvfb, "xinput", "remove-master", _master_id(xvfb, "a\tb pointer"))
    x_tool(xvfb, "xinput", "create-master", "a\tb")
    ids = [d for d, _, _ in x_input_devices(xvfb)]
    assert ids != sorted(ids), f"the X server lists its devices in id order: {ids}"
    return xvfb


def _master_id(odd_display, name):
    """Masters beyond the core ones are not in libXi's device list; xinput knows them."""
    return x_tool(odd_display, "xinput", "list", "--id-only", name).strip().decode()


@pytest.mark.parametrize("args", [["list"], ["list", "-d", "LVDS"], ["list", "extra"]])
def test_list_with_the_real_xrandr_and_x_server(tiltvane, odd_display, args):
    env = base_env(odd_display, "/usr/bin:/bin")
    monitors = subprocess.run(["xrandr", "--listactivemonitors"], env=env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    assert monitors.startswith(b"Monitors: ")
    inputs = b"".join(device_rows(odd_display))
    for row in (b'\t"a\\tb XTEST pointer"\n', b'\t"n\\nl XTEST keyboard"\n',
                b'\t"pen\\x1b]0;owned\\a\\x1b[2J\\n99\\tforged XTEST pointer"\n',
                b'\t"csi\\x9b2J XTEST keyboard"\n', b'\tsay "hi" \\ XTEST pointer\n',
                b'\t"\\"a\\\\x1bb\\" XTEST pointer"\n'):
        assert row in inputs, row
    result = run(tiltvane, args, env)
    assert (result.out, result.err, result.rc) == (listing_head(monitors) + inputs, b"", 0)
    # one line a device, and not a byte in them that a terminal would act on
    assert result.out.count(b"\n") == len(x_input_devices(odd_display)) + 5 + monitors.count(b"\n")
    assert not set(result.out) & (set(range(0x20)) - {0x09, 0x0a} | set(range(0x7f, 0x100)))


MONITORS = b"Monitors: 1\n 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1\n"
SUCCESSES = [  # what the stand-in xrandr writes, in order; the monitor block that follows
    pytest.param([(1, MONITORS)], MONITORS, id="two lines"),
    pytest.param([(1, b"Monitors: 0")], b"Monitors: 0", id="no final newline"),
    pytest.param([], b"", id="empty"),
    pytest.param([(1, b"Monitors: 1\n"), (2, b"warning: odd\n"), (1, b" 0: x\n")],
                 b"Monitors: 1\nwarning: odd\n 0: x\n", id="warning between lines"),
    pytest.param([(1, b"\xff\x00\ttab\r\n")], b"\xff\x00\ttab\r\n", id="odd bytes"),
    pytest.param([(1, b"o" * 200000), (2, b"e" * 200000), (1, b"O" * 100000 + b"\n")],
                 b"o" * 200000 + b"e" * 200000 + b"O" * 100000 + b"\n", id="much on both streams"),
]


@pytest.mark.parametrize("writes, captured", SUCCESSES)
def test_monitor_block_is_what_xrandr_wrote(tiltvane, odd_display, standins, writes, captured):
    standins.behave("xrandr", writes=writes)
    expected = listing(odd_display, captured)
    apart, merged = run_apart_and_merged(tiltvane, ["list"], lambda: fresh(standins, odd_display))
    assert (apart.out, apart.err, apart.rc) == (expected, b"", 0)
    assert (merged.out, merged.rc) == (expected, 0)
    assert standins.argvs() == [("xrandr", [b"--listactivemonitors"])]


def assert_fatal_after(apart, merged, out, text):
    """Both runs (streams apart, then merged) printed `out`, then ended in the fatal line."""
    assert apart.out == out
    assert_fatal(apart.err, text, at_end=False)
    assert apart.rc == 1
    assert assert_fatal(merged.out, text) == out
    assert merged.rc == 1


def fresh(standins, odd_display, **env):
    standins.forget()
    return standins.env(odd_display, **env)


FAILURES = [  # how xrandr fails; what stdout gets; the fatal line's text (None: worked out below)
    pytest.param({"exit": 1, "writes": [(2, b"xrandr: boom\n")]},
                 b"xrandr: boom\n\n", "exit status 1", id="exit 1 after a message"),
    pytest.param({"exit": 2, "writes": [(1, b"Monitors: 1\n"), (2, b"partial")]},
                 b"Monitors: 1\npartial\n", "exit status 2", id="exit 2 mid-line"),
    pytest.param({"signal": signal.SIGKILL, "writes": [(1, b"x\n")]}, b"x\n\n", "signal: killed", id="killed"),
    pytest.param({"signal": signal.SIGTERM}, b"\n", "signal: terminated", id="terminated"),
    pytest.param(None, b"\n", 'exec: "xrandr": executable file not found in $PATH', id="missing"),
    pytest.param(b"\x00\x01garbage", b"\n", None, id="garbage"),
]


@pytest.mark.parametrize("how, out, text", FAILURES)
def test_failing_monitor_listing_is_fatal_after_its_output(tiltvane, odd_display, standins, how, out,
                                                           text):
    if how is None:
        standins.remove("xrandr")
    elif isinstance(how, bytes):
        path = standins.put_file("xrandr", how)
        text = f"fork/exec {path}: exec format error"
    else:
        standins.behave("xrandr", **how)
    apart, merged = run_apart_and_merged(tiltvane, ["list"], lambda: fresh(standins, odd_display))
    assert_fatal_after(apart, merged, out, text)


@pytest.mark.parametrize("display_value, text", [
    (None, "cannot open X display: DISPLAY is not set"),
    (":65000", 'cannot open X display ":65000"'),
    (":65000\n2026/01/01 00:00:00 forged", 'cannot open X display ":65000\\n2026/01/01 00:00:00 forged"'),
])
def test_device_listing_without_x_display(tiltvane, standins, display_value, text):
    standins.behave("xrandr", writes=[(1, b"Monitors: 0\n")])
    apart, merged = run_apart_and_merged(tiltvane, ["list"],
                                         lambda: fresh(standins, display_value))
    assert_fatal_after(apart, merged, listing_head(b"Monitors: 0\n"), text)


# ---------------------------------------------------------------- one write per line

def packets(sock):
    """What was sent on a SOCK_SEQPACKET socket, one item per write, until the sender closed."""
    received = []
    while packet := sock.recv(1 << 20):
        received.append(packet)
    return received


def run_on_packets(binary, args, env):
    """Runs the binary with stdout and stderr on sequenced-packet sockets, so that each write
    of the program arrives as a packet of its own."""
    out_ours, out_theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    err_ours, err_theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with out_ours, err_ours:
        with out_theirs, err_theirs:
            child = subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=out_theirs, stderr=err_theirs)
        child.wait(timeout=20)
        return child.returncode, packets(out_ours), packets(err_ours)


def test_every_report_line_and_the_fatal_line_are_one_write_each(tiltvane, odd_display, standins):
    standins.behave("xrandr", call=1, writes=[(1, MONITORS)])
    rc, out, err = run_on_packets(tiltvane, ["list"], standins.env(odd_display))
    rows = device_rows(odd_display)
    assert (rc, err) == (0, [])
    assert out == [b"DISPLAYS:\n", b"ID\tState\tResolution\tName\n", MONITORS + b"\n",
                   b"INPUTS:\n", b"ID\tName\n"] + rows
    for args, lines in ((["version"], [b"Version:\n", f"tiltvane v{VERSION}\n".encode()]),
                        (["version", "-s"], [f"v{VERSION}\n".encode()])):
        assert run_on_packets(tiltvane, args, standins.env(odd_display)) == (0, lines, [])
    standins.behave("xrandr", call=2, writes=[(2, b"failed\n")], exit=3)
    rc, out, err = run_on_packets(tiltvane, ["list"], standins.env(odd_display))
    assert (rc, out, len(err)) == (1, [b"failed\n\n"], 1)
    assert_fatal(err[0], "exit status 3", at_end=False)
