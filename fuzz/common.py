"""What the fuzz targets share: running one under atheris, and the checks their inputs feed."""

from __future__ import annotations

import os
import sys
from collections.abc import Callable

# The shared builders of host objects (tools/host_objects.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))

import atheris

# The pattern errors' two shapes: a parse error reports where it stopped.
PATTERN_ERROR_PREFIXES = ("Parsing error at position ", "Error compiling regex: ")


def check(ok: bool, what: str) -> None:
    if not ok:
        raise AssertionError(what)


def check_pattern_error(message: str) -> None:
    check(message.startswith(PATTERN_ERROR_PREFIXES), f"pattern error shape: {message!r}")
    if message.startswith(PATTERN_ERROR_PREFIXES[0]):
        position, _, rest = message[len(PATTERN_ERROR_PREFIXES[0]) :].partition(": ")
        # The offset counts the four bytes of the case-insensitive prefix.
        check(position.isdigit() and int(position) >= 4 and rest != "", f"position: {message!r}")


def fuzz(test_one_input: Callable[[bytes], None], *options: str) -> None:
    """Runs the target; `options` are libFuzzer's, before those of the command line, which win."""
    atheris.Setup([sys.argv[0], *options, *sys.argv[1:]], test_one_input)
    atheris.Fuzz()
