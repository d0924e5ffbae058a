"""Waiting for an event: polls with a deadline that only a program that is wrong reaches."""
import time

import pytest

# how long a wait for an event may take before the test fails: far beyond what a loaded machine
# or the sanitizer build needs, so that only a program that is wrong reaches it
DEADLINE = 60


def wait_for(predicate, what, deadline=DEADLINE, seen=None):
    """Polls predicate until it gives a true value, and returns that value; after `deadline`
    seconds fails, naming what it waited for and what seen() shows (by default the last value)."""
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            shown = seen() if seen is not None else value
            pytest.fail(f"waited {deadline} s for {what}; saw {shown!r}")
        time.sleep(0.01)
