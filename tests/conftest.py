from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from typing import Any

import pytest

from plexa import Book, Sheet

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from host_objects import host_cell, host_sheet  # noqa: E402,F401 - the tests import them from here

# The sanitizer builds run with their runtime preloaded; address-space limits do not apply there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
THREAD_SANITIZED = "libtsan" in os.environ.get("LD_PRELOAD", "")


def run_python(code: str, timeout: float = 120) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a fresh interpreter of this environment, so that module-table surgery,
    subinterpreters, memory limits and crashes stay out of this process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)},
    )


def run_core_tests(*args: str) -> subprocess.CompletedProcess[str]:
    """Runs the C++ core test program that scripts/test.sh builds (PLEXA_CORE_TESTS names it)."""
    binary = os.environ.get("PLEXA_CORE_TESTS")
    if not binary:
        pytest.fail(
            "PLEXA_CORE_TESTS is not set: build the C++ core tests (cmake -DPLEXA_NATIVE_TESTS=ON)"
            " and point it at the plexa_core_tests binary, as scripts/test.sh does",
            pytrace=False,
        )
    if not os.access(binary, os.X_OK):
        pytest.fail(f"PLEXA_CORE_TESTS={binary!r} is not an executable file", pytrace=False)
    return subprocess.run(
        [binary, *args], capture_output=True, text=True, encoding="ascii", timeout=300
    )


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--run-slow", action="store_true", help="also run the tests marked slow")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if config.getoption("--run-slow"):
        return
    skip = pytest.mark.skip(reason="slow: run with --run-slow")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


@pytest.fixture
def book() -> Book:
    return Book()


@pytest.fixture
def sheet(book: Book) -> Sheet:
    return book.add_sheet("S")


# ---- host sheets and cells for the read-only layer --------------------------------------------


class LikeRow:
    """A dict key that hashes like "row"; once armed, comparing it with anything raises
    ZeroDivisionError. A look-up of "row" in a dict holding it may compare it."""

    armed = False

    def __hash__(self) -> int:
        return hash("row")

    def __eq__(self, other: object) -> bool:
        if self.armed:
            raise ZeroDivisionError("compared")
        return False
