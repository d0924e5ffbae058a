"""The version report, long and short."""
import pytest

from project import VERSION
from runs import base_env, run

LONG = f"Version:\ntiltvane v{VERSION}\n".encode()
SHORT = f"v{VERSION}\n".encode()


@pytest.mark.parametrize("args, expected", [
    (["version"], LONG),
    (["version", "-s"], SHORT),
    (["version", "--short"], SHORT),
    (["version", "--short=false"], LONG),
    (["version", "-d", "LVDS", "extra"], LONG),
])
def test_version(tiltvane, workdir, args, expected):
    result = run(tiltvane, args, base_env(path=workdir))
    assert (result.out, result.err, result.rc) == (expected, b"", 0)
