"""The shape of the source tree: folders on floors (main > cmd > cli, sys > base), no include
upward or in a loop, Xlib only inside .cpp files, and every cli source with its header."""
import os
import re

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
BELOW = {"main": {"cmd", "cli", "sys", "base"}, "cmd": {"cli", "sys", "base"},
         "cli": {"base"}, "sys": {"base"}, "base": set()}
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def sources():
    for folder, _, files in os.walk(SRC):
        for name in files:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, SRC), open(path, encoding="utf-8").read()


def floor(path):
    return path.split("/")[0] if "/" in path else "main"


def test_includes_go_down_or_stay_in_the_folder_without_a_loop():
    graph = {}
    for path, text in sources():
        stem = os.path.splitext(path)[0]
        for included in INCLUDE.findall(text):
            target = floor(included)
            assert target == floor(path) or target in BELOW[floor(path)], \
                f"{path} includes {included}, a floor above it"
            if target == floor(path) and os.path.splitext(included)[0] != stem:
                graph.setdefault(stem, set()).add(os.path.splitext(included)[0])

    def visit(node, trail):
        assert node not in trail, "include loop: " + " -> ".join(trail + [node])
        for following in graph.get(node, ()):
            visit(following, trail + [node])
    for node in graph:
        visit(node, [])


def test_xlib_stays_inside_cpp_files_and_every_cli_source_has_its_header():
    names = {path for path, _ in sources()}
    for path, text in sources():
        if path.endswith(".hpp"):
            assert "<X11/" not in text, f"{path} includes Xlib"
        if path.startswith("cli/") and path.endswith(".cpp"):
            assert path[:-4] + ".hpp" in names, f"{path} has no header"
