"""The version report, long and short."""
import pytest

from conftest import base_env, run


@pytest.mark.parametrize("args, expected", [
    (["version"], b"Version:\ntiltvane v0.0.3\n"),
    (["version", "-s"], b"v0.0.3\n"),
    (["version", "--short"], b"v0.0.3\n"),
    (["version", "--short=false"], b"Version:\ntiltvane v0.0.3\n"),
    (["version", "-d", "LVDS", "extra"], b"Version:\ntiltvane v0.0.3\n"),
])
def test_version(tiltvane, workdir, args, expected):
    result = run(tiltvane, args, base_env(path=workdir))
    assert (result.out, result.err, result.rc) == (expected, b"", 0)
