from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from datetime import datetime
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


def featured_book() -> Book:
    """A book using every field: the JSON and pickling tests start from it."""
    b = Book()
    s = b.add_sheet("Totals ✓")
    s.cell(1, 1, "text").style = "bold"
    s.cell(1, 2, "42")
    s.cell(1, 3).set_value_number(-0.0)
    s.cell(1, 4).set_value_number(1e16)
    s.cell(1, 5).set_value_number(float("nan"))
    s.cell(2, 1).set_value_bool(False)
    s.cell(2, 2).set_value_datetime(datetime(2024, 3, 1, 9, 30, 0, 250000))
    s.cell(2, 3).set_value_datetime(datetime(1, 1, 1))
    s.cell(2, 4).set_value_text("0012345")
    f = s.cell(3, 1, "5")
    f.formula = "=A1+1"
    f.hidden_value = ""
    s.cell(3, 2, "7")
    s.cell(3, 2)  # data type "s" over an Integer
    s.cell(0, 0, 'quote " tab \t \x01 é')
    s.cell(2**32 - 1, 65535)
    s.add_merge_cells(1, 2, 1, 3)
    s.add_merge_cells(5, 2, 4, 1)
    s.set_height_row(2, 31.5)
    s.set_hidden_row(7, True)
    s.set_width_column(3, float("inf"))
    s.set_hidden_column(65535, True)
    s.add_comment(3, 2, "check", "ann")
    s.add_comment(3, 2, "again", "")
    b.add_sheet("hidden one", "hidden")
    b.copy_sheet(s)
    return b
