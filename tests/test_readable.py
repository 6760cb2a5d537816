"""ReadableCell and ReadableSheet: the reading half of Cell and Sheet over records read from host
objects; read-only, new handles on shared records, and the argument handling they share with the
writable classes."""

from __future__ import annotations

import gc
import inspect
import threading
from typing import Any

import pytest

from conftest import host_cell, host_sheet
from plexa import Book
from plexa.readable import Finder, ReadableCell, ReadableSheet

CELL_MEMBERS = [
    "row",
    "column",
    "letter",
    "value",
    "formula",
    "style",
    "data_type",
    "is_formula",
    "is_value_bool",
    "is_value_numeric",
    "is_value_integer",
    "is_value_datetime",
    "is_value_empty",
]


@pytest.fixture
def sheet() -> ReadableSheet:
    cells = [
        host_cell(2, 1, "7", data_type="n", style_id="bold"),
        host_cell(1, 2, "=A1", formula="=A1", data_type="f"),
        host_cell(1, 1, "head"),
        host_cell(0, 0, "origin"),
        host_cell(1048577, 3, "low"),
        host_cell(3, 16385, "far"),
    ]
    (read,) = Finder([host_sheet("Q1", cells, state="hidden", merge=[[1, 1, 1, 2]])]).sheets
    return read


def coords(cells: list[ReadableCell]) -> list[tuple[int, int]]:
    return [(c.row, c.column) for c in cells]


def test_sheet_members(sheet: ReadableSheet) -> None:
    assert (sheet.name, sheet.sheet_state, sheet.merge_cells) == ("Q1", "hidden", [(1, 1, 1, 2)])
    assert (sheet.max_row, sheet.max_column) == (1048577, 16385)
    assert coords(sheet.cells) == [(0, 0), (1, 1), (1, 2), (2, 1), (3, 16385), (1048577, 3)]
    assert all(type(c) is ReadableCell for c in sheet.cells)
    assert repr(sheet) == "ReadableSheet (Q1) cells: 6"
    assert (sheet.get_value_cell(2, 1), sheet.get_value_cell(99, 99)) == ("7", "")
    assert sheet.get_value_cell(col=2, row=1) == "=A1"


@pytest.mark.parametrize(
    ("bounds", "expected"),
    [
        ({}, [(1, 1), (1, 2), (2, 1)]),  # rows 1..1048576, columns 1..16384
        ({"start_row": 0, "start_col": 0}, [(0, 0), (1, 1), (1, 2), (2, 1)]),
        ({"end_row": None, "end_col": 65535}, [(1, 1), (1, 2), (2, 1), (3, 16385)]),
        ({"start_row": 2, "end_row": 2}, [(2, 1)]),
        ({"end_col": 1}, [(1, 1), (2, 1)]),
        ({"start_row": 5, "end_row": 4}, []),
        ({"start_row": 1048577, "end_row": 4294967295}, [(1048577, 3)]),
    ],
    ids=repr,
)
def test_cells_by_range(sheet: ReadableSheet, bounds: dict[str, Any], expected: Any) -> None:
    assert coords(sheet.get_cells_by_range(**bounds)) == expected


def test_cell_members(sheet: ReadableSheet) -> None:
    origin, head, formula, seven = sheet.cells[:4]
    assert (head.letter, head.value, head.data_type, head.style, head.formula) == (
        "A1",
        "head",
        "s",
        None,
        None,
    )
    assert (formula.is_formula, formula.formula, formula.value) == (True, "=A1", "=A1")
    assert (seven.is_value_integer, seven.is_value_numeric, seven.style) == (True, False, "bold")
    assert (origin.letter, origin.row, origin.column) == ("0", 0, 0)
    assert repr(seven) == "ReadableCell, Coords: Coordinate { row: 2, column: 1 }"
    # Everything a Cell reads, a ReadableCell reads alike: compare with a cell built the same way.
    own = Book().add_sheet("S").cell(2, 1, "7")
    own.style = "bold"
    for name in CELL_MEMBERS:
        assert getattr(seven, name) == getattr(own, name), name


def test_read_only(sheet: ReadableSheet) -> None:
    cell = sheet.cells[0]
    for name in CELL_MEMBERS:
        with pytest.raises(AttributeError):
            setattr(cell, name, "x")
    for name in ["name", "sheet_state", "cells", "max_row", "max_column", "merge_cells"]:
        with pytest.raises(AttributeError):
            setattr(sheet, name, "x")
    # Nothing of Cell's writing half or Sheet's mutating half is there.
    missing_cell = ["hidden_value", "set_value_number", "set_value_integer", "set_value_bool"]
    assert not any(hasattr(cell, n) for n in missing_cell + ["set_value_datetime"])
    missing_sheet = ["cell", "add_merge_cells", "add_comment", "comments", "delete_rows"]
    missing_sheet += ["delete_cols", "set_sheet_state", "set_height_row", "get_width_by_column"]
    assert not any(hasattr(sheet, n) for n in missing_sheet)
    with pytest.raises(AttributeError):
        cell.extra = 1  # type: ignore[attr-defined]


def test_handles_are_new_objects_on_shared_records(sheet: ReadableSheet) -> None:
    a, b = sheet.cells[1], sheet.cells[1]
    assert a is not b and a != b
    assert (a.row, a.column, a.value) == (b.row, b.column, b.value)
    finder = Finder([host_sheet("S", [host_cell(1, 1, "x")])])
    first, again = finder.sheets[0], finder.get_sheet_index(0)
    assert first is not again and first != again
    assert (first.name, coords(first.cells)) == (again.name, coords(again.cells))


def test_handles_outlive_their_finder_and_sheet() -> None:
    finder = Finder([host_sheet("S", [host_cell(1, 1, "x"), host_cell(2, 2, "y")])])
    sheet = finder.sheets[0]
    cell = sheet.cells[1]
    del finder
    gc.collect()
    assert (sheet.name, sheet.get_value_cell(1, 1)) == ("S", "x")
    del sheet
    gc.collect()
    assert (cell.letter, cell.value) == ("B2", "y")


def test_signatures() -> None:
    assert str(inspect.signature(ReadableSheet.get_value_cell)) == "(self, /, row, col)"
    assert str(inspect.signature(ReadableSheet.get_cells_by_range)) == (
        "(self, /, start_row=None, end_row=None, start_col=None, end_col=None)"
    )


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda s: s.get_value_cell("1", 1), TypeError, "argument 'row': "),
        (lambda s: s.get_value_cell(1, 1.0), TypeError, "argument 'col': "),
        (lambda s: s.get_value_cell(-1, 1), OverflowError, "out of range integral type"),
        (lambda s: s.get_value_cell(1, 65536), OverflowError, "out of range integral type"),
        (lambda s: s.get_cells_by_range(end_row=2**32), OverflowError, "out of range integral"),
        (lambda s: s.get_cells_by_range(1, 2, "a"), TypeError, "argument 'start_col': "),
        (
            lambda s: s.get_value_cell(1),
            TypeError,
            "ReadableSheet.get_value_cell() missing 1 required positional argument: 'col'",
        ),
        (
            lambda s: s.get_cells_by_range(1, 2, 3, 4, 5),
            TypeError,
            "ReadableSheet.get_cells_by_range() takes from 0 to 4 positional arguments but 5",
        ),
        (
            lambda s: ReadableSheet.get_value_cell(Book().add_sheet("x"), 1, 1),
            TypeError,
            "'Sheet' object cannot be cast as 'ReadableSheet'",
        ),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_argument_errors(sheet: ReadableSheet, call: Any, error: type, message: str) -> None:
    with pytest.raises(error) as info:
        call(sheet)
    assert str(info.value).startswith(message)


def test_readers_on_many_threads() -> None:
    cells = [host_cell(r, c, f"{r}-{c}") for r in range(1, 101) for c in range(1, 51)]
    (sheet,) = Finder([host_sheet("S", cells)]).sheets
    failures: list[BaseException] = []

    def work() -> None:
        try:
            for _ in range(20):
                assert len(sheet.cells) == 5000
                assert len(sheet.get_cells_by_range(10, 19)) == 500
                assert sheet.get_value_cell(100, 50) == "100-50"
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
