"""Installation, the Debian package, and the documentation that ships with them."""
import email.utils
import gzip
import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile

import pytest

from project import VERSION
from sensor import namespace_prefix

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN_SOURCE = os.path.join(SOURCE_DIR, "data", "tiltvane.1")

SHELL_SCRIPTS = {  # shell -> installed path below the root, when installed under /usr/local
    "bash": "usr/local/share/bash-completion/completions/tiltvane",
    "zsh": "usr/local/share/zsh/site-functions/_tiltvane",
    "fish": "etc/fish/completions/tiltvane.fish",
}
COMMON_FILES = {
    "bin/tiltvane",
    "share/man/man1/tiltvane.1.gz",
    "share/bash-completion/completions/tiltvane",
    "lib/systemd/user/tiltvane.service",
    "share/doc/tiltvane/tiltvane.desktop",
    "share/doc/tiltvane/copyright",
    "share/doc/tiltvane/changelog.gz",
}
# Debian's zsh looks in site-functions only below /usr/local, and fish in the vendor directory
# only below /usr without XDG_DATA_DIRS; below /usr/local its completion goes to /etc/fish.
LOCAL_FILES = {"usr/local/" + path for path in COMMON_FILES} | {
    "usr/local/share/zsh/site-functions/_tiltvane", "etc/fish/completions/tiltvane.fish"}
PACKAGE_FILES = COMMON_FILES | {"share/zsh/vendor-completions/_tiltvane",
                                "share/fish/vendor_completions.d/tiltvane.fish"}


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


def install(build_dir, destdir, *args):
    result = run(["cmake", "--install", build_dir, *args], env={**os.environ, "DESTDIR": str(destdir)})
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture(scope="module")
def installed_root(build_dir, tmp_path_factory):
    """The build installed under /usr/local into a fresh DESTDIR, which it yields."""
    destdir = tmp_path_factory.mktemp("destdir")
    install(build_dir, destdir, "--prefix", "/usr/local")
    yield str(destdir)
    removed = uninstall(build_dir, destdir)  # which also leaves no record in the build behind
    assert removed.returncode == 0, removed.stdout + removed.stderr


@pytest.fixture(scope="module")
def installed(installed_root):
    """The /usr/local of the install into a DESTDIR."""
    return os.path.join(installed_root, "usr/local")


def test_install_puts_exactly_the_expected_files(installed_root, installed):
    assert files_below(installed_root) == LOCAL_FILES
    assert os.access(os.path.join(installed, "bin/tiltvane"), os.X_OK)
    with open(os.path.join(installed, "lib/systemd/user/tiltvane.service")) as unit:
        assert unit_settings(unit.read())["ExecStart"] == "/usr/local/bin/tiltvane --daemon"


@pytest.mark.parametrize("shell", sorted(SHELL_SCRIPTS))
def test_installed_completion_script_is_what_the_installed_binary_prints(installed_root, installed, shell):
    printed = run([os.path.join(installed, "bin/tiltvane"), "completion", shell])
    assert printed.returncode == 0, printed.stderr
    assert printed.stdout.strip(), f"tiltvane completion {shell} printed nothing"
    with open(os.path.join(installed_root, SHELL_SCRIPTS[shell])) as script:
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
    assert debs == [f"tiltvane_{VERSION}_{architecture()}.deb"]
    return os.path.join(out, debs[0])


def architecture():
    return run(["dpkg", "--print-architecture"]).stdout.strip()


def test_package_holds_the_installed_files_and_depends_on_what_it_runs(package):
    contents = run(["dpkg-deb", "--contents", package])
    assert contents.returncode == 0, contents.stderr
    files = {line.split()[-1] for line in contents.stdout.splitlines() if not line.startswith("d")}
    assert files == {"./usr/" + path for path in PACKAGE_FILES}

    fields = {field: run(["dpkg-deb", "--field", package, field]).stdout.strip()
              for field in ("Package", "Version", "Depends", "Maintainer", "Description")}
    assert fields["Package"] == "tiltvane" and fields["Version"] == VERSION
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
    assert status.stdout == f"install ok installed {VERSION}"
    version = run([str(tmp_path / "usr/bin/tiltvane"), "version", "--short"])
    assert version.stdout == f"v{VERSION}\n"
    with open(tmp_path / "usr/lib/systemd/user/tiltvane.service") as unit:
        assert unit_settings(unit.read())["ExecStart"] == "/usr/bin/tiltvane --daemon"


# ---------------------------------------------------------------- a source install in use

BASH_LOGIN = r"""
loader=$(complete -p -D 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$loader" ] || { echo "bash-completion is not loaded" >&2; exit 3; }
"$loader" tiltvane "" tiltvane
COMP_LINE="tiltvane -d "; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(tiltvane -d ""); COMP_CWORD=2
COMPREPLY=()
"$(complete -p tiltvane | sed -n 's/.*-F \([^ ]*\) .*/\1/p')" tiltvane "" -d
printf '%s\n' "${COMPREPLY[@]}"
"""
ZSH_LOGIN = r"""
autoload -Uz compinit && compinit -u -D
autoload +X $_comps[tiltvane] && print -r -- $_comps[tiltvane] $functions_source[$_comps[tiltvane]]
"""
# what each login shell, with nothing in the user's own start-up files, finds for tiltvane;
# zsh's completion starts with compinit, which on Debian the user's ~/.zshrc runs (the global
# zshrc runs it only on Ubuntu), so the command runs it first
LOGIN_SHELLS = {
    "bash": (["bash", "-l", "-i", "-c", BASH_LOGIN], "screen\n"),
    "zsh": (["zsh", "-l", "-c", ZSH_LOGIN],
            "_tiltvane /usr/local/share/zsh/site-functions/_tiltvane\n"),
    "fish": (["fish", "-l", "-c", 'complete -C "tiltvane -d "'], "screen\n"),
}


@pytest.mark.parametrize("shell", sorted(LOGIN_SHELLS))
def test_a_login_shell_without_xdg_data_dirs_completes_from_the_source_install(
        installed_root, installed, shell, xvfb, tmp_path):
    """The install seen at its real place (/usr/local and /etc/fish bound over the host's in a
    private mount namespace), by a shell started as a console or ssh login starts it."""
    need(shell)
    fish_etc = tmp_path / "etc-fish"
    if os.path.isdir("/etc/fish"):
        shutil.copytree("/etc/fish", fish_etc, symlinks=True)
    if os.path.isdir(os.path.join(installed_root, "etc/fish")):
        shutil.copytree(os.path.join(installed_root, "etc/fish"), fish_etc, dirs_exist_ok=True)
    mounts = f"mount --bind {shlex.quote(installed)} /usr/local"
    if os.path.isdir("/etc/fish"):
        mounts += f" && mount --bind {shlex.quote(str(fish_etc))} /etc/fish"
    home = tmp_path / "home"
    home.mkdir()
    (home / "lfile").touch()  # a file name that completion must not offer
    env = {"HOME": str(home), "PATH": "/usr/local/bin:/usr/bin:/bin", "DISPLAY": xvfb,
           "TERM": "dumb", "LC_ALL": "C.UTF-8", "TZ": "UTC"}
    argv, expected = LOGIN_SHELLS[shell]
    result = subprocess.run(namespace_prefix() + ["/bin/sh", "-c", mounts + ' && exec "$@"', "sh",
                                                  *argv],
                            env=env, cwd=home, capture_output=True, text=True, timeout=60,
                            stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stdout) == (0, expected), result.stderr


def tree_of(root):
    """Every file and directory below root, directories ending in /."""
    found = set()
    for directory, dirs, names in os.walk(root):
        relative = os.path.relpath(directory, root)
        found.update(os.path.normpath(os.path.join(relative, name)) + "/" for name in dirs)
        found.update(os.path.normpath(os.path.join(relative, name)) for name in names)
    return found


def make(*args, env=None):
    return run(["make", "-C", SOURCE_DIR, "--no-print-directory", *args],
               env=env if env is not None else dict(os.environ))


def uninstall(build_dir, destdir, *args):
    return make("uninstall", f"BUILD={build_dir}", *args, env={**os.environ, "DESTDIR": str(destdir)})


def test_uninstall_removes_exactly_what_the_install_put_there(build_dir, tmp_path):
    destdir = tmp_path / "root"
    # what was there before: others' files beside ours, and directories that were already there
    foreign = ["usr/local/bin/other", "usr/local/share/doc/other/README",
               "etc/fish/completions/other.fish", "usr/local/share/zsh/site-functions/"]
    for path in foreign:
        (destdir / path).parent.mkdir(parents=True, exist_ok=True)
        if path.endswith("/"):
            (destdir / path).mkdir()
        else:
            (destdir / path).write_text("not ours\n")
    before = tree_of(destdir)

    install(build_dir, destdir)
    install(build_dir, destdir)  # twice, as after an update
    assert files_below(destdir) >= LOCAL_FILES
    result = uninstall(build_dir, destdir)
    assert result.returncode == 0, result.stdout + result.stderr
    assert tree_of(destdir) == before

    again = uninstall(build_dir, destdir)
    assert again.returncode != 0
    assert "no install from" in again.stderr and "is on record" in again.stderr, again.stderr
    assert tree_of(destdir) == before


def test_uninstall_keeps_a_directory_of_ours_that_holds_another_file(build_dir, tmp_path):
    install(build_dir, tmp_path)
    (tmp_path / "usr/local/share/doc/tiltvane/notes").write_text("the user's\n")
    result = uninstall(build_dir, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(tmp_path) == {"usr/local/share/doc/tiltvane/notes"}


@pytest.fixture(scope="module")
def scratch_build(tmp_path_factory):
    """A build of its own for the Makefile's targets, which configure the build they are given;
    left configured for /usr, as an earlier packager's install could have left it."""
    build = tmp_path_factory.mktemp("scratch") / "build"
    result = run(["cmake", "-S", SOURCE_DIR, "-B", str(build), "-DTILTVANE_TESTS=OFF",
                  "-DCMAKE_INSTALL_PREFIX=/usr"])
    assert result.returncode == 0, result.stdout + result.stderr
    return str(build)


def test_each_install_goes_where_its_command_says_whatever_ran_before(scratch_build, tmp_path):
    stage, local = tmp_path / "stage", tmp_path / "local"
    packaged = make("install", f"BUILD={scratch_build}", "JOBS=4", "PREFIX=/usr", f"DESTDIR={stage}")
    assert packaged.returncode == 0, packaged.stdout + packaged.stderr
    assert files_below(stage) == {"usr/" + path for path in PACKAGE_FILES}

    install(scratch_build, local)  # the README's `sudo cmake --install build`
    assert files_below(local) == LOCAL_FILES
    with open(local / "usr/local/lib/systemd/user/tiltvane.service") as unit:
        assert unit_settings(unit.read())["ExecStart"] == "/usr/local/bin/tiltvane --daemon"

    # the uninstall of the one leaves the other alone, in either order
    result = uninstall(scratch_build, local)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (files_below(local), files_below(stage)) == (set(), {"usr/" + p for p in PACKAGE_FILES})
    result = uninstall(scratch_build, stage, "PREFIX=/usr")
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(stage) == set()


# ---------------------------------------------------------------- a reproducible package

COMMIT_TIME = 1798000000  # the commit of the copies below, 2026-12-23 13:46:40 UTC


def copy_of_the_source(target, mtime):
    """The source tree (the work tree as it is, without builds) at `target`, all its files
    dated `mtime`, committed at COMMIT_TIME into a repository of its own."""
    ignore = shutil.ignore_patterns(".git", "build*", "__pycache__", ".pytest_cache")
    shutil.copytree(SOURCE_DIR, target, ignore=ignore, symlinks=True)
    for directory, _, names in os.walk(target):
        for name in names:
            os.utime(os.path.join(directory, name), (mtime, mtime), follow_symlinks=False)
    stamp = f"@{COMMIT_TIME} +0000"
    env = {**os.environ, "GIT_AUTHOR_DATE": stamp, "GIT_COMMITTER_DATE": stamp,
           "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org",
           "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.org"}
    for args in (["init", "-q"], ["add", "-A"],
                 ["-c", "commit.gpgsign=false", "commit", "-q", "-m", "one commit"]):
        result = run(["git", "-C", str(target), *args], env=env)
        assert result.returncode == 0, result.stderr


def make_package(source, build, tz, epoch=None):
    """`make package` in `source` (a build without the test suite, in `build`) under the time
    zone `tz`; SOURCE_DATE_EPOCH is unset unless given. Returns the package's path."""
    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    env["TZ"] = tz
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    configured = run(["cmake", "-S", str(source), "-B", str(build), "-DTILTVANE_TESTS=OFF"], env=env)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    built = run(["make", "-C", str(source), "--no-print-directory", "package",
                 f"BUILD={build}", "JOBS=4"], env=env)
    assert built.returncode == 0, built.stdout + built.stderr
    return os.path.join(build, f"tiltvane_{VERSION}_{architecture()}.deb")


def times_in(package):
    """The modification times of the package's members and of every entry of its archives."""
    with open(package, "rb") as deb:
        data = deb.read()
    assert data.startswith(b"!<arch>\n")
    times, members, offset = set(), {}, 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
        times.add(int(header[16:28]))
        members[name] = data[offset + 60:offset + 60 + size]
        offset += 60 + size + size % 2
    for name in ("control.tar.gz", "data.tar.gz"):
        assert name in members, sorted(members)
        with tarfile.open(fileobj=io.BytesIO(members[name])) as archive:
            times.update(entry.mtime for entry in archive)
    return times


def changelog_time(source):
    with open(os.path.join(source, "data", "changelog")) as changelog:
        trailer = next(line for line in changelog if line.startswith(" -- "))
    return int(email.utils.parsedate_to_datetime(trailer.split(">  ", 1)[1]).timestamp())


def test_one_commit_gives_the_same_package_byte_for_byte(tmp_path):
    need("git")
    need("dpkg-shlibdeps")
    first_source, second_source = tmp_path / "a" / "tiltvane", tmp_path / "elsewhere" / "b" / "src"
    copy_of_the_source(first_source, COMMIT_TIME + 3600)
    copy_of_the_source(second_source, COMMIT_TIME + 86400 * 3)
    first = make_package(first_source, tmp_path / "a" / "build", "UTC")
    second = make_package(second_source, tmp_path / "elsewhere" / "build-2", "Asia/Kathmandu")
    with open(first, "rb") as one, open(second, "rb") as other:
        assert one.read() == other.read(), f"{first} and {second} differ"
    assert times_in(first) == {COMMIT_TIME}

    # a SOURCE_DATE_EPOCH given wins; a source tree without git takes the changelog's date
    given = make_package(second_source, tmp_path / "elsewhere" / "build-2", "UTC", epoch=1234567890)
    assert times_in(given) == {1234567890}
    shutil.rmtree(second_source / ".git")
    untracked = make_package(second_source, tmp_path / "elsewhere" / "build-2", "America/St_Johns")
    assert times_in(untracked) == {changelog_time(second_source)}
