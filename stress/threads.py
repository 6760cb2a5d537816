"""Thread stress: several Python threads share one book and its handles for a bounded time.

Writers rewrite the cells of their own column through handles got every way the module offers,
searchers run every search of Sheet over the same cells, an exporter writes the book to JSON, a
churner adds cells and deletes rows and columns of its own sheet while the others search it, and a
copier shares the written cells into new sheets. Every thread checks what it can check at once
(a search's answer is one snapshot, since Sheet searches keep the interpreter lock); after the
joins the final state must equal what the writers wrote last. Meanwhile the threads of
readable_threads.py search read-only sheets and a shared list of cells (letting other Python
threads run while they search) and read host sheets into finders, each answer checked whole.

    python stress/threads.py                  30 s, the default sizes
    python stress/threads.py --seconds 5 --rows 300

Exits non-zero on any exception, wrong answer or thread that does not finish in time.
"""

from __future__ import annotations

import argparse
import faulthandler
import json
import random
import re
import sys
import threading
import time
import traceback
from collections import Counter
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import readable_threads
from plexa import Book, Cell, Sheet

try:  # reads the Arrow tables of the sheet when it is there
    import pyarrow
except ImportError:
    pyarrow = None

WRITERS = 3  # one column each
MARKER_COL = WRITERS + 1  # "begin" and "end" markers in the first and last rows, never rewritten


@dataclass
class Report:
    seconds: float
    operations: Counter[str] = field(default_factory=Counter)
    errors: list[str] = field(default_factory=list)

    @property
    def total(self) -> int:
        return sum(self.operations.values())

    def summary(self) -> str:
        kinds = ", ".join(f"{k} {n}" for k, n in sorted(self.operations.items()))
        return f"{self.total} operations in {self.seconds:.1f} s ({kinds})"


class Shared:
    """The book every thread works on, and what each thread has to report."""

    def __init__(self, rows: int, seed: int) -> None:
        self.rows = rows
        self.seed = seed
        self.book = Book()
        self.sheet = self.book.add_sheet("shared")
        for r in range(1, rows + 1):
            for c in range(1, WRITERS + 1):
                self.sheet.cell(r, c, f"k{c}-0")
        self.sheet.cell(1, MARKER_COL, "begin")
        self.sheet.cell(rows, MARKER_COL, "end")
        self.churn = self.book.add_sheet("churn")
        self.last: dict[tuple[int, int], tuple[str, str]] = {}  # (value, style) written last
        self.lock = threading.Lock()
        self.report = Report(0.0)
        self.stop_at = 0.0

    def running(self) -> bool:
        return time.monotonic() < self.stop_at

    def count(self, ops: Counter[str]) -> None:
        with self.lock:
            self.report.operations.update(ops)

    def fail(self, who: str) -> None:
        with self.lock:
            self.report.errors.append(f"{who}:\n{traceback.format_exc()}")


def coords(cells: list[Cell]) -> list[tuple[int, int]]:
    return [(c.row, c.column) for c in cells]


def check(ok: bool, what: str) -> None:
    if not ok:
        raise AssertionError(what)


# ---- the threads -------------------------------------------------------------------------------


def writer(s: Shared, col: int, ops: Counter[str]) -> None:
    """Rewrites column `col` through handles of every origin; remembers what it wrote last."""
    rng = random.Random(s.seed + col)
    sheet = s.sheet
    handles: list[Callable[[int], Cell]] = [
        lambda r: sheet.cell(r, col),
        lambda r: sheet.find_cell_by_letter(f"{chr(64 + col)}{r}"),
        lambda r: sheet.get_cells_by_range(r, r, col, col)[0],
        lambda r: sheet.find_cells_range_rows(r, r)[col - 1],
    ]
    kept = [sheet.cell(r, col) for r in range(1, s.rows + 1)]  # handles held for the whole run
    last: dict[tuple[int, int], tuple[str, str]] = {}
    seq = 0
    while s.running():
        seq += 1
        r = rng.randint(1, s.rows)
        value, style = f"k{col}-{seq}", f"s{seq}"
        way = rng.randrange(len(handles) + 2)
        if way == len(handles):
            kept[r - 1].value = value
        elif way == len(handles) + 1:
            sheet.cell(r, col, value)
        else:
            handle = handles[way](r)
            check(handle is not None and (handle.row, handle.column) == (r, col), "wrong handle")
            handle.value = value
        kept[r - 1].style = style
        last[(r, col)] = (value, style)
        ops["write"] += 2
    with s.lock:
        s.last.update(last)


def searcher(s: Shared, n: int, ops: Counter[str]) -> None:
    """Every Sheet search over the shared sheet; answers that cannot change are checked whole."""
    rng = random.Random(s.seed * 31 + n)
    sheet, rows = s.sheet, s.rows
    total = rows * WRITERS + 2
    while s.running():
        col = rng.randint(1, WRITERS)
        column = [(r, col) for r in range(1, rows + 1)]
        check(coords(sheet.find_cells_by_regex(f"^k{col}-\\d+$")) == column, "regex column")
        stop = rng.randint(1, rows)
        found = sheet.find_cells_for_cols_by_regex(f"^K{col}-", stop)
        check(coords(found) == column[:stop], "regex up to a row")
        found = sheet.find_cells_for_rows_by_regex("^k", col)
        check(len(found) == rows * col, "regex up to a column")
        check(len(sheet.find_cells_range_cols(col, col)) == rows, "column range")
        r = rng.randint(1, rows)
        check(len(sheet.find_cells_range_rows(r, r)) == WRITERS + (r in (1, rows)), "row range")
        value = sheet.find_value_by_coords(r, col)
        check(value is not None and value.startswith(f"k{col}-"), "value by coordinates")
        cell = sheet.find_cell_by_str(value)  # may have changed meanwhile: then another or none
        check(cell is None or cell.value.startswith("k"), "cell by text")
        check(sheet.find_cell_by_regex("^begin$").row == 1, "first marker")
        markers = sheet.find_cells_multi_regex("^begin$", "^end$")
        check(coords(markers) == [(1, MARKER_COL), (rows, MARKER_COL)], "markers")
        check(len(sheet.find_cells_between_regex("^begin$", "^end$")) == total, "between")
        check(len(sheet.find_cells_by_str("nowhere")) == 0, "text nowhere")
        listed = sheet.cells
        check(len(listed) == total and coords(listed) == sorted(coords(listed)), "cells")
        # The churned sheet changes under these: only the shape of the answers is fixed.
        churn = s.churn
        check(all(c.value.startswith("c") for c in churn.find_cells_by_regex("^c")), "churn")
        churn.find_cell_by_letter(f"A{rng.randint(1, 50)}")
        churn.get_cells_by_range(1, 20, 1, 5)
        ops["search"] += 16
        ops["listing"] += 1


def exporter(s: Shared, ops: Counter[str]) -> None:
    """The whole book as JSON while everything changes: it parses, the shared sheet is whole."""
    rng = random.Random(s.seed + 99)
    while s.running():
        doc = json.loads(s.book.to_json()) if rng.random() < 0.8 else s.book.to_dict()
        shared = doc["sheets"][0]
        cells = shared["cells"]
        check(len(cells) == s.rows * WRITERS + 2, "exported cell count")
        keys = [(c["row"], c["column"]) for c in cells]
        check(keys == sorted(keys), "exported order")
        for c in cells:
            if c["column"] <= WRITERS:
                check(re.fullmatch(f"k{c['column']}-\\d+", str(c["value"])) is not None, "value")
        ops["export"] += 1


def framer(s: Shared, ops: Counter[str]) -> None:
    """The shared sheet as Arrow columns (read without the interpreter lock while the writers
    write) and as rows: every column whole, every value one that a writer wrote."""
    while s.running():
        table = s.sheet.to_arrow(header_row=None, columns=list(range(1, WRITERS + 1)))
        check(table.num_rows == s.rows, "table rows")
        if pyarrow is not None:
            columns = pyarrow.table(table).columns
            for k, column in enumerate(columns, start=1):
                check(all(re.fullmatch(f"k{k}-\\d+", v) for v in column.to_pylist()), "column")
        for c, row in enumerate(s.sheet.iter_rows(max_col=WRITERS), start=1):
            check(all(re.fullmatch(f"k{k}-\\d+", v) for k, v in enumerate(row, start=1)), "row")
            if c == 50:
                break
        ops["frame"] += 1


def churner(s: Shared, ops: Counter[str]) -> None:
    """Adds cells to its own sheet and deletes bands of it, keeping a model of what must remain;
    a handle on a deleted cell keeps working on its own."""
    rng = random.Random(s.seed + 7)
    sheet = s.churn
    model: dict[tuple[int, int], str] = {}
    while s.running():
        for _ in range(20):
            at = (rng.randint(1, 60), rng.randint(1, 8))
            text = f"c{rng.randint(0, 999)}"
            sheet.cell(*at, text)
            model[at] = text
        kept = sheet.cell(1, 1)  # made empty if missing
        model.setdefault((1, 1), "")
        axis = rng.randrange(2)
        idx, amount = (rng.randint(1, 60), rng.randint(1, 5)) if axis == 0 else (1, 1)
        if axis == 1:
            idx, amount = rng.randint(1, 8), rng.randint(1, 2)
        (sheet.delete_rows if axis == 0 else sheet.delete_cols)(idx, amount)
        model = shifted(model, axis, idx, amount)
        kept.value = "c-kept"  # the record lives on, in the sheet or on its own
        if not idx <= 1 < idx + amount:
            model[(1, 1)] = "c-kept"
        got = {(c.row, c.column): c.value for c in sheet.cells}
        check(got == model, "churned sheet against its model")
        ops["write"] += 21
        ops["delete"] += 1
        ops["listing"] += 1


def shifted(model: dict[tuple[int, int], str], axis: int, idx: int, amount: int) -> dict:
    out = {}
    for at, text in model.items():
        k = at[axis]
        if idx <= k < idx + amount:
            continue
        if k >= idx + amount:
            at = (k - amount, at[1]) if axis == 0 else (at[0], k - amount)
        out[at] = text
    return out


def copier(s: Shared, ops: Counter[str]) -> None:
    """Copies of the shared sheet share its cell records: writes show through them."""
    copies: list[Sheet] = []
    while s.running() and len(copies) < 8:
        copies.append(s.book.copy_sheet(s.sheet))
        ops["copy"] += 1
        time.sleep(0.01)
    while s.running():
        for copy in copies:
            check(len(copy.find_cells_by_regex("^k1-")) == s.rows, "copy shares the cells")
            ops["search"] += 1
        time.sleep(0.001)
    s.copies = copies  # type: ignore[attr-defined]


# ---- running -----------------------------------------------------------------------------------


def run(seconds: float, rows: int = 800, searchers: int = 2, seed: int = 1) -> Report:
    s = Shared(rows, seed)
    jobs: list[tuple[str, Callable[..., None], tuple[Any, ...]]] = []
    jobs += [(f"writer {c}", writer, (c,)) for c in range(1, WRITERS + 1)]
    jobs += [(f"searcher {n}", searcher, (n,)) for n in range(searchers)]
    jobs += [("exporter", exporter, ()), ("churner", churner, ()), ("copier", copier, ()),
             ("framer", framer, ())]
    jobs += readable_threads.jobs(s, searchers)

    def body(name: str, fn: Callable[..., None], args: tuple[Any, ...]) -> None:
        ops: Counter[str] = Counter()
        try:
            fn(s, *args, ops)
        except BaseException:
            s.fail(name)
        s.count(ops)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads often: more interleavings per second
    started = time.monotonic()
    s.stop_at = started + seconds
    threads = [threading.Thread(target=body, args=job, name=job[0]) for job in jobs]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=max(0.0, s.stop_at - time.monotonic()) + 60)
    finally:
        sys.setswitchinterval(old_interval)
    s.report.seconds = time.monotonic() - started
    hung = [t.name for t in threads if t.is_alive()]
    if hung:
        faulthandler.dump_traceback(all_threads=True)
        s.report.errors.append(f"threads still running a minute after the end: {hung}")
        return s.report

    # Everything the writers wrote last is there, seen through the sheet and through its copies.
    sheet = s.sheet
    for (r, c), (value, style) in s.last.items():
        cell = sheet.cell(r, c)
        if (cell.value, cell.style) != (value, style):
            s.report.errors.append(f"{(r, c)}: {(cell.value, cell.style)} != {(value, style)}")
    for copy in getattr(s, "copies", []):
        if [c.value for c in copy.cells] != [c.value for c in sheet.cells]:
            s.report.errors.append(f"{copy.name} does not show the shared sheet's cells")
    s.report.errors += readable_threads.final_check(s)
    return s.report


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--rows", type=int, default=800, help="rows of the shared sheet")
    ap.add_argument("--searchers", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    report = run(args.seconds, args.rows, args.searchers, args.seed)
    print(report.summary())
    for e in report.errors:
        print(e, file=sys.stderr)
    return 1 if report.errors else 0


if __name__ == "__main__":
    sys.exit(main())
