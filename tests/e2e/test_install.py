"""Installation, the Debian package, and the documentation that ships with them."""
import gzip
import os
import re
import shutil
import subprocess

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN_SOURCE = os.path.join(SOURCE_DIR, "data", "tiltvane.1")

SHELL_SCRIPTS = {  # shell -> installed path below the prefix, when installed under /usr/local
    "bash": "share/bash-completion/completions/tiltvane",
    "zsh": "share/zsh/site-functions/_tiltvane",
    "fish": "share/fish/vendor_completions.d/tiltvane.fish",
}
COMMON_FILES = {
    "bin/tiltvane",
    "share/man/man1/tiltvane.1.gz",
    "share/bash-completion/completions/tiltvane",
    "share/fish/vendor_completions.d/tiltvane.fish",
    "lib/systemd/user/tiltvane.service",
    "share/doc/tiltvane/tiltvane.desktop",
    "share/doc/tiltvane/copyright",
    "share/doc/tiltvane/changelog.gz",
}
# Debian's zsh looks in site-functions only below /usr/local; a package's scripts go elsewhere.
LOCAL_FILES = COMMON_FILES | {"share/zsh/site-functions/_tiltvane"}
PACKAGE_FILES = COMMON_FILES | {"share/zsh/vendor-completions/_tiltvane"}


def need(program):
    if not shutil.which(program):
        pytest.fail(f"{program} is not installed (script/test installs it)")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def files_below(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def unit_settings(text):
    settings = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings[key] = value
    return settings


@pytest.fixture(scope="module")
def build_dir(tiltvane):
    return os.path.dirname(tiltvane)


@pytest.fixture(scope="module")
def installed(build_dir, tmp_path_factory):
    """The build installed under /usr/local into a fresh DESTDIR; yields that prefix's directory."""
    destdir = tmp_path_factory.mktemp("destdir")
    result = run(["cmake", "--install", build_dir, "--prefix", "/usr/local"],
                 env={**os.environ, "DESTDIR": str(destdir)})
    assert result.returncode == 0, result.stdout + result.stderr
    return os.path.join(destdir, "usr/local")


def test_install_puts_exactly_the_expected_files(installed):
    assert files_below(installed) == LOCAL_FILES
    assert os.access(os.path.join(installed, "bin/tiltvane"), os.X_OK)
    with open(os.path.join(installed, "lib/systemd/user/tiltvane.service")) as unit:
        assert unit_settings(unit.read())["ExecStart"] == "/usr/local/bin/tiltvane --daemon"


@pytest.mark.parametrize("shell", sorted(SHELL_SCRIPTS))
def test_installed_completion_script_is_what_the_installed_binary_prints(installed, shell):
    printed = run([os.path.join(installed, "bin/tiltvane"), "completion", shell])
    assert printed.returncode == 0, printed.stderr
    assert printed.stdout.strip(), f"tiltvane completion {shell} printed nothing"
    with open(os.path.join(installed, SHELL_SCRIPTS[shell])) as script:
        assert script.read() == printed.stdout


def test_unit_runs_the_daemon_in_the_graphical_session_and_verifies(installed, tmp_path):
    need("systemd-analyze")
    with open(os.path.join(installed, "lib/systemd/user/tiltvane.service")) as unit:
        text = unit.read()
    settings = unit_settings(text)
    assert settings["PartOf"] == settings["After"] == settings["WantedBy"] == "graphical-session.target"
    assert settings["Restart"] == "on-failure"
    assert int(settings["RestartSec"]) > 0
    assert int(settings["StartLimitBurst"]) * int(settings["RestartSec"]) < \
        int(settings["StartLimitIntervalSec"]), "the start limit would never be reached"

    # verify checks that ExecStart is executable and that man:tiltvane(1) exists, so point both
    # at the DESTDIR; the user manager it simulates needs a runtime directory of its own
    (tmp_path / "tiltvane.service").write_text(text.replace(
        "ExecStart=/usr/local/bin/", f"ExecStart={installed}/bin/"))
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = {**os.environ, "XDG_RUNTIME_DIR": str(runtime),
           "MANPATH": os.path.join(installed, "share/man")}
    result = run(["systemd-analyze", "--user", "verify", str(tmp_path / "tiltvane.service")],
                 env=env)
    # unknown keys and bad values are only warnings to verify: any word from it is a fault
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_autostart_entry_validates_and_runs_the_daemon(installed):
    need("desktop-file-validate")
    entry = os.path.join(installed, "share/doc/tiltvane/tiltvane.desktop")
    result = run(["desktop-file-validate", entry])
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    with open(entry) as text:
        assert unit_settings(text.read())["Exec"] == "tiltvane --daemon"


def test_man_page_lints_clean_and_is_the_one_installed(installed):
    need("mandoc")
    groff = run(["groff", "-ww", "-z", "-t", "-man", MAN_SOURCE])
    assert (groff.returncode, groff.stderr) == (0, "")
    mandoc = run(["mandoc", "-T", "lint", "-W", "warning", MAN_SOURCE])
    assert (mandoc.returncode, mandoc.stdout, mandoc.stderr) == (0, "", "")
    with gzip.open(os.path.join(installed, "share/man/man1/tiltvane.1.gz"), "rt") as page, \
            open(MAN_SOURCE) as source:
        assert page.read() == source.read()


def help_of(tiltvane, path):
    result = run([tiltvane, "help", *path])
    assert result.returncode == 0 and result.stdout, result.stderr
    return result.stdout


def section(text, title):
    """The indented lines under a heading such as "Flags:" of a help text."""
    match = re.search(rf"^{title}\n((?:  .*\n)+)", text, re.M)
    return match.group(1).splitlines() if match else []


def walk_commands(tiltvane, path=()):
    """(command path, help text) of every command the help lists, the root's first."""
    text = help_of(tiltvane, list(path))
    yield path, text
    for line in section(text, "Available Commands:"):
        name = line.split()[0]
        if name != "help":
            yield from walk_commands(tiltvane, path + (name,))


def plain_man_page():
    result = run(["groff", "-t", "-man", "-Tascii", "-P-cbou", "-rLL=400n", MAN_SOURCE])
    assert result.returncode == 0, result.stderr
    return " ".join(result.stdout.split())


def test_man_page_names_every_command_and_flag_of_the_help(tiltvane):
    page = plain_man_page()
    lowered = page.lower()
    commands = {}  # name -> short description in its parent's list
    flags = []  # (command path, shorthand, long name, help text)
    for path, text in walk_commands(tiltvane):
        for line in section(text, "Available Commands:"):
            name, description = line.split(None, 1)
            commands[name] = (path, description)
        for line in section(text, "Flags:") + section(text, "Global Flags:"):
            match = re.match(r"\s+(?:(-\w), )?(--[\w-]+)(?: \S.*?)?\s{3,}(.*)$", line)
            assert match, f"unparsed flag line of {' '.join(path)}: {line!r}"
            flags.append((path, *match.groups()))

    assert {"left", "completion", "bash", "powershell"} <= commands.keys()
    assert {"--display", "--daemon", "--invert", "--short", "--no-descriptions", "--help"} <= \
        {name for _, _, name, _ in flags}
    for name, (parent, description) in commands.items():
        assert re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", page), f"command {name}"
        if not parent:  # the shells' descriptions only repeat that of completion
            assert description.lower() in lowered, f"description of {name}: {description!r}"
    for path, shorthand, name, help_text in flags:
        where = f"{name} of {' '.join(('tiltvane',) + path)}"
        assert re.search(rf"(?<![\w-]){name}(?![\w-])", page), where
        if shorthand:
            assert f"{shorthand}, {name}" in page, f"{shorthand} of {where}"
        if name != "--help":  # "help for <command>" differs per command
            first_sentence = re.split(r"\.(?: |$)| \(default ", help_text)[0]
            assert first_sentence.lower() in lowered, f"help of {where}: {first_sentence!r}"


def test_man_page_version_is_the_programs(tiltvane):
    with open(MAN_SOURCE) as source:
        title = next(line for line in source if line.startswith(".TH "))
    version = run([tiltvane, "version", "--short"]).stdout.strip()
    assert f'"tiltvane {version.lstrip("v")}"' in title


@pytest.fixture(scope="module")
def package(build_dir, tmp_path_factory):
    """The Debian package built by CPack from the build, into a directory of its own."""
    need("cpack")
    need("dpkg-shlibdeps")
    out = tmp_path_factory.mktemp("package")
    result = run(["cpack", "-G", "DEB", "-B", str(out),
                  "--config", os.path.join(build_dir, "CPackConfig.cmake")], cwd=build_dir)
    assert result.returncode == 0, result.stdout + result.stderr
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    assert debs == [f"tiltvane_{package_version()}_{architecture()}.deb"]
    return os.path.join(out, debs[0])


def package_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as lists:
        return re.search(r"project\(tiltvane VERSION ([\d.]+)", lists.read()).group(1)


def architecture():
    return run(["dpkg", "--print-architecture"]).stdout.strip()


def test_package_holds_the_installed_files_and_depends_on_what_it_runs(package):
    contents = run(["dpkg-deb", "--contents", package])
    assert contents.returncode == 0, contents.stderr
    files = {line.split()[-1] for line in contents.stdout.splitlines() if not line.startswith("d")}
    assert files == {"./usr/" + path for path in PACKAGE_FILES}

    fields = {field: run(["dpkg-deb", "--field", package, field]).stdout.strip()
              for field in ("Package", "Version", "Depends", "Maintainer", "Description")}
    assert fields["Package"] == "tiltvane" and fields["Version"] == "0.0.3"
    depends = {re.sub(r" \(.*\)", "", alternative) for alternative in fields["Depends"].split(", ")}
    assert {"x11-xserver-utils", "xinput", "libc6", "libx11-6", "libxi6"} <= depends
    assert fields["Maintainer"] and fields["Description"]


def test_lintian_finds_no_error_in_the_package(package):
    need("lintian")
    result = run(["lintian", "--fail-on", "error", package])
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert (result.returncode, errors) == (0, []), result.stdout + result.stderr


def test_package_installs_into_a_throwaway_root(package, tmp_path):
    """dpkg -i into an empty tree, with the package database of this machine so that the
    computed Depends are checked against real packages, and the machine left untouched."""
    admin = tmp_path / "var/lib/dpkg"
    (admin / "updates").mkdir(parents=True)
    shutil.copy("/var/lib/dpkg/status", admin / "status")
    (admin / "available").touch()
    shutil.copytree("/var/lib/dpkg/info", admin / "info",
                    ignore=lambda _, names: [name for name in names if not name.endswith(".list")])
    result = run(["dpkg", f"--root={tmp_path}", "-i", package])
    assert result.returncode == 0, result.stdout + result.stderr

    installed = files_below(tmp_path / "usr")
    assert installed == PACKAGE_FILES
    status = run(["dpkg-query", f"--admindir={admin}", "-W", "-f=${Status} ${Version}", "tiltvane"])
    assert status.stdout == "install ok installed 0.0.3"
    version = run([str(tmp_path / "usr/bin/tiltvane"), "version", "--short"])
    assert version.stdout == "v0.0.3\n"
    with open(tmp_path / "usr/lib/systemd/user/tiltvane.service") as unit:
        assert unit_settings(unit.read())["ExecStart"] == "/usr/bin/tiltvane --daemon"
