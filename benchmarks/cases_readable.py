"""The read-only layer: host cells as dicts with the six keys of the export, read by plexa and by
Python loops that do no more than read them."""

from __future__ import annotations

import re
import threading
import time
from collections.abc import Callable
from typing import Any

from host_objects import host_cell, host_sheet
from run import (
    Context,
    Row,
    SEARCH_PATTERN,
    best_of,
    case,
    count,
    grid,
    search_timing,
    seconds,
)

# ---------------------------------------------------------------------------------------------
# The read-only layer: host cells as dicts with the six keys of the export, read by plexa and by
# Python loops that do no more than read them.

FINDER_CELLS = 100_000  # the Finder target is set for host sheets of this many cells in all
SHEET_CELLS = 1000  # cells per host sheet


def host_cells(texts: list[list[str]], numbers: bool) -> list[dict[str, Any]]:
    """Host cells row by row; with `numbers`, every other column holds an int instead of text."""
    cells = []
    for r, row in enumerate(texts, 1):
        for c, text in enumerate(row, 1):
            number = numbers and c % 2 == 0
            cells.append(host_cell(r, c, r * c if number else text, data_type="n" if number else "s"))
    return cells


def host_sheets(cells: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [
        host_sheet(f"S{i // SHEET_CELLS}", cells[i : i + SHEET_CELLS], merge=[])
        for i in range(0, len(cells), SHEET_CELLS)
    ]


def text_cells(ctx: Context) -> list[dict[str, Any]]:
    """The full grid as host cells holding its texts."""
    cells: list[dict[str, Any]] = ctx._get("text_cells", lambda: host_cells(ctx.texts, False))
    return cells


def readable_sheet(ctx: Context) -> Any:
    """A ReadableSheet of the full grid, read from the host cells."""
    from plexa.readable import Finder

    def make() -> Any:
        cells = text_cells(ctx)
        (sheet,) = Finder(
            [{"name": "S", "sheet_state": "", "merge_cells": [], "cells": cells}]
        ).sheets
        return sheet

    return ctx._get("readable", make)


@case("finder")
def finder_case(ctx: Context) -> list[Row]:
    from plexa.readable import Finder

    rows = max(1, min(ctx.cells, FINDER_CELLS) // ctx.cols)
    sheets = host_sheets(host_cells(ctx.texts[:rows], True))
    n = sum(len(s["cells"]) for s in sheets)

    def read_keys() -> None:
        for sheet in sheets:
            for c in sheet["cells"]:
                row, column, value = c["row"], c["column"], c["value"]
                formula, data_type, style_id = c["formula"], c["data_type"], c["style_id"]

    finder = Finder(sheets)
    assert sum(len(s.cells) for s in finder.sheets) == n
    del finder
    # A small workload: more repeats, for a steadier best time.
    t_finder, t_loop = best_of(
        max(ctx.repeat, 9), search_timing(lambda: Finder(sheets)), search_timing(read_keys)
    )
    return [
        Row(
            "Finder(host sheets) vs loop reading the 6 keys",
            seconds(t_finder),
            seconds(t_loop),
            t_finder / t_loop,
            "<= 1.0x its time",
            t_finder / t_loop <= 1.0,
            notes=[
                f"{len(sheets)} host sheets of {SHEET_CELLS} dict cells ({count(n)} in all), half "
                "texts, half ints; the loop binds each of the six values to a local"
            ],
        )
    ]


@case("search_functions")
def search_functions_case(ctx: Context) -> list[Row]:
    import plexa.readable as readable

    cells = text_cells(ctx)
    sheet = readable_sheet(ctx)  # the same cells, read once
    records = sheet.cells  # and as ReadableCell objects, in list order
    values = [c["value"] for c in cells]
    rx = re.compile("(?i)" + SEARCH_PATTERN)

    def loop() -> list[dict[str, Any]]:
        return [c for c in cells if rx.search(c["value"])]

    def matching() -> list[str]:
        return [t for t in values if rx.search(t)]

    found = readable.find_cells_by_regex(SEARCH_PATTERN, cells)
    assert [c.value for c in found] == [c["value"] for c in loop()] == matching()
    t_read, t_loop, t_search, t_objects, t_match = best_of(
        ctx.repeat,
        search_timing(lambda: readable.find_cells_by_regex(SEARCH_PATTERN, cells)),
        search_timing(loop),
        search_timing(lambda: sheet.find_cells_by_regex(SEARCH_PATTERN)),
        search_timing(lambda: readable.find_cells_by_regex(SEARCH_PATTERN, records)),
        search_timing(matching),
    )
    return [
        Row(
            "readable.find_cells_by_regex(host dicts) vs loop",
            seconds(t_read),
            seconds(t_loop),
            t_loop / t_read,
            ">= 3x faster",
            t_loop / t_read >= 3,
            notes=[
                f"{count(len(cells))} dicts with the six keys, short texts as \"r<row>c<col>\", each "
                'read into a record; the loop reads each dict\'s "value" and applies re.search'
            ],
        ),
        Row(
            "the search part alone vs the loop's matching",
            seconds(t_search),
            seconds(t_match),
            t_match / t_search,
            ">= 10x faster",
            t_match / t_search >= 10,
            notes=[
                "the same search over the same cells once read (a ReadableSheet's search runs the "
                "engine over the records in place); the peer applies re.search to the texts alone"
            ],
        ),
        Row(
            "the same over a list of ReadableCells",
            seconds(t_objects),
            seconds(t_match),
            t_match / t_objects,
            "(reported)",
            None,
            notes=[
                "the cells given as ReadableCell objects: each of the 1M items, scattered in "
                "memory, is visited to count in its record before the search and again after it"
            ],
        ),
    ]


def count_rate(work: Callable[[], Any], duration: float) -> float:
    """Counts per second of another Python thread while `work` runs, over the middle 80% of the
    `duration` that `work` takes on its own. (The end of the call itself is no mark: the caller
    may have to wait for the interpreter lock before it can read the clock.)"""
    samples: list[tuple[float, int]] = []
    stop = threading.Event()

    def counter() -> None:
        n = 0
        while not stop.is_set():
            for _ in range(1000):
                n += 1
            samples.append((time.perf_counter(), n))

    thread = threading.Thread(target=counter)
    thread.start()
    while not samples:
        time.sleep(0.001)
    time.sleep(0.001)  # back from a sleep, this thread holds the lock for a switch interval
    t0 = time.perf_counter()
    work()
    stop.set()
    thread.join()
    lo, hi = t0 + duration * 0.1, t0 + duration * 0.9

    def counted_by(t: float) -> int:
        return max((n for when, n in samples if when <= t), default=0)

    return (counted_by(hi) - counted_by(lo)) / (hi - lo)


@case("readable_threads")
def readable_threads_case(ctx: Context) -> list[Row]:
    sheet = readable_sheet(ctx)
    own = ctx.book().sheets[0]  # the same texts in a writable sheet, whose searches keep the lock

    rows = []
    for name, target in [("ReadableSheet", sheet), ("Sheet", own)]:

        def search() -> Any:
            return target.find_cells_by_regex(SEARCH_PATTERN)

        (elapsed,) = best_of(ctx.repeat, search_timing(search))
        during = count_rate(search, elapsed)
        alone = count_rate(lambda: time.sleep(elapsed), elapsed)
        ratio = during / alone
        releases = name == "ReadableSheet"
        rows.append(
            Row(
                f"{name} search: a counting thread meanwhile",
                f"{during / 1e6:.2f} M/s",
                f"{alone / 1e6:.2f} M/s",
                ratio,
                "runs meanwhile" if releases else "(keeps the lock)",
                ratio > 0.1 if releases else None,
                notes=(
                    [
                        f"counts per second of a Python thread during one search of "
                        f"{count(ctx.cells)} cells ({seconds(elapsed)}) against the same time "
                        "with no search; ratio: the share of its rate it keeps"
                    ]
                    if releases
                    else []
                ),
            )
        )
    return rows
