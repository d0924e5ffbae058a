"""The golden help texts of the unit tests, and the usage part of one."""
import os

import pytest

HELP_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "unit", "data", "help")


def golden(name):
    """A golden help text of the unit tests (tests/unit/data/help/<name>.txt)."""
    path = os.path.join(HELP_DIR, name + ".txt")
    if not os.path.exists(path):
        pytest.fail(f"golden help text {os.path.normpath(path)} is missing")
    with open(path, "rb") as text:
        return text.read()


def usage_of(help_text):
    """The usage part of a help text: everything from its "Usage:" line on."""
    if help_text.startswith(b"Usage:\n"):
        return help_text
    at = help_text.find(b"\nUsage:\n")
    assert at >= 0, f"no Usage: line in {help_text!r}"
    return help_text[at + 1:]
