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
