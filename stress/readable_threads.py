"""The read-only layer's part of the thread stress: threads that search read-only sheets and
lists of cells, and read host sheets into finders, while the threads of threads.py write the
writable model.

Read-only data never changes, so every answer is checked whole against a small model of the
searches over the cells as read: the sheet searches (which let other Python threads run), the
search functions of plexa.readable over one shared list mixing ReadableCell items, host dicts and
host objects whose fields run Python code (a tail of other cells comes and goes at its end while
it is read), and Finder and create_finder over the shared host sheets.
"""

from __future__ import annotations

import os
import random
import re
import sys
import time
from collections import Counter
from collections.abc import Callable
from typing import Any

import plexa.readable as readable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from host_objects import host_cell  # noqa: E402
from plexa import column_number_to_letter
from plexa.readable import Finder, ReadableCell, ReadableSheet, create_finder

COLS = 4  # of the grid; the markers sit in the column after them
TAIL_COL = 9  # the column of the cells of the shared list's changing tail

Item = tuple[int, int, str]  # row, column, value: a cell as the model sees it


class PropertyCell:
    """A host cell read by attribute: its value through a property, the rest through
    __getattr__, so reading it runs Python code (and lets other threads in)."""

    def __init__(self, row: int, column: int, value: str) -> None:
        self._fields = host_cell(row, column, value)

    @property
    def value(self) -> str:
        return self._fields["value"]

    def __getattr__(self, name: str) -> Any:
        try:
            return self.__dict__["_fields"][name]
        except KeyError:
            raise AttributeError(name) from None


class HostSheet:
    def __init__(self, name: str, state: str, cells: list[Any]) -> None:
        self.name, self.sheet_state, self.merge_cells, self.cells = name, state, None, cells


class ReadOnly:
    """The host sheets, the finder made from them, the shared list and what they all hold."""

    def __init__(self, rows: int, seed: int) -> None:
        rng = random.Random(seed * 17)
        self.rows = rows
        grid = [(r, c, f"g{r}-{c}") for r in range(1, rows + 1) for c in range(1, COLS + 1)]
        grid += [(1, COLS + 1, "begin"), (rows, COLS + 1, "end")]
        listed = grid[:]
        rng.shuffle(listed)  # a sheet lists its cells in row-major order, whatever order it got
        objects = [PropertyCell(r, 1, f"o{r}") for r in range(1, rows + 1)]
        # Sheet states tell sheets of the same name apart.
        self.hosts: list[Any] = [
            {"name": "grid", "sheet_state": "0", "merge_cells": [[1, 2, 1, 2]],
             "cells": [host_cell(*i) for i in listed]},
            HostSheet("objects", "1", objects),
            {"name": "grid", "sheet_state": "2", "merge_cells": None, "cells": []},
            HostSheet("Summary", "3", [PropertyCell(1, 1, "s")]),
        ]  # fmt: skip
        self.sheet_cells = {"0": sorted(grid), "1": [(r, 1, f"o{r}") for r in range(1, rows + 1)],
                            "2": [], "3": [(1, 1, "s")]}  # fmt: skip
        self.finder = Finder(self.hosts)
        self.grid = self.finder.sheets[0]

        # The shared list: the grid again, in another order, half as the grid sheet's own
        # ReadableCell items, the rest as host dicts and host objects.
        records = {(c.row, c.column): c for c in self.grid.cells}
        order = grid[:]
        rng.shuffle(order)
        self.shared: list[Any] = []
        for k, (r, c, v) in enumerate(order):
            kind = k % 4
            if kind < 2:
                self.shared.append(records[(r, c)])
            else:
                self.shared.append(host_cell(r, c, v) if kind == 2 else PropertyCell(r, c, v))
        self.shared_items = order
        self.stable = len(order)


# ---- the model -----------------------------------------------------------------------------------


def column_of(letters: str) -> int:
    n = 0
    for ch in letters.upper():
        n = n * 26 + ord(ch) - 64
    return n


def markers(items: list[Item], before: str, after: str) -> list[int]:
    """Positions of the marker cells: an opener, then the next closer, and so on."""
    found, open_ = [], False
    for i, (_, _, v) in enumerate(items):
        if re.search(after if open_ else before, v, re.I):
            found.append(i)
            open_ = not open_
    return found


def expected(name: str, args: tuple[Any, ...], items: list[Item]) -> Any:
    """What search `name` gives over `items` in their order, for the arguments queries() makes."""

    def first(test: Callable[[Item], bool]) -> Item | None:
        return next((i for i in items if test(i)), None)

    def every(test: Callable[[Item], bool]) -> list[Item]:
        return [i for i in items if test(i)]

    a = args
    if name == "find_cell_by_str":
        return first(lambda i: i[2] == a[0].strip())
    if name == "find_cells_by_str":
        return every(lambda i: i[2] == a[0].strip())
    if name == "find_cell_by_regex":
        return first(lambda i: re.search(a[0], i[2], re.I) is not None)
    if name == "find_cells_by_regex":
        return every(lambda i: re.search(a[0], i[2], re.I) is not None)
    if name == "find_cell_by_letter":
        m = re.fullmatch(r"([A-Za-z]+)(\d+)", a[0])
        assert m is not None
        return first(lambda i: (i[0], i[1]) == (int(m[2]), column_of(m[1])))
    if name == "find_cell_by_coords":
        return first(lambda i: (i[0], i[1]) == a)
    if name == "find_value_by_coords":
        found = first(lambda i: (i[0], i[1]) == a)
        return found and found[2]
    if name == "find_cells_range_cols":
        return every(lambda i: a[0] <= i[1] <= a[1])
    if name == "find_cells_range_rows":
        return every(lambda i: a[0] <= i[0] <= a[1])
    if name == "find_values_by_col_rows":
        return [i[2] for i in items if i[1] == a[0] and i[0] in a[1]]
    if name == "find_values_by_row_cols":
        return [i[2] for i in items if i[0] == a[0] and i[1] in a[1]]
    if name == "find_cells_for_cols_by_regex":
        return every(lambda i: i[0] <= a[1] and re.search(a[0], i[2], re.I) is not None)
    if name == "find_cells_for_rows_by_regex":
        return every(lambda i: i[1] <= a[1] and re.search(a[0], i[2], re.I) is not None)
    found = markers(items, *a)
    if name == "find_cells_multi_regex":
        return [items[p] for p in found]
    assert name == "find_cells_between_regex"
    if not found:
        return []
    low = items[found[0]][0]
    high = items[found[1]][0] if len(found) > 1 else 2**32
    return every(lambda i: low <= i[0] <= high)


def queries(rng: random.Random, rows: int) -> list[tuple[str, tuple[Any, ...]]]:
    """One call of each of the fifteen searches, about a random place of the grid."""
    r, c = rng.randint(1, rows), rng.randint(1, COLS)
    return [
        ("find_cell_by_str", (f" g{r}-{c}\t",)),
        ("find_cells_by_str", (f"g{r}-{c}",)),
        ("find_cell_by_regex", (f"^G{r}-",)),
        ("find_cells_by_regex", (f"-{c}$",)),
        ("find_cell_by_letter", (f"{column_number_to_letter(c)}{r}",)),
        ("find_cell_by_coords", (r, c)),
        ("find_value_by_coords", (r, c)),
        ("find_cells_range_cols", (c, c + 1)),
        ("find_cells_range_rows", (r, r + 3)),
        ("find_values_by_col_rows", (c, [r, r + 1, rows + 5])),
        ("find_values_by_row_cols", (r, [c, COLS + 1, 99])),
        ("find_cells_for_cols_by_regex", (f"-{c}$", r)),
        ("find_cells_for_rows_by_regex", (f"^g{r}-", c)),
        ("find_cells_multi_regex", ("^begin$", "^END$")),
        ("find_cells_between_regex", ("^begin$", f"^g{r}-{c}$")),
    ]


def seen(found: Any) -> Any:
    """A result as the model writes it; every cell must be a ReadableCell."""
    if found is None or isinstance(found, str):
        return found
    if isinstance(found, ReadableCell):
        return (found.row, found.column, found.value)
    return [seen(f) if not isinstance(f, str) else f for f in found]


def state(sheet: ReadableSheet | None) -> str | None:
    """The sheet's state, which tells the sheets apart; None for no sheet."""
    return sheet and sheet.sheet_state


def check(ok: bool, what: str) -> None:
    if not ok:
        raise AssertionError(what)


# ---- the threads -------------------------------------------------------------------------------


def sheet_searcher(s: Any, n: int, ops: Counter[str]) -> None:
    """The fifteen searches of one ReadableSheet shared by the threads, and its listings."""
    ro: ReadOnly = s.read_only
    rng = random.Random(s.seed * 101 + n)
    sheet, cells = ro.grid, ro.sheet_cells["0"]
    while s.running():
        for name, args in queries(rng, ro.rows):
            got = seen(getattr(sheet, name)(*args))
            check(got == expected(name, args, cells), f"sheet {name}{args}: {got}")
        r = rng.randint(1, ro.rows)
        check(seen(sheet.get_cells_by_range(r, r + 1)) == expected("find_cells_range_rows",
              (r, r + 1), cells), "range")  # fmt: skip
        check(sheet.get_value_cell(r, 1) == f"g{r}-1", "value of a cell")
        check(seen(sheet.cells) == cells, "cells")
        ops["readable search"] += 16
        ops["listing"] += 1


def without_tail(found: Any) -> Any:
    """A result over the shared list without the cells of its tail, which only a band without
    an end can take in: after every other cell, since they come last in the list."""
    if not isinstance(found, list) or not found or not isinstance(found[0], tuple):
        return found
    kept = [f for f in found if f[1] != TAIL_COL]
    check(found[: len(kept)] == kept, "a cell of the tail before others")
    return kept


def list_searcher(s: Any, n: int, ops: Counter[str]) -> None:
    """The fifteen search functions over the shared list while its tail changes."""
    ro: ReadOnly = s.read_only
    rng = random.Random(s.seed * 103 + n)
    while s.running():
        for name, args in queries(rng, ro.rows):
            got = without_tail(seen(getattr(readable, name)(*args, ro.shared)))
            check(got == expected(name, args, ro.shared_items), f"list {name}{args}: {got}")
        ops["function search"] += 15


def tail_changer(s: Any, ops: Counter[str]) -> None:
    """Adds cells to the end of the shared list and takes them off again while it is read."""
    ro: ReadOnly = s.read_only
    rng = random.Random(s.seed * 107)
    k = 0
    while s.running():
        for _ in range(rng.randint(1, 20)):
            k += 1
            row = ro.rows + 10 + k % 1000
            make = PropertyCell if k % 2 else host_cell
            ro.shared.append(make(row, TAIL_COL, "tail"))
            ops["list change"] += 1
        while len(ro.shared) > ro.stable:
            ro.shared.pop()
            ops["list change"] += 1
        time.sleep(0.0005)  # the list's readers get the interpreter between the changes


def finder_maker(s: Any, n: int, ops: Counter[str]) -> None:
    """Finders made from the shared host sheets, both ways, and asked every question."""
    ro: ReadOnly = s.read_only
    rng = random.Random(s.seed * 109 + n)
    make = [Finder, create_finder]
    while s.running():
        finder = make[rng.randrange(2)](ro.hosts)
        sheets: list[ReadableSheet] = finder.sheets
        check([x.sheet_state for x in sheets] == ["0", "1", "2", "3"], "sheets")
        i = rng.randrange(4)
        check(seen(sheets[i].cells) == ro.sheet_cells[str(i)], f"cells of sheet {i}")
        check(state(finder.get_sheet_index(i)) == str(i), "by index")
        check(state(finder.find_sheet_by_name("grid")) == "0", "by name")
        check(state(finder.find_sheet_by_regex("^Sum")) == "3", "by pattern")
        check(finder.find_sheet_by_regex("^sum") is None, "patterns keep letter case")
        with_names = finder.get_sheets_with_names(["grid", "none"])
        check([x.sheet_state for x in with_names] == ["0", "2"], "with names")
        without = finder.get_sheets_without_names(("grid",))
        check([x.sheet_state for x in without] == ["1", "3"], "without names")
        r = rng.randint(1, ro.rows)
        check(sheets[1].find_value_by_coords(r, 1) == f"o{r}", "a search of a new sheet")
        ops["finder"] += 1
        ops["finder question"] += 8


def jobs(s: Any, searchers: int) -> list[tuple[str, Callable[..., None], tuple[Any, ...]]]:
    """The read-only threads over `s` (threads.Shared); their data goes to s.read_only."""
    s.read_only = ReadOnly(s.rows, s.seed)
    found: list[tuple[str, Callable[..., None], tuple[Any, ...]]] = []
    found += [(f"sheet searcher {n}", sheet_searcher, (n,)) for n in range(searchers)]
    found += [(f"list searcher {n}", list_searcher, (n,)) for n in range(searchers)]
    found += [("tail changer", tail_changer, ()), ("finder maker", finder_maker, (0,))]
    return found


def final_check(s: Any) -> list[str]:
    """The read-only data is as it was read, and the shared list's stable part is untouched."""
    ro: ReadOnly = s.read_only
    errors = []
    if seen(ro.grid.cells) != ro.sheet_cells["0"]:
        errors.append("the grid sheet changed")
    listed = seen(readable.find_cells_range_rows(0, 2**32 - 1, ro.shared))
    if listed[: ro.stable] != ro.shared_items:
        errors.append("the shared list's cells changed")
    return errors
