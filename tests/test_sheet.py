"""Sheet: get-or-create of cells, row-major listings, maxima, range selection (also on the worker
pool), name and state, argument handling, and concurrent use from Python threads."""

from __future__ import annotations

import random
import sys
import threading
from collections.abc import Iterator
from typing import Any

import pytest

from plexa import Book, Cell, Sheet

Coords = list[tuple[int, int]]


def coords(cells: list[Cell]) -> Coords:
    return [(c.row, c.column) for c in cells]


def test_new_sheet(sheet: Sheet) -> None:
    assert (sheet.cells, sheet.max_row, sheet.max_column) == ([], 0, 0)
    assert sheet.get_value_cell(1, 1) == ""
    assert (sheet.name, sheet.sheet_state, repr(sheet)) == ("S", "visible", "Sheet (S) cells: 0")


def test_fetch_without_value_returns_the_same_record(sheet: Sheet) -> None:
    first = sheet.cell(3, 2, "7")
    assert first.data_type == "n"
    again = sheet.cell(3, 2)
    assert (again.value, again.is_value_integer, again.data_type) == ("7", True, "s")
    again.style = "bold"
    assert (first.style, first.data_type) == ("bold", "s")
    assert repr(sheet) == "Sheet (S) cells: 1"


def test_fetch_keeps_a_formula_cell(sheet: Sheet) -> None:
    sheet.cell(1, 1, "3").formula = "=1+2"
    c = sheet.cell(1, 1)
    assert (c.data_type, c.is_formula, c.formula, c.value) == ("f", True, "=1+2", "3")


def test_explicit_none_is_no_value(sheet: Sheet) -> None:
    sheet.cell(1, 1, "2.5")
    c = sheet.cell(1, 1, None)
    assert (c.value, c.is_value_numeric, c.data_type) == ("2.5", True, "s")
    c = sheet.cell(row=1, col=1, value=None)
    assert c.value == "2.5"


def test_fetch_with_value_replaces_value_and_formula(sheet: Sheet) -> None:
    sheet.cell(1, 1, "3").formula = "=1+2"
    c = sheet.cell(1, 1, "")
    assert (c.value, c.formula, c.data_type, c.is_value_empty) == ("", None, "s", True)
    c = sheet.cell(1, 1, "true")
    assert (c.value, c.data_type) == ("true", "b")


def test_cells_are_listed_row_major(sheet: Sheet) -> None:
    for r, c in [(2, 5), (1, 9), (2, 1)]:
        sheet.cell(r, c)
    assert (sheet.max_row, sheet.max_column) == (2, 9)
    assert coords(sheet.cells) == [(1, 9), (2, 1), (2, 5)]
    assert (sheet.max_row, sheet.max_column) == (2, 9)
    # More cells after the listing sorted the store, again out of order and at the edges.
    for r, c in [(4294967295, 1), (0, 3), (2, 2), (5, 65535), (1, 9), (0, 0)]:
        sheet.cell(r, c)
    assert (sheet.max_row, sheet.max_column) == (4294967295, 65535)
    expected = [(0, 0), (0, 3), (1, 9), (2, 1), (2, 2), (2, 5), (5, 65535), (4294967295, 1)]
    assert coords(sheet.cells) == expected
    assert (sheet.max_row, sheet.max_column) == (4294967295, 65535)


def test_maxima_are_independent(sheet: Sheet) -> None:
    sheet.cell(5, 1)
    sheet.cell(1, 7)
    assert (sheet.max_row, sheet.max_column) == (5, 7)
    # Neither dimensions, merged ranges nor comments count.
    sheet.set_height_row(90, 1.0)
    sheet.set_width_column(90, 1.0)
    sheet.add_merge_cells(1, 80, 1, 80)
    sheet.add_comment(70, 70, "t", "a")
    assert (sheet.max_row, sheet.max_column, len(sheet.cells)) == (5, 7, 2)



def test_max_column_follows_every_way_of_adding_cells(book: Book, sheet: Sheet) -> None:
    sheet.cell(3, 4)
    # Rows written after the last cell, then over cells already there, then out of order.
    sheet.write_rows([["a", "b"]], row=5, col=6)
    assert (sheet.max_row, sheet.max_column) == (5, 7)
    sheet.write_rows([["x"] * 3], row=3, col=2)
    assert (sheet.max_row, sheet.max_column) == (5, 7)
    sheet.write_rows([["y"] * 9], row=1, col=1)
    assert (sheet.max_row, sheet.max_column) == (5, 9)
    copy = book.copy_sheet(sheet)
    sheet.delete_cols(8, 2)
    assert (sheet.max_row, sheet.max_column) == (5, 7)
    assert (copy.max_row, copy.max_column) == (5, 9)
    sheet.delete_rows(5, 1)
    assert (sheet.max_row, sheet.max_column) == (3, 7)
    sheet.delete_cols(1, 7)
    assert (sheet.max_row, sheet.max_column, len(sheet.cells)) == (0, 0, 0)

@pytest.mark.parametrize("sort_midway", [False, True])
def test_many_cells_out_of_order(sheet: Sheet, sort_midway: bool) -> None:
    """Every cell stays reachable by coordinate while the index grows and the store is sorted."""
    rng = random.Random(7)
    wanted = sorted({(rng.randrange(1, 400), rng.randrange(1, 300)) for _ in range(6000)})
    order = wanted[:]
    rng.shuffle(order)
    for i, (r, c) in enumerate(order):
        sheet.cell(r, c, f"{r}:{c}")
        if sort_midway and i % 1000 == 0:
            assert coords(sheet.cells) == sorted(order[: i + 1])
            # Cells made before the sort are still found, not made again.
            assert sheet.cell(*order[0]).value == "{}:{}".format(*order[0])
            assert repr(sheet) == f"Sheet (S) cells: {i + 1}"
    listed = sheet.cells
    assert coords(listed) == wanted
    assert all(c.value == f"{c.row}:{c.column}" for c in listed)
    assert all(sheet.get_value_cell(r, c) == f"{r}:{c}" for r, c in wanted)
    assert sheet.get_value_cell(400, 300) == ""
    assert (sheet.max_row, sheet.max_column) == (
        max(r for r, _ in wanted),
        max(c for _, c in wanted),
    )
    assert repr(sheet) == f"Sheet (S) cells: {len(wanted)}"


@pytest.mark.parametrize(
    ("text", "shown"), [(None, ""), ("", ""), ("2.50", "2.5"), ("TRUE", "true"), ("x y", "x y")]
)
def test_get_value_cell(sheet: Sheet, text: str | None, shown: str) -> None:
    sheet.cell(2, 2, text)
    assert sheet.get_value_cell(2, 2) == shown
    assert sheet.get_value_cell(row=2, col=3) == ""
    assert len(sheet.cells) == 1  # reading never creates a cell


# fmt: off
RANGE_CELLS: Coords = [
    (0, 0), (0, 5), (1, 1), (1, 16384), (1, 16385), (2, 0), (2, 3), (2, 16384),
    (3, 1), (5, 2), (1048576, 1), (1048577, 2),
]
# fmt: on


@pytest.fixture
def range_sheet(sheet: Sheet) -> Sheet:
    for r, c in reversed(RANGE_CELLS):
        sheet.cell(r, c, f"{r}:{c}")
    return sheet


DEFAULT_HITS: Coords = [(1, 1), (1, 16384), (2, 3), (2, 16384), (3, 1), (5, 2), (1048576, 1)]
NO_BOUNDS = dict.fromkeys(["start_row", "end_row", "start_col", "end_col"])


@pytest.mark.parametrize(
    ("kwargs", "expected"),
    [
        ({}, DEFAULT_HITS),
        (NO_BOUNDS, DEFAULT_HITS),
        ({"start_row": 2, "end_row": 2}, [(2, 3), (2, 16384)]),
        ({"end_col": 3}, [(1, 1), (2, 3), (3, 1), (5, 2), (1048576, 1)]),
        ({"start_row": 5, "end_row": 4}, []),
        ({"start_col": 4, "end_col": 3}, []),
        ({"start_row": 0, "start_col": 0, "end_row": 2, "end_col": 3},
         [(0, 0), (1, 1), (2, 0), (2, 3)]),
        ({"start_row": 2, "end_row": 4294967295, "start_col": 16384, "end_col": 65535},
         [(2, 16384)]),
        ({"start_row": 1048577}, []),
        ({"start_row": 1048577, "end_row": 1048577}, [(1048577, 2)]),
    ],
)  # fmt: skip
def test_get_cells_by_range(range_sheet: Sheet, kwargs: dict[str, Any], expected: Coords) -> None:
    found = range_sheet.get_cells_by_range(**kwargs)
    assert coords(found) == expected
    assert all(c.value == f"{c.row}:{c.column}" for c in found)


def test_get_cells_by_range_positional(range_sheet: Sheet) -> None:
    assert coords(range_sheet.get_cells_by_range(1, 3, 1, 3)) == [(1, 1), (2, 3), (3, 1)]
    assert coords(range_sheet.get_cells_by_range(None, 2)) == DEFAULT_HITS[:4]


def test_get_cells_by_range_on_the_worker_pool(sheet: Sheet) -> None:
    """Large enough that the filter is split over worker threads; checked against a plain filter."""
    rng = random.Random(11)
    rows, cols = list(range(0, 300)), list(range(0, 250))
    pairs = [(r, c) for r in rows for c in cols]
    rng.shuffle(pairs)
    for r, c in pairs:
        sheet.cell(r, c)
    everything = coords(sheet.cells)
    assert len(everything) == 75000
    for bounds in [
        (None, None, None, None),
        (10, 120, 5, 150),
        (299, 299, 0, 300),
        (0, 0, 1, 1),
        (200, 100, 1, 10),
    ]:
        sr, er, sc, ec = bounds
        lo_r, hi_r = 1 if sr is None else sr, 1048576 if er is None else er
        lo_c, hi_c = 1 if sc is None else sc, 16384 if ec is None else ec
        expected = [(r, c) for r, c in everything if lo_r <= r <= hi_r and lo_c <= c <= hi_c]
        found = sheet.get_cells_by_range(sr, er, sc, ec)
        assert coords(found) == expected, bounds
    # The handles are the sheet's own records.
    sheet.get_cells_by_range(150, 150, 7, 7)[0].value = "hit"
    assert sheet.get_value_cell(150, 7) == "hit"


def test_name_and_state(book: Book, sheet: Sheet) -> None:
    other = book.add_sheet("Other")
    sheet.name = "Other"  # names need not be unique
    assert (sheet.name, other.name, repr(sheet)) == ("Other", "Other", "Sheet (Other) cells: 0")
    sheet.set_sheet_state("archived")
    assert sheet.sheet_state == "archived"
    sheet.set_sheet_state(state="")
    sheet.name = "Ünïcode ✓"
    assert (sheet.sheet_state, sheet.name) == ("", "Ünïcode ✓")
    # Every handle to the sheet sees the change.
    assert [s.name for s in book.sheets] == ["Ünïcode ✓", "Other"]


def test_name_and_state_errors(sheet: Sheet) -> None:
    with pytest.raises(
        TypeError, match="^argument 'val': 'NoneType' object cannot be cast as 'str'$"
    ):
        sheet.name = None  # type: ignore[assignment]
    with pytest.raises(TypeError, match="^argument 'state': 'int' object cannot be cast as 'str'$"):
        sheet.set_sheet_state(1)  # type: ignore[arg-type]
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del sheet.name
    for name in ("sheet_state", "cells", "max_row", "max_column", "merge_cells", "comments"):
        with pytest.raises(AttributeError):
            setattr(sheet, name, getattr(sheet, name))
    assert (sheet.name, sheet.sheet_state) == ("S", "visible")


_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize(
    ("args", "kwargs", "exc", "message"),
    [
        ((1, 65536), {}, OverflowError, _RANGE),
        ((-1, 1), {}, OverflowError, _RANGE),
        ((2**32, 1), {}, OverflowError, _RANGE),
        ((1, -1), {}, OverflowError, _RANGE),
        ((2**70, 1), {}, OverflowError, None),
        ((1.0, 1), {}, TypeError,
         "argument 'row': 'float' object cannot be interpreted as an integer"),
        ((1, "A"), {}, TypeError,
         "argument 'col': 'str' object cannot be interpreted as an integer"),
        ((1, 1, 5), {}, TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    ],
)  # fmt: skip
def test_cell_argument_errors(
    sheet: Sheet, args: tuple[Any, ...], kwargs: dict[str, Any], exc: type[Exception],
    message: str | None,
) -> None:  # fmt: skip
    with pytest.raises(exc) as info:
        sheet.cell(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert sheet.cells == []


def test_extreme_coordinates_are_valid(sheet: Sheet) -> None:
    c = sheet.cell(4294967295, 65535, "edge")
    assert (c.row, c.column, sheet.get_value_cell(4294967295, 65535)) == (4294967295, 65535, "edge")
    assert sheet.cell(True, 1).row == 1  # bool is an int


@pytest.mark.parametrize(
    ("call", "exc"),
    [
        (lambda s: s.get_value_cell(-1, 1), OverflowError),
        (lambda s: s.get_value_cell(1, 65536), OverflowError),
        (lambda s: s.get_cells_by_range(end_col=65536), OverflowError),
        (lambda s: s.get_cells_by_range(start_row=-1), OverflowError),
        (lambda s: s.get_cells_by_range(start_row="1"), TypeError),
    ],
)
def test_read_argument_errors(sheet: Sheet, call: Any, exc: type[Exception]) -> None:
    with pytest.raises(exc):
        call(sheet)


@pytest.mark.parametrize(
    ("method", "args"),
    [
        ("set_sheet_state", ("x",)),
        ("set_height_row", (1, 1.0)),
        ("set_hidden_row", (1, True)),
        ("set_width_column", (1, 1.0)),
        ("set_hidden_column", (1, True)),
        ("add_merge_cells", (1, 1, 1, 1)),
        ("add_comment", (1, 1, "t", "a")),
    ],
)
def test_writers_return_none(sheet: Sheet, method: str, args: tuple[Any, ...]) -> None:
    assert getattr(sheet, method)(*args) is None


@pytest.fixture
def fast_switching() -> Iterator[None]:
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


@pytest.mark.usefixtures("fast_switching")
def test_threads_build_and_read_one_sheet(sheet: Sheet) -> None:
    workers, rows_each, cols = 4, 30, 40
    start = threading.Barrier(workers + 2)  # builders, the reader and this thread
    errors: list[BaseException] = []
    shared: list[Cell] = []

    def build(t: int) -> None:
        try:
            start.wait()
            rng = random.Random(t)
            mine = [
                (r, c)
                for r in range(t * rows_each + 1, (t + 1) * rows_each + 1)
                for c in range(1, cols + 1)
            ]
            rng.shuffle(mine)
            for i, (r, c) in enumerate(mine):
                sheet.cell(r, c, f"{r}:{c}")
                shared.append(sheet.cell(0, 1))  # one cell every thread fetches
                if i % 97 == 0:
                    listed = coords(sheet.cells)
                    assert listed == sorted(listed)
                    assert all(
                        sheet.get_value_cell(r2, c2) == f"{r2}:{c2}" for r2, c2 in listed if r2
                    )
                    part = coords(sheet.get_cells_by_range(start_row=r, end_row=r))
                    assert (r, c) in part
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    def read() -> None:
        try:
            start.wait()
            for _ in range(200):
                listed = sheet.cells
                assert coords(listed) == sorted(coords(listed))
                assert all(c.value in ("", f"{c.row}:{c.column}") for c in listed)
                assert sheet.max_row <= workers * rows_each
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=build, args=(t,)) for t in range(workers)]
    threads.append(threading.Thread(target=read))
    for th in threads:
        th.start()
    start.wait()
    for th in threads:
        th.join()
    assert errors == []

    expected = [(0, 1)] + [
        (r, c) for r in range(1, workers * rows_each + 1) for c in range(1, cols + 1)
    ]
    assert coords(sheet.cells) == expected
    assert all(sheet.get_value_cell(r, c) == f"{r}:{c}" for r, c in expected[1:])
    shared[0].value = "seen by all"
    assert {c.value for c in shared} == {"seen by all"}
