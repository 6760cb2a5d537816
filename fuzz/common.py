"""What the fuzz targets share: running one under atheris, and the checks their inputs feed."""

from __future__ import annotations

import sys
from collections.abc import Callable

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


def fuzz(test_one_input: Callable[[bytes], None]) -> None:
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
