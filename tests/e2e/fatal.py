"""The fatal line: a local time stamp, the error text, a newline, at the end of stderr."""
import datetime
import re

FATAL_PREFIX = rb"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) "
STAMP_LENGTH = len("2000/01/01 00:00:00 ")


def only_a_fatal_line(data):
    """Whether data is one fatal line, whatever its text, and nothing else."""
    return re.fullmatch(FATAL_PREFIX + rb"[^\n]+\n", data) is not None


def fatal_text(line):
    """The error text of a fatal line (bytes, stamp and newline included), decoded."""
    return line[STAMP_LENGTH:-1].decode(errors="replace")


def fatal_pattern(text):
    text = text.encode() if isinstance(text, str) else text
    return re.compile(FATAL_PREFIX + re.escape(text) + rb"\n")


def assert_fatal(data, text, utc_offset=datetime.timedelta(0), at_end=True):
    """data ends with (or, with at_end False, is) the fatal line for `text`, stamped with the local
    time of about now; returns what stood before it."""
    pattern = fatal_pattern(text)
    match = None
    for candidate in pattern.finditer(data):
        match = candidate
    assert match is not None and match.end() == len(data), \
        f"no fatal line {text!r} at the end of {data!r}"
    if not at_end:
        assert match.start() == 0, f"more than the fatal line in {data!r}"
    stamp = datetime.datetime(*(int(g) for g in match.groups()))
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + utc_offset
    assert abs((now - stamp).total_seconds()) < 30, f"fatal line stamped {stamp}, now is {now}"
    return data[:match.start()]
