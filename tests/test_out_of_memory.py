"""Exhausted memory: every call that runs out of memory raises MemoryError and leaves the records
as they were. Each case runs in a child process whose address space is capped just above what it
already uses, so the next large allocation fails."""

from __future__ import annotations

import textwrap

import pytest

from conftest import SANITIZED, run_python

pytestmark = pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime needs the address space")

# Caps the address space at what is mapped now plus `margin` bytes; `uncap()` lifts it again.
PRELUDE = """
import json, os, resource
import plexa

def cap(margin):
    pages = int(open("/proc/self/statm").read().split()[0])
    resource.setrlimit(resource.RLIMIT_AS, (pages * os.sysconf("SC_PAGE_SIZE") + margin,
                                            resource.RLIM_INFINITY))

def uncap():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


def run(body: str) -> None:
    result = run_python(PRELUDE + textwrap.dedent(body))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok", result.stdout


def test_a_cell_that_cannot_be_indexed_leaves_the_store_as_it_was() -> None:
    # Filled out of order, so every insert goes through the index; 183,000 cells sit just below
    # the index's growth to 2 MiB, the first large allocation the next inserts need.
    run(
        """
        book = plexa.Book()
        sheet = book.add_sheet("s")
        n = 183_000
        for row in range(n, 0, -1):
            sheet.cell(row, 1, "a")
        rows = list(range(1, 5001))
        texts = [f"v{r}" for r in rows]
        made = []
        cap(1 << 20)
        try:
            for row, text in zip(rows, texts):
                sheet.cell(row, 2, text)
                made.append(row)
        except MemoryError:
            failed = True
        else:
            failed = False
        uncap()
        assert failed
        cells = sheet.cells
        assert len(cells) == n + len(made)
        assert [(c.row, c.column) for c in cells if c.column == 2] == [(r, 2) for r in made]
        assert all(c.value == f"v{c.row}" for c in cells if c.column == 2)
        missing = len(made) + 1
        assert sheet.get_value_cell(missing, 2) == ""
        assert sheet.cell(missing, 2, "again").value == "again"
        assert len(json.loads(book.to_json())["sheets"][0]["cells"]) == n + len(made) + 1
        print("ok")
        """
    )


def test_a_setter_that_runs_out_of_memory_raises_memory_error() -> None:
    # The text is copied while the argument is converted, before the record is touched.
    run(
        """
        book = plexa.Book()
        sheet = book.add_sheet("before")
        sheet.add_comment(1, 1, "text", "author")
        comment = sheet.comments[0]
        big = "x" * (64 << 20)
        cap(1 << 20)
        errors = []
        for target, name in ((comment, "text"), (comment, "author"), (sheet, "name")):
            try:
                setattr(target, name, big)
            except MemoryError:
                errors.append(name)
        uncap()
        assert errors == ["text", "author", "name"], errors
        assert (comment.text, comment.author, sheet.name) == ("text", "author", "before")
        print("ok")
        """
    )


# Searches that run on the worker pool, each with the answer it gives once memory is back. The
# sheet holds 100,000 cells: enough for every search to hand pieces to the pool.
POOL_SEARCHES = """
from plexa import readable

book = plexa.Book()
sheet = book.add_sheet("s")
for r in range(1, 10_001):
    for c in range(1, 11):
        sheet.cell(r, c, f"w{r}-{c}" if c != 5 else ("begin" if r == 3 else "end" if r == 9 else "x"))
hosts = [{"row": r, "column": c, "value": f"w{r}-{c}", "formula": None, "data_type": "s",
          "style_id": None} for r in range(1, 10_001) for c in range(1, 11)]
(readable_sheet,) = readable.Finder([{"name": "s", "sheet_state": "visible", "merge_cells": [],
                                      "cells": hosts}]).sheets
rows = list(range(1, 10_001, 3))

def coords(cells):
    return [(c.row, c.column) for c in cells]

SEARCHES = {
    "Sheet.find_cells_by_regex": lambda: coords(sheet.find_cells_by_regex("w")),
    "Sheet.find_cells_range_rows": lambda: coords(sheet.find_cells_range_rows(2, 9_000)),
    "Sheet.get_cells_by_range": lambda: coords(sheet.get_cells_by_range(2, 9_000, 1, 9)),
    "Sheet.find_cells_between_regex": lambda: coords(sheet.find_cells_between_regex("^begin$", "^end$")),
    "ReadableSheet.find_cells_by_regex": lambda: coords(readable_sheet.find_cells_by_regex("w")),
    "ReadableSheet.find_cells_between_regex":
        lambda: coords(readable_sheet.find_cells_between_regex("w3-1$", "w9-1$")),
    "ReadableSheet.find_cells_range_rows": lambda: coords(readable_sheet.find_cells_range_rows(2, 9_000)),
    "ReadableSheet.find_values_by_col_rows": lambda: readable_sheet.find_values_by_col_rows(3, rows),
    "readable.find_cells_by_regex": lambda: coords(readable.find_cells_by_regex("w", hosts)),
    "readable.find_cell_by_str": lambda: coords([readable.find_cell_by_str("w9999-9", hosts)]),
}
"""


@pytest.mark.parametrize("first_use", [False, True], ids=["pool-running", "pool-starting"])
def test_a_search_on_the_pool_that_runs_out_of_memory_raises_memory_error(first_use: bool) -> None:
    # The cap is raised step by step, so that some step fails inside the pool's pieces, some while
    # the results are joined and (pool-starting) some while the pool starts its threads. Every
    # failure must be a MemoryError that leaves everything usable; no step may hang or crash.
    run(
        POOL_SEARCHES
        + f"""
first_use = {first_use}
want = {{name: search() for name, search in SEARCHES.items()}} if not first_use else None
failed = set()
for name, search in SEARCHES.items():
    for margin in [0, 1 << 12, 1 << 16, 1 << 18, 1 << 20, 1 << 22, 1 << 24, 1 << 26]:
        cap(margin)
        try:
            got = search()
        except MemoryError:
            failed.add(name)
            got = None
        finally:
            uncap()
        again = search()
        if want is None:
            want = {{n: s() for n, s in SEARCHES.items()}}
        assert again == want[name], name
        assert got is None or got == want[name], name
# The searches with long results cannot have run under the smallest caps.
assert {{"Sheet.find_cells_by_regex", "ReadableSheet.find_cells_by_regex",
         "readable.find_cells_by_regex"}} <= failed, failed
print("ok")
"""
    )
