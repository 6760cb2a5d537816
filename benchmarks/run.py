"""Side-by-side benchmarks: plexa against a peer in the same run, reported as ratios.

Absolute times drift on a shared machine, so every case measures plexa and its peer in one
process, with the repeats interleaved, and judges the ratio against the target in
ENGINEERING.md ("Performance targets"). Times are the best of --repeat runs, taken with the
garbage collector paused (as timeit does) unless --gc is given. Memory cases run in fresh
subprocesses.

    python benchmarks/run.py                     all cases, 1M cells
    python benchmarks/run.py --only build,cells  some cases
    python benchmarks/run.py --cells 100000      a smaller, quicker run (memory figures
                                                 are only meaningful near the default size)

A new case is one function decorated with @case(NAME) that takes the Context and returns Rows.
A family of cases may live in a file of its own, benchmarks/cases_*.py, which imports what it needs
from this module (`from run import case, Row, ...`) and is loaded after the cases here; a body that
must run in a fresh interpreter registers itself with @child_kind(KIND) and is run by run_child.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import re
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from itertools import chain
from typing import Any

COLS = 1000  # the grid is COLS wide; the cell count sets the number of rows


# ---------------------------------------------------------------------------------------------
# Results and the case registry


@dataclass
class Row:
    case: str
    plexa: str
    peer: str
    ratio: float
    target: str
    met: bool | None  # None: reported only, no target
    notes: list[str] = field(default_factory=list)


CaseFn = Callable[["Context"], list[Row]]
CASES: dict[str, CaseFn] = {}


def case(name: str) -> Callable[[CaseFn], CaseFn]:
    def register(fn: CaseFn) -> CaseFn:
        CASES[name] = fn
        return fn

    return register


# Bodies of fresh-interpreter measurements defined by the case files: kind -> fn(lib, cells).
ChildFn = Callable[[str, int], dict[str, float]]
CHILD_KINDS: dict[str, ChildFn] = {}


def child_kind(kind: str) -> Callable[[ChildFn], ChildFn]:
    def register(fn: ChildFn) -> ChildFn:
        CHILD_KINDS[kind] = fn
        return fn

    return register


# ---------------------------------------------------------------------------------------------
# Shared inputs, built once and only when a case asks for them


def grid(n: int) -> tuple[int, int]:
    """(rows, cols) of a grid of about n cells, COLS wide."""
    cols = min(COLS, max(1, n))
    return max(1, n // cols), cols


def make_texts(rows: int, cols: int) -> list[list[str]]:
    return [[f"r{r}c{c}" for c in range(1, cols + 1)] for r in range(1, rows + 1)]


def make_column_texts(rows: int, cols: int) -> list[list[str]]:
    """The same texts, one list per column and made column by column, as a program that fills a
    sheet by columns has them (so neither side walks its inputs across memory)."""
    return [[f"r{r}c{c}" for r in range(1, rows + 1)] for c in range(1, cols + 1)]


# One cell in ten holds accented and CJK text: the non-ASCII export document.
NON_ASCII_EVERY = 10


def non_ascii_text(r: int, c: int) -> str:
    return f"Zürich 東京 {r}" if c % NON_ASCII_EVERY == 0 else f"r{r}c{c}"


class Context:
    def __init__(self, args: argparse.Namespace) -> None:
        self.repeat: int = args.repeat
        self.rows, self.cols = grid(args.cells)
        self.cells = self.rows * self.cols
        self.peer_rows = max(1, min(self.rows, args.peer_cells // self.cols))
        self.peer_cells = self.peer_rows * self.cols
        self._cache: dict[str, Any] = {}

    def _get(self, key: str, make: Callable[[], Any]) -> Any:
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    @property
    def texts(self) -> list[list[str]]:
        """Texts for the full grid, made before any timing."""
        texts: list[list[str]] = self._get("texts", lambda: make_texts(self.rows, self.cols))
        return texts

    @property
    def peer_texts(self) -> list[list[str]]:
        """The first rows of texts: the slice the slow peers are measured on."""
        return self.texts[: self.peer_rows]

    @property
    def column_texts(self) -> list[list[str]]:
        texts: list[list[str]] = self._get(
            "column_texts", lambda: make_column_texts(self.rows, self.cols)
        )
        return texts

    def book(self) -> Any:
        """A plexa book whose one sheet holds the full grid."""

        def make() -> Any:
            book, sheet = new_plexa()
            fill_plexa(sheet, self.texts)
            return book

        return self._get("book", make)

    def non_ascii_book(self) -> Any:
        """The grid with one cell in ten holding accented and CJK text."""

        def make() -> Any:
            return make_non_ascii_book(self.rows, self.cols)

        return self._get("non_ascii_book", make)

    def openpyxl_sheet(self) -> Any:
        """An openpyxl worksheet holding the peer slice of the grid."""

        def make() -> Any:
            wb, ws = new_openpyxl()
            fill_openpyxl(ws, self.peer_texts)
            return wb, ws

        return self._get("openpyxl", make)[1]

    def scaled(self, per_cell_s: float) -> float:
        return per_cell_s * self.cells


def best_of(repeat: int, *runs: Callable[[], float]) -> list[float]:
    """Best time of each run, the runs interleaved so that drift hits them alike."""
    best = [float("inf")] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            best[i] = min(best[i], run())
    return best


# Paused by default, as timeit does; --gc leaves it running, which costs the peers that keep many
# Python objects (openpyxl) a good deal more than plexa.
PAUSE_GC = True


def timed(fn: Callable[[], Any]) -> tuple[float, Any]:
    """Seconds fn takes and its result (freed by the caller)."""
    gc.collect()
    if PAUSE_GC:
        gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn()
        return time.perf_counter() - t0, result
    finally:
        gc.enable()


def seconds(t: float) -> str:
    if t < 1e-3:
        return f"{t * 1e6:.0f} us"
    return f"{t:.3f} s" if t >= 0.1 else f"{t * 1e3:.1f} ms"


def count(n: int) -> str:
    if n >= 1_000_000 and n % 100_000 == 0:
        return f"{n / 1e6:g}M"
    if n >= 1000 and n % 1000 == 0:
        return f"{n // 1000}k"
    return str(n)


# ---------------------------------------------------------------------------------------------
# The workloads. Each loop has the same shape for plexa and its peers; only the call differs.


def new_plexa() -> tuple[Any, Any]:
    from plexa import Book

    book = Book()
    return book, book.add_sheet("S")


def new_openpyxl() -> tuple[Any, Any]:
    import openpyxl  # type: ignore[import-untyped]

    wb = openpyxl.Workbook()
    return wb, wb.active


def fill_plexa(sheet: Any, texts: list[list[str]]) -> None:
    cell = sheet.cell
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            cell(r, c, t)


def fill_slice(texts: list[list[str]]) -> None:
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            slice(r, c, t)


def fill_plexa_by_columns(sheet: Any, column_texts: list[list[str]]) -> None:
    cell = sheet.cell
    for c, column in enumerate(column_texts, 1):
        for r, t in enumerate(column, 1):
            cell(r, c, t)


def fill_slice_by_columns(column_texts: list[list[str]]) -> None:
    for c, column in enumerate(column_texts, 1):
        for r, t in enumerate(column, 1):
            slice(r, c, t)


def make_non_ascii_book(rows: int, cols: int) -> Any:
    book, sheet = new_plexa()
    cell = sheet.cell
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            cell(r, c, non_ascii_text(r, c))
    return book


def fill_openpyxl(ws: Any, texts: list[list[str]]) -> None:
    cell = ws.cell
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            cell(row=r, column=c, value=t)


# ---------------------------------------------------------------------------------------------
# Cases


@case("build")
def build_case(ctx: Context) -> list[Row]:
    texts, peer_texts, column_texts = ctx.texts, ctx.peer_texts, ctx.column_texts

    def plexa_run() -> float:
        book, sheet = new_plexa()
        t, _ = timed(lambda: fill_plexa(sheet, texts))
        del book, sheet
        return t

    def slice_run() -> float:
        return timed(lambda: fill_slice(texts))[0]

    def plexa_columns_run() -> float:
        book, sheet = new_plexa()
        t, _ = timed(lambda: fill_plexa_by_columns(sheet, column_texts))
        del book, sheet
        return t

    def slice_columns_run() -> float:
        return timed(lambda: fill_slice_by_columns(column_texts))[0]

    def openpyxl_run() -> float:
        wb, ws = new_openpyxl()
        t, _ = timed(lambda: fill_openpyxl(ws, peer_texts))
        del wb, ws
        gc.collect()
        return t

    t_plexa, t_slice, t_plexa_cols, t_slice_cols, t_opx = best_of(
        ctx.repeat, plexa_run, slice_run, plexa_columns_run, slice_columns_run, openpyxl_run
    )
    t_opx_full = ctx.scaled(t_opx / ctx.peer_cells)
    scaled_note = (
        f"openpyxl measured on {count(ctx.peer_cells)} cells ({seconds(t_opx)}), "
        f"scaled per cell to {count(ctx.cells)}"
    )
    return [
        Row(
            "build: sheet.cell vs openpyxl ws.cell",
            seconds(t_plexa),
            seconds(t_opx_full) + ("*" if ctx.peer_cells != ctx.cells else ""),
            t_opx_full / t_plexa,
            ">= 15x faster",
            t_opx_full / t_plexa >= 15,
            notes=[scaled_note] if ctx.peer_cells != ctx.cells else [],
        ),
        Row(
            "build: sheet.cell vs slice() call, by rows",
            seconds(t_plexa),
            seconds(t_slice),
            t_plexa / t_slice,
            "<= 1.3x its time",
            t_plexa / t_slice <= 1.3,
        ),
        Row(
            "build: sheet.cell vs slice() call, by columns",
            seconds(t_plexa_cols),
            seconds(t_slice_cols),
            t_plexa_cols / t_slice_cols,
            "<= 1.3x its time",
            t_plexa_cols / t_slice_cols <= 1.3,
            notes=["the same loops column by column over texts made column by column"],
        ),
    ]


@case("memory")
def memory_case(ctx: Context) -> list[Row]:
    plexa = child("build-rss", "plexa", ctx.cells)
    peer = child("build-rss", "openpyxl", ctx.peer_cells)
    p, o = plexa["bytes_per_cell"], peer["bytes_per_cell"]
    return [
        Row(
            "memory: RSS per short-text cell",
            f"{p:.0f} B/cell",
            f"{o:.0f} B/cell" + ("*" if ctx.peer_cells != ctx.cells else ""),
            o / p,
            "<= 56 B/cell",
            p <= 56,
            notes=[
                f"RSS growth of a fresh process building {count(ctx.cells)} cells (openpyxl: "
                f"{count(ctx.peer_cells)}); texts made in the loop, so what a library keeps of "
                "them counts; ratio: openpyxl bytes over plexa bytes",
            ],
        )
    ]


@case("cells")
def cells_case(ctx: Context) -> list[Row]:
    sheet = ctx.book().sheets[0]
    ws = ctx.openpyxl_sheet()
    first, result = timed(lambda: sheet.cells)
    assert len(result) == ctx.cells, (len(result), ctx.cells)
    del result

    def plexa_run() -> float:
        t, result = timed(lambda: sheet.cells)
        del result
        return t

    def openpyxl_run() -> float:
        t, result = timed(lambda: list(chain.from_iterable(ws.iter_rows())))
        assert len(result) == ctx.peer_cells
        del result
        return t

    t_plexa, t_opx = best_of(ctx.repeat, plexa_run, openpyxl_run)
    t_opx_full = ctx.scaled(t_opx / ctx.peer_cells)
    return [
        Row(
            "sheet.cells vs openpyxl iter_rows",
            seconds(t_plexa),
            seconds(t_opx_full) + ("*" if ctx.peer_cells != ctx.cells else ""),
            t_opx_full / t_plexa,
            ">= 8x faster",
            t_opx_full / t_plexa >= 8,
            notes=[
                f"both make a list of every cell object; first plexa call {seconds(first)}; "
                f"openpyxl on {count(ctx.peer_cells)} cells ({seconds(t_opx)}), scaled per cell"
            ],
        )
    ]


def export_rows(ctx: Context, book: Any, label: str, gbps_target: float) -> list[Row]:
    """book.to_json against orjson.dumps of the same document as dicts (and, for the ASCII
    document, the standard library's json.dumps), with the output speed in UTF-8 bytes."""
    import orjson

    text = book.to_json()
    doc = json.loads(text)
    data = text.encode()
    size = len(data)
    same = orjson.dumps(doc) == data
    del text, data
    gc.collect()

    def plexa_run() -> float:
        t, result = timed(book.to_json)
        del result
        return t

    def orjson_run() -> float:
        t, result = timed(lambda: orjson.dumps(doc))
        del result
        return t

    def dumps_run() -> float:
        t, result = timed(lambda: json.dumps(doc, separators=(",", ":")))
        del result
        return t

    runs = [plexa_run, orjson_run] + ([dumps_run] if label == "" else [])
    times = best_of(ctx.repeat, *runs)
    t_plexa, t_orjson = times[0], times[1]
    del doc
    gc.collect()
    gbps = size / 1e9 / t_plexa
    rows = [
        Row(
            f"book.to_json{label} vs orjson.dumps of dicts",
            seconds(t_plexa),
            seconds(t_orjson),
            t_orjson / t_plexa,
            ">= 2x faster",
            t_orjson / t_plexa >= 2,
            notes=[
                f"output {size / 1e6:.1f} MB of UTF-8; orjson output "
                + ("identical" if same else "DIFFERS from to_json")
                + "; plexa returns a str, orjson bytes"
            ],
        ),
        Row(
            f"book.to_json{label} output speed",
            f"{gbps:.2f} GB/s",
            f"{size / 1e9 / t_orjson:.2f} GB/s",
            t_orjson / t_plexa,
            f">= {gbps_target:g} GB/s",
            gbps >= gbps_target,
        ),
    ]
    if label == "":
        t_dumps = times[2]
        rows.append(
            Row(
                "book.to_json vs json.dumps of dicts",
                seconds(t_plexa),
                seconds(t_dumps),
                t_dumps / t_plexa,
                ">= 10x faster",
                t_dumps / t_plexa >= 10,
            )
        )
    return rows


@case("to_json")
def to_json_case(ctx: Context) -> list[Row]:
    return export_rows(ctx, ctx.book(), "", 2.0)


@case("to_json_non_ascii")
def to_json_non_ascii_case(ctx: Context) -> list[Row]:
    rows = export_rows(ctx, ctx.non_ascii_book(), f" (1 in {NON_ASCII_EVERY} non-ASCII)", 1.0)
    rows[0].notes.append(
        f'one cell in {NON_ASCII_EVERY} holds "Zürich 東京 <row>", so the str is of 2-byte kind'
    )
    return rows


@case("export_memory")
def export_memory_case(ctx: Context) -> list[Row]:
    plexa = child("export-peak", "plexa", ctx.cells)
    peer = child("export-peak", "json", ctx.cells)
    p = plexa["peak"] / plexa["output"]
    o = peer["peak"] / peer["output"]
    wide = child("export-peak", "plexa-non-ascii", ctx.cells)
    wide_peer = child("export-peak", "orjson-non-ascii", ctx.cells)
    w = wide["extra"] / wide["output"]
    wo = wide_peer["extra"] / wide_peer["output"]
    return [
        Row(
            "to_json peak memory / output size",
            f"{p:.2f}x ({plexa['peak'] / 1e6:.0f} MB)",
            f"{o:.2f}x ({peer['peak'] / 1e6:.0f} MB)",
            p,
            "<= 1.5x",
            p <= 1.5,
            notes=[
                f"peak RSS above the level before the call (VmHWM), the returned str included, "
                f"over the output's {plexa['output'] / 1e6:.1f} MB "
                f"(without the str: {p - 1:.2f}x); "
                "peer: json.dumps of the same dicts; ratio: plexa's figure"
            ],
        ),
        Row(
            f"to_json (1 in {NON_ASCII_EVERY} non-ASCII) extra peak / output",
            f"{w:.2f}x ({wide['extra'] / 1e6:.0f} MB)",
            f"{wo:.2f}x ({wide_peer['extra'] / 1e6:.0f} MB)",
            w,
            "<= 1.5x",
            w <= 1.5,
            notes=[
                "peak RSS above the level before the call, less the result's own size "
                f"(a str of {wide['result'] / 1e6:.0f} MB), over the "
                f"{wide['output'] / 1e6:.1f} MB of UTF-8 output; peer: orjson.dumps of the "
                "same dicts (its bytes result subtracted likewise); ratio: plexa's figure"
            ],
        ),
    ]


# ---------------------------------------------------------------------------------------------
# Searches: the peers are a Python loop over the same texts and polars over a column of them.

SEARCH_PATTERN = "R99.*C5"  # the texts are "r<row>c<col>": a case-insensitive pattern


def polars_frame(ctx: Context) -> Any:
    import polars as pl

    return ctx._get("polars", lambda: pl.DataFrame({"v": list(chain.from_iterable(ctx.texts))}))


def search_timing(run: Callable[[], Any]) -> Callable[[], float]:
    def timed_run() -> float:
        t, result = timed(run)
        del result
        return t

    return timed_run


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
            cells.append(
                {
                    "row": r,
                    "column": c,
                    "value": r * c if number else text,
                    "formula": None,
                    "data_type": "n" if number else "s",
                    "style_id": None,
                }
            )
    return cells


def host_sheets(cells: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [
        {
            "name": f"S{i // SHEET_CELLS}",
            "sheet_state": "visible",
            "merge_cells": [],
            "cells": cells[i : i + SHEET_CELLS],
        }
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
                f"{count(len(cells))} dicts with the six keys, each read into a record; the loop "
                'reads each dict\'s "value" and applies re.search'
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


# ---------------------------------------------------------------------------------------------
# Subprocess measurements: a fresh interpreter per library so RSS reflects one workload


def child(kind: str, lib: str, cells: int) -> dict[str, float]:
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child", kind, lib, "--cells", str(cells)],
        check=True,
        capture_output=True,
        text=True,
    )
    result: dict[str, float] = json.loads(out.stdout.strip().splitlines()[-1])
    return result


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss() -> int:
    with open("/proc/self/status") as f:
        m = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
    assert m, "no VmHWM in /proc/self/status"
    return int(m.group(1)) * 1024


def reset_peak_rss() -> None:
    # Writing 5 resets VmHWM to the current RSS (Linux 4.0 and later).
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def run_child(kind: str, lib: str, cells: int) -> dict[str, float]:
    rows, cols = grid(cells)
    cells = rows * cols
    if kind == "build-rss":
        # Texts are made in the loop: a library that keeps the str objects pays for them.
        if lib == "plexa":
            book, sheet = new_plexa()
            put = sheet.cell
        else:
            wb, ws = new_openpyxl()
            ws_cell = ws.cell

            def put(r: int, c: int, t: str) -> None:
                ws_cell(row=r, column=c, value=t)

        gc.collect()
        before = rss()
        for r in range(1, rows + 1):
            for c in range(1, cols + 1):
                put(r, c, f"r{r}c{c}")
        gc.collect()
        return {"bytes_per_cell": (rss() - before) / cells}
    if kind == "export-peak":
        if lib.endswith("non-ascii"):
            book = make_non_ascii_book(rows, cols)
        else:
            book, sheet = new_plexa()
            fill_plexa(sheet, make_texts(rows, cols))
            del sheet
        export: Callable[[], str | bytes] = book.to_json
        if lib in ("json", "orjson-non-ascii"):
            import orjson

            doc = json.loads(book.to_json())
            del book
            if lib == "json":
                export = lambda: json.dumps(doc, separators=(",", ":"))  # noqa: E731
            else:
                export = lambda: orjson.dumps(doc)  # noqa: E731
        gc.collect()
        before = rss()
        reset_peak_rss()
        result = export()
        peak = peak_rss() - before
        output = len(result.encode() if isinstance(result, str) else result)
        return {
            "peak": peak,
            "output": output,
            "result": sys.getsizeof(result),
            "extra": peak - sys.getsizeof(result),
        }
    if kind == "search-time":
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[: int(lib)]))
        book, sheet = new_plexa()
        fill_plexa(sheet, make_texts(rows, cols))
        sheet.find_cells_by_regex(SEARCH_PATTERN)  # the pool starts on first use, pinned
        times = [timed(lambda: sheet.find_cells_by_regex(SEARCH_PATTERN))[0] for _ in range(5)]
        return {"seconds": min(times)}
    if kind in CHILD_KINDS:
        return CHILD_KINDS[kind](lib, cells)
    raise SystemExit(f"unknown child kind {kind}")


# ---------------------------------------------------------------------------------------------
# Report


def print_table(rows: list[Row], ctx: Context) -> None:
    header = ["case", "plexa", "peer", "ratio", "target", "met"]
    body: list[list[str]] = []
    notes: list[str] = []
    for row in rows:
        name = row.case
        for note in row.notes:
            notes.append(note)
            name += f" [{len(notes)}]"
        ratio = f"{row.ratio:.2f}x"
        met = "-" if row.met is None else ("yes" if row.met else "NO")
        body.append([name, row.plexa, row.peer, ratio, row.target, met])
    widths = [max(len(r[i]) for r in [header, *body]) for i in range(len(header))]
    left = {0, 4}

    def line(cols: list[str]) -> str:
        return "  ".join(
            c.ljust(w) if i in left else c.rjust(w) for i, (c, w) in enumerate(zip(cols, widths))
        )

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in body:
        print(line(r))
    if any("*" in r[2] for r in body):
        print(f"\n* measured on {count(ctx.peer_cells)} cells and scaled per cell")
    for i, note in enumerate(notes, 1):
        print(f"[{i}] {note}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--cells", type=int, default=1_000_000, help="cells per workload")
    ap.add_argument(
        "--peer-cells",
        type=int,
        default=200_000,
        help="cells for the slow peers (openpyxl), scaled per cell",
    )
    ap.add_argument("--repeat", type=int, default=3, help="timed repeats per side (best kept)")
    ap.add_argument("--only", help="comma-separated case names: " + ", ".join(CASES))
    ap.add_argument("--gc", action="store_true", help="leave the garbage collector running")
    ap.add_argument("--strict", action="store_true", help="exit 1 if a target is missed")
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()

    global PAUSE_GC
    PAUSE_GC = not args.gc
    if args.child:
        kind, lib = args.child
        print(json.dumps(run_child(kind, lib, args.cells)))
        return 0

    names = list(CASES)
    if args.only:
        names = [n.strip() for n in args.only.split(",") if n.strip()]
        unknown = [n for n in names if n not in CASES]
        if unknown:
            ap.error(f"unknown case {', '.join(unknown)}; cases: {', '.join(CASES)}")

    import openpyxl
    import orjson
    import plexa

    ctx = Context(args)
    print(
        f"plexa {plexa.__version__} vs openpyxl {openpyxl.__version__}, orjson "
        f"{orjson.__version__}, Python "
        f"{platform.python_version()}, {os.cpu_count()} CPUs, load "
        f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}"
    )
    print(
        f"{count(ctx.cells)} cells ({ctx.rows} rows x {ctx.cols} cols), best of "
        f"{ctx.repeat}, garbage collector {'paused' if PAUSE_GC else 'running'} while timing\n",
        flush=True,
    )
    rows: list[Row] = []
    for name in names:
        t0 = time.perf_counter()
        rows += CASES[name](ctx)
        print(f"  {name}: {time.perf_counter() - t0:.1f} s", file=sys.stderr)
    print()
    print_table(rows, ctx)
    return 1 if args.strict and any(r.met is False for r in rows) else 0


def load_case_files() -> None:
    """Loads benchmarks/cases_*.py, in name order, against this very module."""
    import importlib.util
    from pathlib import Path

    sys.modules.setdefault("run", sys.modules[__name__])
    for path in sorted(Path(__file__).resolve().parent.glob("cases_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        assert spec and spec.loader
        module = importlib.util.module_from_spec(spec)
        sys.modules[path.stem] = module
        spec.loader.exec_module(module)


if __name__ == "__main__":
    load_case_files()
    sys.exit(main())
