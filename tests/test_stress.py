"""The runs of stress/, made short: Python threads sharing a book and its handles (writes, every
Sheet search, listings, exports, deletions, copies) and read-only data (the searches of read-only
sheets and the search functions over a shared list, finders made from shared host sheets) finish
in time, raise nothing, find exactly what the data holds and leave exactly what was written
(PLEXA_STRESS_SECONDS sets the length, default 5); and every workload of the leak check, error
paths included, leaves Python's heap and the C heap as they were."""

from __future__ import annotations

import os
import subprocess
import sys

from conftest import ROOT, SANITIZED, THREAD_SANITIZED

STRESS_SECONDS = float(os.environ.get("PLEXA_STRESS_SECONDS", "5"))


def run_script(script: str, *args: str, timeout: float = 240, **env: str) -> str:
    result = subprocess.run(
        [sys.executable, os.path.join(ROOT, "stress", script), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, **env},
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_threads_share_a_book() -> None:
    # Under ThreadSanitizer (which runs the pool's work on the calling thread), smaller sheets:
    # everything runs many times slower there.
    args = ("--rows", "300") if THREAD_SANITIZED else ()
    seconds = str(STRESS_SECONDS)
    print(run_script("threads.py", "--seconds", seconds, *args, timeout=STRESS_SECONDS + 240))


def test_workloads_do_not_leak() -> None:
    # Python's own allocator, also under the sanitizers: with PYTHONMALLOC=malloc the C heap
    # counts Python's objects too, and the parser of to_dict leaves a few bytes an iteration
    # there until its caches settle. Under the sanitizers the run is about running every
    # workload checked, not about counting: the plain run counts over the full length.
    iterations = ("1000", "1000") if SANITIZED else ("4000", "1000")
    print(
        run_script(
            "leaks.py", "--iterations", iterations[0], "--warmup", iterations[1], PYTHONMALLOC=""
        )
    )
