"""The fake accelerometer: a tree of in_accel_<axis>_raw files, bound over /sys/bus in a private
mount namespace."""
import os
import shlex
import shutil
import subprocess

import pytest

MOUNT = shutil.which("mount", path="/usr/bin:/bin:/usr/sbin:/sbin")
UNSHARE = shutil.which("unshare", path="/usr/bin:/bin:/usr/sbin:/sbin")


class Sensor:
    """A tree to bind over /sys/bus, holding iio/devices/<entry>/in_accel_<axis>_raw files."""

    def __init__(self, root):
        self.root = root
        self.devices = os.path.join(root, "iio", "devices")
        os.makedirs(self.devices)

    def write(self, entry, axis, content):
        """Replaces one axis file in one step, so a running program never reads half of it."""
        directory = os.path.join(self.devices, entry)
        os.makedirs(directory, exist_ok=True)
        temporary = os.path.join(directory, f".{axis}.tmp")
        with open(temporary, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)
        os.rename(temporary, os.path.join(directory, f"in_accel_{axis}_raw"))

    def set(self, x, y, z=0, entry="iio:device0"):
        """The reading of one entry; an entry that is new appears whole, in one step."""
        new = not os.path.isdir(os.path.join(self.devices, entry))
        tree = Sensor(self.root + ".new") if new else self
        for axis, value in (("x", x), ("y", y), ("z", z)):
            tree.write(entry, axis, f"{value}\n")
        if new:
            os.rename(os.path.join(tree.devices, entry), os.path.join(self.devices, entry))
            shutil.rmtree(tree.root)

    def remove(self, entry="iio:device0"):
        shutil.rmtree(os.path.join(self.devices, entry))


_namespace = {}


def namespace_prefix():
    """The unshare command that gives a private mount namespace, or a skip saying why not."""
    if "prefix" not in _namespace:
        _namespace["prefix"] = None
        candidates = [[UNSHARE, "-rm"]] + ([[UNSHARE, "-m"]] if os.geteuid() == 0 else [])
        for prefix in candidates if UNSHARE and MOUNT else []:
            probe = subprocess.run(prefix + ["/bin/true"], capture_output=True)
            if probe.returncode == 0:
                _namespace["prefix"] = prefix
                break
    if _namespace["prefix"] is None:
        pytest.skip("cannot make a private mount namespace here (unshare -rm fails, and unshare -m "
                    "needs root): the fake /sys/bus/iio tree cannot be mounted")
    return _namespace["prefix"]


def namespace_command(mount_args, argv):
    """argv run in a private mount namespace after `mount MOUNT_ARGS...`; the real /bin/sh and
    mount, by absolute path."""
    script = f'{MOUNT} {shlex.join(mount_args)} && exec "$@"'
    return namespace_prefix() + ["/bin/sh", "-c", script, "sh"] + list(argv)


def in_namespace(tree, argv):
    """argv run with `tree` bound over /sys/bus."""
    return namespace_command(["--bind", tree, "/sys/bus"], argv)
