"""The C++ core against the running interpreter: its test program passes, and its full upper-case
mapping is str.upper's, code point for code point.

The core's table is generated on the oldest supported Python; running this file on a newer one
checks that that table still agrees with the newer Unicode data.
"""

from __future__ import annotations

import os
import subprocess
import sys
import unicodedata
from dataclasses import dataclass

import pytest


@dataclass(frozen=True)
class CoreRuns:
    tests: subprocess.CompletedProcess[str]
    upper: subprocess.CompletedProcess[str]


@pytest.fixture(scope="session")
def core_runs() -> CoreRuns:
    """The core test program, run once for its tests and once for its upper-case dump."""
    binary = os.environ.get("PLEXA_CORE_TESTS")
    if not binary:
        pytest.fail(
            "PLEXA_CORE_TESTS is not set: build the C++ core tests (cmake -DPLEXA_NATIVE_TESTS=ON)"
            " and point it at the plexa_core_tests binary, as scripts/test.sh does",
            pytrace=False,
        )
    if not os.access(binary, os.X_OK):
        pytest.fail(f"PLEXA_CORE_TESTS={binary!r} is not an executable file", pytrace=False)

    def run(*args: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run(
            [binary, *args], capture_output=True, text=True, encoding="ascii", timeout=300
        )

    return CoreRuns(tests=run(), upper=run("upper"))


def python_upper_changes() -> dict[int, str]:
    """Every code point that str.upper changes, with its upper-case form."""
    changes = {}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue  # not encodable in UTF-8, so the dump leaves them out
        c = chr(cp)
        up = c.upper()
        if up != c:
            changes[cp] = up
    return changes


def test_core_tests_pass(core_runs: CoreRuns) -> None:
    run = core_runs.tests
    assert run.returncode == 0, f"plexa_core_tests failed:\n{run.stdout}{run.stderr}"


def test_upper_dump_matches_str_upper(core_runs: CoreRuns) -> None:
    run = core_runs.upper
    assert run.returncode == 0, run.stderr

    dumped: dict[int, str] = {}
    for line in run.stdout.splitlines():
        cp_hex, utf8_hex = line.split(" ")
        cp = int(cp_hex, 16)
        assert cp not in dumped, f"U+{cp:04X} dumped twice"
        dumped[cp] = bytes.fromhex(utf8_hex).decode("utf-8")

    expected = python_upper_changes()
    where = f"Python {sys.version.split()[0]}, Unicode {unicodedata.unidata_version}"

    def show(cps: list[int], table: dict[int, str]) -> str:
        return ", ".join(
            f"U+{cp:04X}->{' '.join(f'U+{ord(c):04X}' for c in table[cp])}" for cp in cps[:20]
        )

    missing = sorted(expected.keys() - dumped.keys())
    assert not missing, f"str.upper changes these, the core does not ({where}): " + show(
        missing, expected
    )
    extra = sorted(dumped.keys() - expected.keys())
    assert not extra, f"the core changes these, str.upper does not ({where}): " + show(
        extra, dumped
    )
    differ = sorted(cp for cp in expected if expected[cp] != dumped[cp])
    assert not differ, (
        f"the core's upper case differs ({where}); core: {show(differ, dumped)}; "
        f"str.upper: {show(differ, expected)}"
    )
