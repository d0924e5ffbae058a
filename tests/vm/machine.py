"""One guest under QEMU and the two ways to talk to it: QMP for the machine (screendumps, tablet
events) and the guest agent for commands inside the guest."""
import base64
import ctypes
import json
import os
import signal
import socket
import subprocess
import time
from dataclasses import dataclass


class GuestError(Exception):
    pass


class Channel:
    """JSON messages over a UNIX socket, read with a deadline."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"no socket {path} after {timeout:.0f} s")
                time.sleep(0.05)
        self.buffer = b""

    def send(self, message, timeout, prefix=b""):
        # a timeout of its own: the one a receive left behind may be a few microseconds
        self.sock.settimeout(timeout)
        self.sock.sendall(prefix + json.dumps(message).encode() + b"\n")

    def receive(self, deadline):
        """The next message, or None when the deadline passes first."""
        decoder = json.JSONDecoder()
        while True:
            text = self.buffer.decode(errors="replace").lstrip("\xff\ufffd \r\n")
            if text:
                try:
                    message, end = decoder.raw_decode(text)
                    self.buffer = text[end:].encode()
                    return message
                except ValueError:
                    pass
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise GuestError("the other side closed the socket")
            self.buffer += chunk

    def close(self):
        self.sock.close()


class Qmp:
    """The QEMU monitor: one command at a time; events are passed over."""

    def __init__(self, path, pace):
        self.pace = pace
        timeout = pace.step()
        self.channel = Channel(path, timeout)
        if self.channel.receive(time.monotonic() + timeout) is None:
            raise GuestError("QMP sent no greeting")
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        timeout = self.pace.step()
        self.channel.send({"execute": command, "arguments": arguments}, timeout=timeout)
        deadline = time.monotonic() + timeout
        while True:
            reply = self.channel.receive(deadline)
            if reply is None:
                raise GuestError(f"QMP {command}: no answer in {timeout:.0f} s")
            if "error" in reply:
                raise GuestError(f"QMP {command}: {reply['error'].get('desc')}")
            if "return" in reply:
                return reply["return"]


@dataclass
class Result:
    code: int
    out: str
    err: str
    signal: int = 0


class Agent:
    """qemu-guest-agent: runs programs in the guest and collects their output and status."""

    def __init__(self, path, pace):
        self.pace = pace
        self.channel = Channel(path, pace.step())
        self.sync(pace.boot_cap())

    def sync(self, timeout):
        # until the agent runs, requests may be lost or answered late: each try has its own id,
        # and answers to older tries are dropped
        deadline = time.monotonic() + timeout
        attempt = int(time.time() * 1000) % 1000000
        while time.monotonic() < deadline:
            attempt += 1
            # each try waits as long as a few trivial commands take here
            try_until = min(deadline, time.monotonic()
                            + max(20 * self.pace.unit, 10 * (self.pace.command or 0)))
            try:
                # the 0xff byte makes the agent drop whatever part of a request it holds
                self.channel.send({"execute": "guest-sync-delimited", "arguments": {"id": attempt}},
                                  prefix=b"\xff", timeout=max(0.1, try_until - time.monotonic()))
            except socket.timeout:
                # QEMU reads nothing while the guest's end is closed: a booting agent
                time.sleep(max(0.0, try_until - time.monotonic()))
                continue
            while True:
                reply = self.channel.receive(try_until)
                if reply is None:
                    break
                if reply.get("return") == attempt:
                    return
        raise GuestError(f"the guest agent did not answer in {timeout:.0f} s ({self.pace.describe()})")

    def execute(self, command, **arguments):
        timeout = self.pace.step()
        self.channel.send({"execute": command, "arguments": arguments}, timeout=timeout)
        reply = self.channel.receive(time.monotonic() + timeout)
        if reply is None:
            # so that the late answer is not taken for that of the next command
            self.sync(timeout)
            raise GuestError(f"guest agent {command}: no answer in {timeout:.0f} s "
                             f"({self.pace.describe()})")
        if "error" in reply:
            raise GuestError(f"guest agent {command}: {reply['error'].get('desc')}")
        return reply["return"]

    def spawn(self, argv, env):
        """Starts argv in the guest and returns its pid; stdout and stderr are kept for status()."""
        return self.execute("guest-exec", path=argv[0], arg=list(argv[1:]), env=list(env),
                            **{"capture-output": True})["pid"]

    def status(self, pid):
        """None while pid runs; then its Result (collected once: the agent forgets it after)."""
        reply = self.execute("guest-exec-status", pid=pid)
        if not reply["exited"]:
            return None
        text = lambda key: base64.b64decode(reply.get(key, "")).decode(errors="replace")
        return Result(reply.get("exitcode", -1), text("out-data"), text("err-data"),
                      reply.get("signal", 0))

    def wait(self, pid, timeout, what):
        """The Result of pid; timeout is a cap taken from what the run measured."""
        deadline = time.monotonic() + timeout
        while True:
            result = self.status(pid)
            if result is not None:
                return result
            if time.monotonic() > deadline:
                raise GuestError(f"{what}: still running after {timeout:.0f} s, a cap taken from "
                                 f"this run's pace ({self.pace.describe()})")
            time.sleep(0.02)

    def run(self, argv, env, timeout=None):
        timeout = timeout or self.pace.step()
        return self.wait(self.spawn(argv, env), timeout, " ".join(argv))


# the panel: bochs-drm, whose screendumps show the turned picture
PANEL = ("-device", "VGA")
# the guest's CPUs, unless a test needs another count
CPUS = 2


def qemu_argv(image, share, rundir, accel, display=PANEL, cpus=CPUS):
    cpu = ["-cpu", "host"] if accel == "kvm" else []
    return [
        "qemu-system-x86_64", "-accel", accel, *cpu, "-smp", str(cpus), "-m", "1024",
        "-nodefaults", "-nic", "none", "-display", "none",
        "-kernel", os.path.join(image, "vmlinuz"), "-initrd", os.path.join(image, "initrd.img"),
        # the console kept through a sleep, so that the kernel can tell the host it sleeps
        "-append", "root=/dev/vda rw console=ttyS0 quiet no_console_suspend",
        "-drive", f"file={os.path.join(image, 'rootfs.ext4')},format=raw,if=virtio,snapshot=on",
        *display,
        # S3 offered, so that the guest can suspend to RAM
        "-global", "PIIX4_PM.disable_s3=0",
        "-device", "qemu-xhci", "-device", "usb-tablet,id=tablet",
        "-chardev", f"socket,id=agent,path={rundir}/agent.sock,server=on,wait=off",
        "-device", "virtio-serial",
        "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0",
        "-virtfs", f"local,path={share},mount_tag=host,security_model=none,readonly=on",
        "-qmp", f"unix:{rundir}/qmp.sock,server=on,wait=off",
        "-serial", f"file:{rundir}/console.log",
    ]


def die_with_parent():
    # QEMU goes when the test run goes, however the run ends
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Machine:
    """A booted guest; close() always ends QEMU."""

    def __init__(self, image, share, rundir, accel, pace, display=PANEL, cpus=CPUS):
        self.rundir = rundir
        self.pace = pace
        self.process = subprocess.Popen(qemu_argv(image, share, rundir, accel, display, cpus),
                                        stdin=subprocess.DEVNULL,
                                        stdout=open(f"{rundir}/qemu.log", "wb"),
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        try:
            self.qmp = Qmp(f"{rundir}/qmp.sock", pace)
            self.agent = Agent(f"{rundir}/agent.sock", pace)
        except GuestError as error:
            self.close()
            # what the guest got to, for a boot that never came up
            raise GuestError(f"{error}\n{self.console()}") from None
        except BaseException:
            self.close()
            raise

    def console_text(self):
        """All that the guest's serial console has printed so far."""
        try:
            with open(os.path.join(self.rundir, "console.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def plugged_in(self, driver):
        """QEMU's ids of the devices of that driver plugged in."""
        found = self.qmp.execute("qom-list", path="/machine/peripheral")
        return [entry["name"] for entry in found if entry["type"] == f"child<{driver}>"]

    def console(self, lines=30):
        """The end of the guest's serial console, for failure messages."""
        for name in ("console.log", "qemu.log"):
            try:
                with open(os.path.join(self.rundir, name), errors="replace") as log:
                    tail = log.read().splitlines()[-lines:]
            except OSError:
                continue
            if tail:
                return f"--- {name}:\n" + "\n".join(tail)
        return ""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
