"""The thread stress of stress/threads.py, run briefly: Python threads sharing a book and its
handles (writes, every Sheet search, listings, exports, deletions, copies) finish in time, raise
nothing, and leave exactly what was written. PLEXA_STRESS_SECONDS sets the length (default 5)."""

from __future__ import annotations

import os
import subprocess
import sys

from conftest import ROOT, THREAD_SANITIZED


def run_stress(script: str, *args: str) -> str:
    seconds = os.environ.get("PLEXA_STRESS_SECONDS", "5")
    result = subprocess.run(
        [sys.executable, os.path.join(ROOT, "stress", script), "--seconds", seconds, *args],
        capture_output=True,
        text=True,
        timeout=float(seconds) + 240,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_threads_share_a_book() -> None:
    # Under ThreadSanitizer the sheets stay below the pool's grain, so every scan runs on its
    # calling thread: the pool's hand-off inside oneTBB is invisible to the sanitizer.
    args = ("--rows", "300") if THREAD_SANITIZED else ()
    print(run_stress("threads.py", *args))
