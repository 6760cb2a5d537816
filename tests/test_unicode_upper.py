"""The C++ core against the running interpreter: its full upper-case mapping is str.upper's, code
point for code point.

The core's table is generated on the oldest supported Python; running this file on a newer one
checks that that table still agrees with the newer Unicode data.
"""

from __future__ import annotations

import subprocess
import sys
import unicodedata

import pytest

from conftest import run_core_tests


@pytest.fixture(scope="session")
def upper_dump() -> subprocess.CompletedProcess[str]:
    """The core test program's dump of its upper-case mapping."""
    return run_core_tests("upper")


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


def test_upper_dump_matches_str_upper(upper_dump: subprocess.CompletedProcess[str]) -> None:
    run = upper_dump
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
