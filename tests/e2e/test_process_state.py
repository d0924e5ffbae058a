"""What the program makes of the process it is started in: standard output that cannot be
written, standard descriptors that are closed, signals a launcher left ignored, and limits
on descriptors and memory."""
import os
import resource
import signal
import subprocess

import pytest

from conftest import assert_fatal, namespace_command, rotation_calls, run, sanitized

ENOSPC = "write /dev/stdout: no space left on device"


def run_with(binary, args, env, stdout, preexec=None, restore_signals=True, timeout=20):
    """Runs the binary with the given stdout (a descriptor, or None for a closed one)."""
    def prepare():
        if stdout is None:
            os.close(1)
        if preexec:
            preexec()
    child = subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL,
                             stderr=subprocess.PIPE, preexec_fn=prepare,
                             restore_signals=restore_signals)
    out, err = child.communicate(timeout=timeout)
    return child.returncode, out, err


def ignore(*signals):
    return lambda: [signal.signal(number, signal.SIG_IGN) for number in signals]


# ---------------------------------------------------------------- standard output fails

WRITERS = [["version"], ["version", "-s"], ["--help"], ["help", "left"], ["completion", "bash"],
           ["__complete", "l"], ["list"]]


@pytest.fixture
def broken_pipe():
    """The write end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    yield write_end
    os.close(write_end)


@pytest.mark.parametrize("args", WRITERS, ids=" ".join)
def test_output_that_cannot_be_written_fails_the_run(tiltvane, xvfb, args, broken_pipe):
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "DISPLAY": xvfb}
    with open("/dev/full", "wb") as full:
        cases = [
            ("full disk", full.fileno(), None, ENOSPC),
            ("reader gone, SIGPIPE ignored", broken_pipe, ignore(signal.SIGPIPE),
             "write /dev/stdout: broken pipe"),
            ("stdout closed", None, None, "write /dev/stdout: bad file descriptor"),
        ]
        for name, stdout, preexec, text in cases:
            rc, _, err = run_with(tiltvane, args, env, stdout, preexec, restore_signals=False)
            assert rc == 1, f"{name}: status {rc}, stderr {err!r}"
            assert assert_fatal(err, text) == (b"Completion ended with directive: NoFileComp\n"
                                               if args[0] == "__complete" else b""), name


def test_reader_gone_with_sigpipe_at_its_default_kills_as_it_always_did(tiltvane, broken_pipe):
    rc, _, err = run_with(tiltvane, ["completion", "zsh"], {"PATH": "/usr/bin:/bin"}, broken_pipe)
    assert (rc, err) == (-signal.SIGPIPE, b"")


# ---------------------------------------------------------------- what a launcher left behind

def parent_descriptors_script(standins):
    """An `sh` that notes where its parent's descriptors 0 to 2 lead, then fails."""
    report = os.path.join(standins.state, "parent-fds")
    standins.put_file("sh", (f"#!/bin/sh\nreadlink /proc/$PPID/fd/0 /proc/$PPID/fd/1 "
                             f"/proc/$PPID/fd/2 > {report}\nexit 1\n").encode())
    return report


@pytest.mark.parametrize("closed", [[2], [0, 1, 2]], ids=["stderr", "all three"])
def test_closed_standard_descriptors_are_taken_by_the_null_device(tiltvane, xvfb, standins,
                                                                  closed):
    """Else the X connection's socket would get a standard number, and the fatal line land in it."""
    report = parent_descriptors_script(standins)
    shell = "exec " + " ".join(f"{fd}>&-" for fd in closed) + ' "$@"'
    result = run("/bin/sh", ["-c", shell, "sh", tiltvane, "left", "-d", "screen"],
                 standins.env(xvfb, system=True))
    assert result.rc == 1
    with open(report) as targets:
        leads = targets.read().split()
    for fd in closed:
        assert leads[fd] == "/dev/null", f"descriptor {fd} leads to {leads[fd]}"


MONITOR = b" 0: +*VGA-1 1/1x1/1+0+0  VGA-1\n"


@pytest.mark.parametrize("args, expected", [
    (["left", "-d", "screen"], lambda out: out == b""),
    (["list"], lambda out: out.startswith(b"DISPLAYS:\nID\tState\tResolution\tName\n" + MONITOR)),
    (["__complete", "-d", ""], lambda out: out.startswith(b"VGA-1\n")),
], ids=["rotation", "list", "completion of -d"])
def test_ignored_sigchld_does_not_lose_the_children(tiltvane, xvfb, standins, args, expected):
    standins.behave("xrandr", writes=[(1, MONITOR)] if args[0] != "left" else [])
    rc, out, err = run_with(tiltvane, args, standins.env(xvfb), subprocess.PIPE,
                            ignore(signal.SIGCHLD), restore_signals=False)
    assert rc == 0, err
    assert b"wait:" not in err
    assert expected(out), out
    if args[0] == "left":
        assert standins.argvs() == rotation_calls("screen", "left")


def test_children_get_sigpipe_and_sigchld_at_their_defaults(tiltvane, xvfb, standins):
    report = os.path.join(standins.state, "sigign")
    standins.put_file("xrandr", f"#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > {report}\n"
                      .encode())
    rc, _, err = run_with(tiltvane, ["left", "-d", "screen"], standins.env(xvfb, system=True),
                       subprocess.DEVNULL, ignore(signal.SIGPIPE, signal.SIGCHLD),
                       restore_signals=False)
    assert (rc, err) == (0, b"")
    with open(report) as status:
        mask = int(status.read().split()[1], 16)
    assert mask & (1 << (signal.SIGPIPE - 1)) == 0, "SIGPIPE reached the child ignored"
    assert mask & (1 << (signal.SIGCHLD - 1)) == 0, "SIGCHLD reached the child ignored"


# ---------------------------------------------------------------- limits and a missing /dev/null

@pytest.mark.parametrize("limit, text", [
    (4, "pipe: too many open files"),
    (6, "pipe: too many open files"),  # the first pipe opens, the second does not
    (7, "open /dev/null: too many open files"),
])
def test_too_few_descriptors_name_what_failed(tiltvane, xvfb, standins, limit, text):
    def few():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    rc, _, err = run_with(tiltvane, ["left", "-d", "screen"], standins.env(xvfb), subprocess.DEVNULL,
                       few)
    assert rc == 1
    assert_fatal(err, text, at_end=False)
    assert standins.argvs() == []


def test_missing_null_device_is_named_not_the_program(tiltvane, xvfb, standins):
    argv = namespace_command(["-t", "tmpfs", "none", "/dev"], [tiltvane, "left", "-d", "screen"])
    result = run(argv[0], argv[1:], standins.env(xvfb))
    assert result.rc == 1
    assert_fatal(result.err, "open /dev/null: no such file or directory", at_end=False)
    assert standins.argvs() == []


def test_out_of_memory_ends_through_the_fatal_line(tiltvane, xvfb, standins):
    if sanitized(tiltvane):
        pytest.skip("an AddressSanitizer build cannot run under an address-space limit")
    endless = os.path.join(standins.state, "endless")
    with open(endless, "w") as script:
        script.write("#!/bin/sh\nexec cat /dev/zero\n")
    os.chmod(endless, 0o755)
    standins.behave("xrandr", exec=endless)

    def small():
        resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
    rc, _, err = run_with(tiltvane, ["list"], standins.env(xvfb, system=True), subprocess.DEVNULL,
                       small, timeout=60)
    assert rc == 1, f"status {rc}, stderr {err!r}"
    assert_fatal(err, "out of memory", at_end=False)
