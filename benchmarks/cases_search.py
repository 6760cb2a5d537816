"""Searches: plexa against a Python loop of re and polars over the same texts; runaway patterns and long texts."""

from __future__ import annotations

import os
import re
import time
from collections.abc import Callable
from typing import Any

from run import (
    Context,
    Row,
    SEARCH_PATTERN,
    best_of,
    case,
    child,
    child_kind,
    count,
    fill_plexa,
    grid,
    make_texts,
    new_plexa,
    polars_frame,
    search_timing,
    seconds,
    timed,
)

# ---------------------------------------------------------------------------------------------
# Searches: the peers are a Python loop over the same texts and polars over a column of them.

@case("search_regex")
def search_regex_case(ctx: Context) -> list[Row]:
    import polars as pl

    sheet = ctx.book().sheets[0]
    texts = ctx.texts
    frame = polars_frame(ctx)
    rx = re.compile("(?i)" + SEARCH_PATTERN)

    def loop() -> list[str]:
        return [t for row in texts for t in row if rx.search(t)]

    def polars_filter() -> Any:
        return frame.filter(pl.col("v").str.contains("(?i)" + SEARCH_PATTERN))

    found = sheet.find_cells_by_regex(SEARCH_PATTERN)
    assert [c.value for c in found] == loop() == polars_filter()["v"].to_list()
    t_plexa, t_loop, t_polars = best_of(
        ctx.repeat,
        search_timing(lambda: sheet.find_cells_by_regex(SEARCH_PATTERN)),
        search_timing(loop),
        search_timing(polars_filter),
    )
    # What a search costs beyond the scan: the candidates are the store's own entries (nothing is
    # built), and one Cell object per match is made after the scan.
    t_all, t_none = best_of(
        ctx.repeat,
        search_timing(lambda: sheet.find_cells_by_regex("")),
        search_timing(lambda: sheet.find_cells_by_regex("(?!)")),
    )
    per_result = max(t_all - t_none, 0.0) / ctx.cells
    share = per_result * len(found) / t_plexa
    note = (
        f"{len(found)} matches; '{SEARCH_PATTERN}' compiled once per call (JIT); result objects "
        f"cost {per_result * 1e9:.0f} ns each ({share:.1%} of this search), building the "
        "candidates nothing (the store's own entries are scanned in place)"
    )
    return [
        Row(
            "find_cells_by_regex vs Python re.search loop",
            seconds(t_plexa),
            seconds(t_loop),
            t_loop / t_plexa,
            ">= 10x faster",
            t_loop / t_plexa >= 10,
            notes=[note],
        ),
        Row(
            "find_cells_by_regex vs polars str.contains",
            seconds(t_plexa),
            seconds(t_polars),
            t_polars / t_plexa,
            ">= 1.5x faster",
            t_polars / t_plexa >= 1.5,
            notes=[f"polars {pl.__version__}, one column of the same {count(ctx.cells)} texts"],
        ),
    ]


@case("search_workers")
def search_workers_case(ctx: Context) -> list[Row]:
    if (os.cpu_count() or 1) < 2 or not hasattr(os, "sched_getaffinity"):
        return []
    # Three pairs of fresh processes, interleaved: one process pinned to a shared machine's CPUs
    # is easily disturbed, and the best of each side is kept, as for every other case.
    ones, twos = [], []
    for _ in range(3):
        ones.append(child("search-time", "1", ctx.cells)["seconds"])
        twos.append(child("search-time", "2", ctx.cells)["seconds"])
    one, two = min(ones), min(twos)
    return [
        Row(
            "find_cells_by_regex: 2 workers vs 1",
            seconds(two),
            seconds(one),
            one / two,
            ">= 1.7x faster",
            one / two >= 1.7,
            notes=[
                "each in a fresh process pinned to 1 or 2 CPUs (the pool follows the affinity), "
                "three of each, interleaved"
            ],
        )
    ]


@case("search_str")
def search_str_case(ctx: Context) -> list[Row]:
    import polars as pl

    sheet = ctx.book().sheets[0]
    frame = polars_frame(ctx)
    value = f"r{ctx.rows // 2}c{ctx.cols // 2}"

    def polars_filter() -> Any:
        return frame.filter(pl.col("v").str.strip_chars() == value)

    assert [c.value for c in sheet.find_cells_by_str(value)] == polars_filter()["v"].to_list()
    t_plexa, t_polars = best_of(
        ctx.repeat,
        search_timing(lambda: sheet.find_cells_by_str(value)),
        search_timing(polars_filter),
    )
    # A first match among the first cells, against the same search that finds nothing.
    t_first, t_none = best_of(
        ctx.repeat,
        search_timing(lambda: sheet.find_cell_by_str("r1c5")),
        search_timing(lambda: sheet.find_cell_by_str("nowhere")),
    )
    return [
        Row(
            "find_cells_by_str vs polars strip_chars() ==",
            seconds(t_plexa),
            seconds(t_polars),
            t_polars / t_plexa,
            "faster",
            t_polars / t_plexa > 1.0,
        ),
        Row(
            "find_cell_by_str: early match vs full scan",
            seconds(t_first),
            seconds(t_none),
            t_first / t_none,
            "<= 1% of its time",
            t_first / t_none <= 0.01,
            notes=["the match is the fifth cell; the full scan finds nothing"],
        ),
    ]


RUNAWAY_CELLS = 4000  # each costs about a millisecond: the figure is per cell


@case("runaway_pattern")
def runaway_pattern_case(ctx: Context) -> list[Row]:
    from plexa import Book

    # Every cell a row of a's and a b: (a+)+$ tries about 2^30 ways to split the a's in each, so
    # each attempt runs into the engine's step budget and counts as no match.
    text = "a" * 30 + "b"
    n = min(ctx.cells, RUNAWAY_CELLS)
    sheet = Book().add_sheet("runaway")
    for r in range(1, n + 1):
        sheet.cell(r, 1, text)
    assert sheet.find_cells_by_regex("(a+)+$") == []
    assert len(sheet.find_cells_by_regex("^(a+)+b$")) == n
    t_runaway, t_plain = best_of(
        max(1, min(ctx.repeat, 2)),
        search_timing(lambda: sheet.find_cells_by_regex("(a+)+$")),
        search_timing(lambda: sheet.find_cells_by_regex("a+$")),
    )
    return [
        Row(
            f"find_cells_by_regex('(a+)+$') over {count(n)} cells of 30 a's and a b",
            seconds(t_runaway),
            seconds(t_plain),
            t_runaway / t_plain,
            "bounded (reported)",
            None,
            notes=[
                f"{t_runaway / n * 1e6:.0f} us a cell ({t_runaway / n * 1e6:.0f} s for 1M cells); "
                "every attempt stops at its step budget (1,000,000 + 32 a byte of the cell's "
                "text) and counts as no match; the peer is the same scan with the benign pattern "
                "'a+$', which also finds nothing",
            ],
        )
    ]


LOREM = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "


@case("long_text")
def long_text_case(ctx: Context) -> list[Row]:
    from plexa import Book

    rows = []
    for size in (1 << 20, 4 << 20):
        text = (LOREM * (size // len(LOREM) + 1))[: size - 11] + " dolor tail"
        sheet = Book().add_sheet("long")
        sheet.cell(1, 1, "short")
        sheet.cell(2, 1, text)
        compiled = re.compile("DOLOR TAIL$", re.IGNORECASE)
        assert len(sheet.find_cells_by_regex("DOLOR TAIL$")) == 1 and compiled.search(text)
        t_plexa, t_re = best_of(
            ctx.repeat,
            search_timing(lambda: sheet.find_cells_by_regex("DOLOR TAIL$")),
            search_timing(lambda: compiled.search(text)),
        )
        rows.append(
            Row(
                f"find_cells_by_regex('DOLOR TAIL$') over 2 cells, one of {size >> 20} MiB",
                seconds(t_plexa),
                seconds(t_re) + " re",
                t_re / t_plexa,
                "linear in the text (reported)",
                None,
            )
        )
    return rows



@child_kind("search-time")
def search_time_child(lib: str, cells: int) -> dict[str, float]:
    rows, cols = grid(cells)
    cells = rows * cols
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[: int(lib)]))
    book, sheet = new_plexa()
    fill_plexa(sheet, make_texts(rows, cols))
    sheet.find_cells_by_regex(SEARCH_PATTERN)  # the pool starts on first use, pinned
    times = [timed(lambda: sheet.find_cells_by_regex(SEARCH_PATTERN))[0] for _ in range(5)]
    return {"seconds": min(times)}
