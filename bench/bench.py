#!/usr/bin/env python3
"""Measures tiltvane against the floor programs and prints one Markdown table.

Every figure is a ratio measured side by side in the same run: the timed items alternate
program and floor run by run (tools/alternate.c) and take medians; the daemon item runs
both daemons at the same time (tools/footprint.c); instruction counts come from callgrind.

    bench.py BUILD_DIR TOOLS_DIR
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNS = int(os.environ.get("BENCH_RUNS", "30"))
DAEMON_SECONDS = 30


def fail(message):
    sys.exit("bench: " + message)


def namespace_prefix():
    """How to run a command with a private /sys/bus: unshare -rm, or -m as root."""
    for flags in (["-rm"], ["-m"]):
        probe = subprocess.run(["unshare", *flags, "true"], capture_output=True)
        if probe.returncode == 0:
            return ["unshare", *flags]
    fail("cannot make a private mount namespace (unshare -rm and -m both failed)")


def in_tree(prefix, tree, command):
    """`command` run with TREE bind-mounted over /sys/bus."""
    script = 'mount --bind "$0" /sys/bus && exec "$@"'
    return [*prefix, "/bin/sh", "-c", script, tree, *command]


def make_tree(root, reading):
    """/sys/bus with four device entries; only the last is an accelerometer."""
    devices = os.path.join(root, "iio", "devices")
    others = {"iio:device0": "in_illuminance_raw", "iio:device1": "in_anglvel_x_raw",
              "iio:device2": "in_magn_x_raw"}
    for entry, name in others.items():
        os.makedirs(os.path.join(devices, entry))
        with open(os.path.join(devices, entry, name), "w") as f:
            f.write("17\n")
    accel = os.path.join(devices, "iio:device3")
    os.makedirs(accel)
    for axis, value in zip("xyz", reading):
        with open(os.path.join(accel, f"in_accel_{axis}_raw"), "w") as f:
            f.write(f"{value}\n")
    return root


def start_xvfb():
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        fail("Xvfb did not start")
    return server, ":" + number


def alternate(tools, a, b, env, prefix=(), warmup=5, runs=RUNS):
    """Median wall times (us), median per-pair ratio, median CPU times (us)."""
    out = subprocess.run([*prefix, os.path.join(tools, "alternate"), str(runs), str(warmup),
                          "--", *a, "--", *b],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"timing {a[0]} failed: {out.stderr.strip()}")
    wall_a, wall_b, ratio, cpu_a, cpu_b = map(float, out.stdout.split())
    return wall_a, wall_b, ratio, cpu_a, cpu_b


def instructions(command, env, prefix=()):
    out = subprocess.run([*prefix, "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          *command], env=env, capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", out.stderr)
    if out.returncode != 0 or not found:
        fail(f"callgrind on {command[0]} failed: {out.stderr.strip()[-400:]}")
    return int(found.group(1))


def footprint(tools, program, floor, env, prefix, scratch):
    tallies = [os.path.join(scratch, "tally-program"), os.path.join(scratch, "tally-floor")]
    out = subprocess.run([*prefix, os.path.join(tools, "footprint"), str(DAEMON_SECONDS), *tallies,
                          "--", *program, "--", *floor],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"daemon footprint failed: {out.stderr.strip()}")
    rows = []
    for line, tally in zip(out.stdout.splitlines(), tallies):
        hwm, early, late, cpu_us = map(float, line.split())
        with open(tally) as f:
            passes = f.read().count("x")  # one xrandr run per pass
        if passes == 0:
            fail(f"a daemon made no pass: {out.stderr.strip()}")
        rows.append({"hwm": hwm, "early": early, "late": late, "cpu": cpu_us / passes,
                     "passes": passes})
    return rows


def ms(us):
    return f"{us / 1000:.2f} ms"


def verdict(ok):
    return "yes" if ok else "**no**"


def main():
    if len(sys.argv) != 3:
        fail("usage: bench.py BUILD_DIR TOOLS_DIR")
    build, tools = map(os.path.abspath, sys.argv[1:])
    program = os.path.join(build, "tiltvane")
    if not os.access(program, os.X_OK):
        fail(f"no program at {program}")
    floor = lambda name: os.path.join(tools, "floor-" + name)
    prefix = namespace_prefix()
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TZ": "UTC"}
    rows = []

    scratch = tempfile.mkdtemp(prefix="tiltvane-bench-")
    server, display = start_xvfb()
    try:
        # 1. start-up
        wa, wb, r1, _, _ = alternate(tools, [program, "version"], [floor("version")], base)
        rows.append(("1. start-up: `tiltvane version`", ms(wa), ms(wb), r1, "<= 1.30x", r1 <= 1.3))

        # 2. one manual rotation on Xvfb with the real xrandr and xinput; three children and
        # the X server make most of its time, and their scatter needs twice the runs
        xenv = dict(base, DISPLAY=display)
        wa, wb, r2, _, _ = alternate(tools, [program, "normal", "-d", "screen"],
                                     [floor("rotate"), "screen"], xenv, warmup=3, runs=2 * RUNS)
        rows.append(("2. rotation: `tiltvane normal -d screen`, real xrandr/xinput on Xvfb",
                     ms(wa), ms(wb), r2, "<= 1.05x", r2 <= 1.05))

        # 3. one sensor pass that matches no rule
        still = make_tree(os.path.join(scratch, "flat"), (0, 0, -9))
        ns = in_tree(prefix, still, [])
        wa, wb, r3, _, _ = alternate(tools, [program], [floor("pass")], base, prefix=ns)
        rows.append(("3. sensor pass, no rule holds: `tiltvane`, four device entries",
                     ms(wa), ms(wb), r3, "<= 1.20x", r3 <= 1.2))

        # 4. the daemon on a tree that matches a rule every second, stand-ins exit at once
        standins = os.path.join(scratch, "bin")
        os.makedirs(standins)
        for name in ("xrandr", "sh"):
            shutil.copy(os.path.join(tools, "standin"), os.path.join(standins, name))
        upright = make_tree(os.path.join(scratch, "upright"), (0, -9, 0))
        denv = dict(xenv, PATH=standins + ":" + base["PATH"])
        prog, flo = footprint(tools, [program, "--daemon"], [floor("pass"), "--daemon"], denv,
                              in_tree(prefix, upright, []), scratch)
        # "flat": the allocator may take a page or two late; a leak shows as steady growth
        # (small leaks are the soak test's business: 30 passes are too few for them)
        flat = prog["late"] - prog["early"] <= 16
        rows.append((f"4a. daemon peak RSS over {DAEMON_SECONDS} s ({prog['passes']} passes)",
                     f"{prog['hwm']:.0f} KiB", f"{flo['hwm']:.0f} KiB", prog["hwm"] / flo["hwm"],
                     "<= 4096 KiB", prog["hwm"] <= 4096))
        rows.append(("4b. daemon anonymous RSS, seconds 5-10 -> last 5 s (medians)",
                     f"{prog['early']:.0f} -> {prog['late']:.0f} KiB",
                     f"{flo['early']:.0f} -> {flo['late']:.0f} KiB",
                     prog["late"] / prog["early"], "flat (+<= 16 KiB)", flat))
        r4 = prog["cpu"] / flo["cpu"]
        rows.append(("4c. daemon CPU per pass (with its children)", ms(prog["cpu"]), ms(flo["cpu"]),
                     r4, "<= 1.20x", r4 <= 1.2))

        # 5. instruction counts of items 1 and 3
        ia, ib = instructions([program, "version"], base), instructions([floor("version")], base)
        rows.append(("5a. instructions, `tiltvane version` (callgrind)", f"{ia:,}", f"{ib:,}",
                     ia / ib, f"beside 1.: {r1:.2f}x", None))
        ia = instructions([program], base, prefix=ns)
        ib = instructions([floor("pass")], base, prefix=ns)
        rows.append(("5b. instructions, sensor pass (callgrind)", f"{ia:,}", f"{ib:,}", ia / ib,
                     f"beside 3.: {r3:.2f}x", None))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"Measured {datetime.date.today().isoformat()} on {os.uname().machine}, "
          f"{os.cpu_count()} CPUs; medians of {RUNS} alternating runs each ({2 * RUNS} for item 2).\n")
    print("| Item | tiltvane | floor | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    for item, mine, theirs, ratio, target, ok in rows:
        met = "" if ok is None else verdict(ok)
        print(f"| {item} | {mine} | {theirs} | {ratio:.2f}x | {target} | {met} |")


if __name__ == "__main__":
    main()
