"""The C++ core's own test program (tests/native/) passes."""

from __future__ import annotations

from conftest import run_core_tests


def test_core_tests_pass() -> None:
    run = run_core_tests()
    assert run.returncode == 0, f"plexa_core_tests failed:\n{run.stdout}{run.stderr}"
