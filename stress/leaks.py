"""Leak check: each workload (every class and function of the module and of its read-only layer,
error paths included) runs many times after a warm-up; Python's traced allocations, the C heap in
use and the resident set must not grow. Growth is reported per 1,000 iterations.

    python stress/leaks.py                      every workload, 20,000 iterations each (the
                                                slow ones of SLOW a fraction of that)
    python stress/leaks.py --iterations 2000 --only searches,errors

Exits non-zero when a workload's Python or C heap grows by more than --limit bytes per 1,000
iterations (default 4096: less than 5 bytes an iteration, below any record or object a leak
would keep).
"""

from __future__ import annotations

import argparse
import ctypes
import datetime as dt
import gc
import json
import os
import sys
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import plexa
import plexa.readable as readable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from host_objects import host_cell  # noqa: E402
from plexa import Book, Service, Sheet
from plexa.readable import Finder, ReadableCell, ReadableSheet, create_finder

# ---- measuring -----------------------------------------------------------------------------------


class _Mallinfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost",
        )
    ]  # fmt: skip


_libc = ctypes.CDLL(None)
_mallinfo2 = getattr(_libc, "mallinfo2", None)
if _mallinfo2 is not None:
    _mallinfo2.restype = _Mallinfo2


def c_heap() -> int:
    """Bytes the C allocator has handed out and not had back (the C++ records live there)."""
    if _mallinfo2 is None:
        return 0
    info = _mallinfo2()
    return int(info.uordblks + info.hblkhd)


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@dataclass
class Growth:
    python: float  # bytes per 1,000 iterations
    c_heap: float
    rss: float


def measure(work: Callable[[], None], iterations: int, warmup: int) -> Growth:
    """Growth over two equal windows after the warm-up, the smaller of the two: a leak grows in
    both, while a cache or pool filling up once (the collector's generations, free lists) shows
    in one window at most."""
    for _ in range(warmup):
        work()
    windows = []
    for _ in range(2):
        gc.collect()
        py0, c0, r0 = tracemalloc.get_traced_memory()[0], c_heap(), rss()
        for _ in range(iterations // 2):
            work()
        gc.collect()
        py1, c1, r1 = tracemalloc.get_traced_memory()[0], c_heap(), rss()
        scale = 1000 / (iterations // 2)
        windows.append(Growth((py1 - py0) * scale, (c1 - c0) * scale, (r1 - r0) * scale))
    a, b = windows
    return Growth(min(a.python, b.python), min(a.c_heap, b.c_heap), min(a.rss, b.rss))


# ---- workloads -----------------------------------------------------------------------------------


def expect(exc: type[BaseException], fn: Callable[[], Any]) -> None:
    try:
        fn()
    except exc:
        return
    raise AssertionError(f"{fn} did not raise {exc.__name__}")


def filled_sheet() -> Sheet:
    sheet = Book().add_sheet("S")
    for r in range(1, 41):
        for c in range(1, 6):
            sheet.cell(r, c, f"r{r}c{c}" if c != 3 else str(r))
    sheet.cell(5, 1, "begin")
    sheet.cell(30, 2, "end")
    return sheet


SEARCHED = filled_sheet()  # searched, never changed


def book_work() -> None:
    book = Book()
    sheet = book.add_sheet("A", sheet_state="hidden")
    sheet.cell(1, 1, "x")
    book.copy_sheet(sheet)
    book.get_sheet_name("A")
    book.get_sheet_name("missing")
    book.get_sheet_index(1)
    book.get_sheet_index(-5)
    repr(book)
    book.sheets
    json.loads(book.to_json())
    book.to_dict()


def sheet_work() -> None:
    sheet = Book().add_sheet("S")
    for r in range(1, 6):
        sheet.cell(r, r, str(r))
    sheet.cell(2, 2)
    sheet.get_value_cell(2, 2)
    sheet.get_value_cell(9, 9)
    sheet.get_cells_by_range(1, 3)
    sheet.get_cells_by_range()
    sheet.name = "T"
    sheet.set_sheet_state("hidden")
    sheet.set_height_row(2, 30.5)
    sheet.set_hidden_row(2, True)
    sheet.set_width_column(3, 10.0)
    sheet.set_hidden_column(3, True)
    sheet.get_height_by_row(2), sheet.get_hidden_by_row(7)
    sheet.get_width_by_column(3), sheet.get_hidden_by_column(7)
    sheet.add_merge_cells(1, 2, 1, 2)
    sheet.add_comment(1, 1, "note", "me")
    sheet.merge_cells, sheet.max_row, sheet.max_column, sheet.name, sheet.sheet_state
    for comment in sheet.comments:
        comment.text = "changed"
        comment.author = "you"
        comment.row, comment.column, comment.coordinate, comment.text, comment.author
    sheet.delete_rows(2, 1)
    sheet.delete_cols(1, 2)
    sheet.cells
    repr(sheet)


def cell_work() -> None:
    cell = Book().add_sheet("S").cell(3, 4, "2024-01-02 03:04:05")
    cell.value = "12"
    cell.formula = "=A1"
    cell.style = "bold"
    cell.hidden_value = "h"
    cell.set_value_number(2.5)
    cell.set_value_integer(7)
    cell.set_value_bool(True)
    cell.set_value_datetime(dt.datetime(2024, 1, 2, 3, 4, 5, 6))
    for name in (
        "row", "column", "letter", "value", "formula", "style", "hidden_value", "data_type",
        "is_formula", "is_value_bool", "is_value_numeric", "is_value_integer",
        "is_value_datetime", "is_value_empty",
    ):  # fmt: skip
        getattr(cell, name)
    repr(cell)


def family_searches(s: Sheet | ReadableSheet) -> None:
    """The twelve searches that Sheet and ReadableSheet share, finding something and nothing."""
    s.find_cell_by_str("r7c2"), s.find_cells_by_str(" 12 "), s.find_cells_by_str("none")
    s.find_cell_by_regex("R1\\dC"), s.find_cells_by_regex("c[12]$"), s.find_cells_by_regex("")
    s.find_cell_by_letter("b7"), s.find_cell_by_letter("$Z$99")
    s.find_value_by_coords(3, 3), s.find_value_by_coords(99, 1)
    s.find_cells_range_cols(2, 3), s.find_cells_range_rows(4, 9)
    s.find_cells_multi_regex("^begin$", "^end$"), s.find_cells_between_regex("^begin$", "^end$")
    s.find_cells_for_cols_by_regex("r", 10), s.find_cells_for_rows_by_regex("\\d", 2)
    s.find_cells_by_regex("(a+)+$")  # every attempt stops at its budget


def searches_work() -> None:
    family_searches(SEARCHED)


def module_work() -> None:
    plexa.version()
    plexa.column_number_to_letter(16384)
    plexa.get_letter_coordinate(10, 28)


class Report(Service):
    def summary_0(self, sheets: Any, /, **kwargs: Any) -> Any:
        return sheets


def service_work() -> None:
    conn: list[Any] = []
    service = Report(conn)
    conn.append(service)  # a cycle through the connection: the collector must free it
    sheet = service._add_sheet("S")
    sheet.cell(1, 1, "x")
    service._copy_sheet(sheet)
    service._get_sheet_name("S"), service._get_sheet_index(0), service._sheets
    service.to_json(), service.to_dict()
    service.summary_0(service._sheets, extra=1)
    expect(NotImplementedError, lambda: Service(None)._fmt_0(a=1))
    expect(NotImplementedError, lambda: Service(None).summary_0([]))


class ReEnter:
    """An index that calls back into the sheet it is an argument of, during an exclusive claim."""

    def __init__(self, sheet: Sheet) -> None:
        self.sheet = sheet

    def __index__(self) -> int:
        self.sheet.add_comment(1, 1, "t", "a")
        return 1


def errors_work() -> None:
    sheet = Book().add_sheet("S")
    cell = sheet.cell(1, 1, "x")
    expect(TypeError, lambda: sheet.cell(1))  # binding
    expect(TypeError, lambda: sheet.cell(1, 2, 3, 4))
    expect(TypeError, lambda: sheet.cell(1, 2, nope=3))
    expect(TypeError, lambda: sheet.cell(1, 2, row=3))
    expect(TypeError, lambda: sheet.cell("1", 2))  # conversion, with the cause chained
    expect(OverflowError, lambda: sheet.cell(-1, 2))
    expect(OverflowError, lambda: sheet.cell(2**70, 2))
    expect(TypeError, lambda: cell.set_value_bool(1))
    expect(TypeError, lambda: cell.set_value_datetime(dt.datetime.now(dt.timezone.utc)))
    expect(TypeError, lambda: setattr(cell, "value", None))
    expect(AttributeError, lambda: delattr(cell, "value"))
    expect(AttributeError, lambda: setattr(cell, "row", 3))
    expect(UnicodeEncodeError, lambda: setattr(cell, "value", "\ud800"))
    expect(RuntimeError, lambda: sheet.find_cells_by_regex("("))  # pattern errors
    expect(RuntimeError, lambda: sheet.find_cells_multi_regex("x", "(?<=a+)b"))
    expect(ValueError, lambda: sheet.find_cell_by_letter("12"))
    expect(TypeError, lambda: Sheet.find_cells_by_str(Book(), "x"))  # receiver check
    expect(TypeError, lambda: Sheet())
    expect(TypeError, lambda: Book().copy_sheet({}))
    expect(RuntimeError, lambda: sheet.add_merge_cells(ReEnter(sheet), 1, 1, 1))  # claims
    expect(TypeError, lambda: __import__("pickle").dumps(sheet))
    expect(TypeError, lambda: Book(1))


# ---- the read-only layer -------------------------------------------------------------------------


class HostCell:
    """A host cell read by attribute, its value through a property."""

    def __init__(self, row: int, column: int, value: Any) -> None:
        self.row, self.column, self._value = row, column, value
        self.formula, self.data_type, self.style_id = "=A1", "f", "st"

    @property
    def value(self) -> Any:
        return self._value


class HostSheet:
    def __init__(self, name: str, cells: list[Any]) -> None:
        self.name, self.sheet_state, self.merge_cells, self.cells = name, None, [[1, 2]], cells


def host_sheets() -> list[Any]:
    """Host sheets of every kind: dicts of dicts, objects of objects, and the two mixed, with
    values of every kind."""
    values = [7, 2.5, True, None, "2024-01-02 03:04:05", [1, None, [2.5]], ("t",), "x" * 40]
    cells = [host_cell(r, c, values[(r + c) % len(values)], data_type="n") for r in range(1, 9)
             for c in range(1, 4)]  # fmt: skip
    cells += [host_cell(9, 1, "begin"), host_cell(12, 2, "end"), host_cell(3, 3, "again")]
    objects = [HostCell(r, 2, f"o{r}") for r in range(1, 6)]
    return [
        {"name": "dicts", "sheet_state": "visible", "merge_cells": [[1, 2, 1, 3]], "cells": cells},
        HostSheet("objects", objects),
        HostSheet("mixed", [*cells[:5], *objects[:3]]),
        {"name": "dicts", "sheet_state": "hidden", "merge_cells": None, "cells": []},
    ]


HOSTS = host_sheets()
# The searched sheet read back from its cells: searched, never changed.
(READ,) = Finder([{"name": "S", "sheet_state": "visible", "merge_cells": [], "cells": [
    {"row": c.row, "column": c.column, "value": c.value, "formula": c.formula,
     "data_type": c.data_type, "style_id": c.style} for c in SEARCHED.cells
]}]).sheets  # fmt: skip
LISTED: list[Any] = [*READ.cells[:12], *HOSTS[0]["cells"][12:], *HOSTS[1].cells]


def finder_work() -> None:
    for finder in (Finder(HOSTS), create_finder(HOSTS)):
        finder.sheets
        finder.get_sheet_index(2), finder.get_sheet_index(-1), finder.get_sheet_index(9)
        finder.find_sheet_by_name("objects"), finder.find_sheet_by_name("none")
        finder.find_sheet_by_regex("^OBJ"), finder.find_sheet_by_regex("(?i)^obj")
        finder.get_sheets_with_names(["dicts", "x"]), finder.get_sheets_without_names(("dicts",))
        repr(finder)


def readable_work() -> None:
    (sheet,) = Finder(HOSTS[:1]).sheets
    sheet.name, sheet.sheet_state, sheet.max_row, sheet.max_column, sheet.merge_cells
    sheet.get_value_cell(2, 2), sheet.get_value_cell(99, 99)
    sheet.get_cells_by_range(2, 5, None, 2), sheet.get_cells_by_range()
    repr(sheet)
    for cell in sheet.cells[:6]:
        for name in (
            "row", "column", "letter", "value", "formula", "style", "data_type", "is_formula",
            "is_value_bool", "is_value_numeric", "is_value_integer", "is_value_datetime",
            "is_value_empty",
        ):  # fmt: skip
            getattr(cell, name)
        repr(cell)


def readable_searches_work() -> None:
    family_searches(READ)
    READ.find_cell_by_coords(2, 1), READ.find_cell_by_coords(99, 1)
    READ.find_values_by_col_rows(2, [1, 5, 99]), READ.find_values_by_row_cols(3, range(1, 4))


def readable_functions_work() -> None:
    """The functions over a list of ReadableCell items, host dicts and host objects; results
    from host items are copied out of the list's own records."""
    c = LISTED
    readable.find_cell_by_str("o3", c), readable.find_cells_by_str("again", c)
    readable.find_cell_by_regex("^o", c), readable.find_cells_by_regex("^[a-z]", c)
    readable.find_cells_by_regex("", c)
    readable.find_cell_by_letter("B3", c), readable.find_cell_by_letter("C12", c)
    readable.find_cell_by_coords(3, 3, c), readable.find_value_by_coords(12, 2, c)
    readable.find_cells_range_cols(2, 2, c), readable.find_cells_range_rows(1, 4, c)
    readable.find_cells_multi_regex("^begin$", "^end$", c)
    readable.find_cells_between_regex("^begin$", "^end$", c)
    readable.find_cells_for_cols_by_regex("o", 3, c)
    readable.find_cells_for_rows_by_regex("o", 2, c)
    readable.find_values_by_col_rows(2, (1, 2, 9), c), readable.find_values_by_row_cols(1, [2], c)
    readable.find_cells_by_str("x", [])


class Raising:
    def __str__(self) -> str:
        raise LookupError("from host code")


class RaisingValue(HostCell):
    @property
    def value(self) -> Any:
        raise ZeroDivisionError("from a property")


def self_holding() -> list[Any]:
    a: list[Any] = [1]
    a.append(a)
    return a


DEEP: list[Any] = []
for _ in range(1200):
    DEEP = [DEEP]


def readable_errors_work() -> None:
    ok = host_cell(1, 1, "x")
    bad_cells: list[Callable[[], Any]] = [
        lambda: {"row": 1},  # missing field
        lambda: {**ok, "value": Raising()},
        lambda: RaisingValue(1, 1, "x"),
        lambda: {**ok, "formula": self_holding()},
        lambda: {**ok, "value": DEEP},
        lambda: {**ok, "row": 2**64},
        lambda: {**ok, "style_id": "\udc80"},
        lambda: Book().add_sheet("S").cell(1, 1, "x"),  # no style_id
    ]
    for make in bad_cells:
        expect(Exception, lambda: readable.find_cells_by_regex("x", [ok, READ.cells[0], make()]))
        expect(Exception, lambda: Finder([HOSTS[1], {**HOSTS[0], "cells": [ok, make()]}]))
    expect(AttributeError, lambda: create_finder([HOSTS[0], object()]))
    expect(TypeError, lambda: Finder([{**HOSTS[0], "cells": (ok,)}]))
    expect(RecursionError, lambda: create_finder([{**HOSTS[0], "merge_cells": self_holding()}]))
    expect(RuntimeError, lambda: readable.find_cells_by_regex("(", LISTED))  # bad patterns
    expect(RuntimeError, lambda: readable.find_cells_between_regex("a", "[", LISTED))
    expect(RuntimeError, lambda: READ.find_cells_multi_regex("(?<=a+)b", "x"))
    finder = Finder(HOSTS)
    expect(RuntimeError, lambda: finder.find_sheet_by_regex("("))
    expect(ValueError, lambda: readable.find_cell_by_letter("12", LISTED))  # bad letters
    expect(ValueError, lambda: READ.find_cell_by_letter("AB"))
    expect(TypeError, lambda: readable.find_cells_by_str("x", tuple(LISTED)))  # arguments
    expect(TypeError, lambda: readable.find_values_by_col_rows(1, "12", LISTED))
    expect(OverflowError, lambda: readable.find_values_by_row_cols(1, [70_000], LISTED))
    expect(OverflowError, lambda: READ.find_cell_by_coords(-1, 1))
    expect(TypeError, lambda: READ.get_cells_by_range("1"))
    expect(TypeError, lambda: finder.get_sheets_with_names("dicts"))
    expect(TypeError, lambda: finder.get_sheets_without_names(["a", 1]))
    expect(OverflowError, lambda: finder.get_sheet_index(2**31))
    expect(TypeError, lambda: Finder(tuple(HOSTS)))
    expect(TypeError, lambda: ReadableSheet())
    expect(TypeError, lambda: ReadableCell.value.__get__(Book()))  # receiver check
    expect(AttributeError, lambda: setattr(READ, "name", "x"))


# Lists long enough that the worker pool reads their plain dict cells: plain dicts alone, read-only
# cells alone, and plain dicts around a host object (read in order by the caller).
LONG = [host_cell(r, c, f"v{r}-{c}") for r in range(1, 83) for c in range(1, 51)]
(LONG_READ,) = Finder([{"name": "L", "sheet_state": "", "merge_cells": [], "cells": LONG}]).sheets
LONG_CELLS = LONG_READ.cells
LONG_MIXED = [*LONG[:2000], HostCell(90, 1, "obj"), *LONG[2000:]]


LONG_ALL = [*LONG[:1000], *LONG_CELLS[1000:2000], HostCell(90, 1, "obj"), *LONG[2000:]]


def long_lists_work() -> None:
    Finder([{"name": "L", "sheet_state": "", "merge_cells": [], "cells": LONG_MIXED}, HOSTS[0]])
    readable.find_cells_by_regex("^v2-", LONG), readable.find_cells_by_str("obj", LONG_ALL)
    expect(KeyError, lambda: readable.find_cells_by_str("x", [*LONG, {"row": 1}]))


# Workloads that take long an iteration run a tenth as many.
SLOW = {"long-lists": 10}


WORKLOADS: dict[str, Callable[[], None]] = {
    "book": book_work,
    "sheet": sheet_work,
    "cell": cell_work,
    "searches": searches_work,
    "module": module_work,
    "service": service_work,
    "errors": errors_work,
    "finder": finder_work,
    "readable": readable_work,
    "r-searches": readable_searches_work,
    "r-functions": readable_functions_work,
    "r-errors": readable_errors_work,
    "long-lists": long_lists_work,
}


def run(
    iterations: int, warmup: int, only: list[str] | None = None
) -> dict[str, Growth]:
    tracemalloc.start()
    try:
        return {
            name: measure(work, iterations // SLOW.get(name, 1), warmup // SLOW.get(name, 1))
            for name, work in WORKLOADS.items()
            if not only or name in only
        }
    finally:
        tracemalloc.stop()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--iterations", type=int, default=20_000)
    ap.add_argument("--warmup", type=int, default=1_000)
    ap.add_argument("--only", help="comma-separated workloads: " + ", ".join(WORKLOADS))
    ap.add_argument("--limit", type=float, default=4096.0)
    args = ap.parse_args()
    results = run(args.iterations, args.warmup, args.only.split(",") if args.only else None)
    print(f"growth per 1,000 iterations after {args.warmup} to warm up, {args.iterations} measured")
    print(f"{'workload':<12} {'python':>10} {'C heap':>10} {'RSS':>10}")
    failed = []
    for name, g in results.items():
        print(f"{name:<12} {g.python:>9.0f}B {g.c_heap:>9.0f}B {g.rss:>9.0f}B")
        if g.python > args.limit or g.c_heap > args.limit:
            failed.append(name)
    if failed:
        print(f"growing: {', '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
