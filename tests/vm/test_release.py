"""The guest runs the Debian release the run asked for, so a pass on one release is not taken
for a pass on the other."""

# the package whose version each entry of the release table names
PACKAGES = {"xorg": "xserver-xorg-core", "libinput": "libinput10", "systemd": "systemd"}


def upstream(version):
    """The upstream part of a Debian version: 2:21.1.7-3+deb12u12 is 21.1.7."""
    return version.split(":")[-1].rsplit("-", 1)[0]


def test_guest_runs_the_release_asked_for(desktop):
    release = desktop.release
    seen = {"debian": desktop.sh("cat /etc/debian_version").strip(),
            "kernel": desktop.sh("uname -r").strip()}
    for key, package in PACKAGES.items():
        seen[key] = upstream(desktop.sh(f"dpkg-query -W -f '${{Version}}' {package}"))
    # 12 is matched by 12.15 and 6.1 by 6.1.0-50-amd64, but not by 6.12.117
    wrong = {key: value for key, value in seen.items()
             if value != release[key] and not value.startswith(release[key] + ".")}
    assert not wrong, f"the guest is not the release asked for ({release}): it has {seen}"
