"""Row heights, column widths and hidden flags: defaults, per-row/column records, conversions."""

from __future__ import annotations

import math
from typing import Any

import pytest

from plexa import DEFAULT_COLUMN_WIDTH, DEFAULT_ROW_HEIGHT, Book, Sheet


def row_state(s: Sheet, row: int) -> tuple[float, bool]:
    return s.get_height_by_row(row), s.get_hidden_by_row(row)


def col_state(s: Sheet, col: int) -> tuple[float, bool]:
    return s.get_width_by_column(col), s.get_hidden_by_column(col)


@pytest.mark.parametrize(("row", "col"), [(0, 0), (1, 1), (4294967295, 65535)])
def test_defaults(sheet: Sheet, row: int, col: int) -> None:
    assert row_state(sheet, row) == (DEFAULT_ROW_HEIGHT, False) == (20.0, False)
    assert col_state(sheet, col) == (DEFAULT_COLUMN_WIDTH, False) == (22.5, False)
    assert type(sheet.get_height_by_row(row)) is float
    assert type(sheet.get_width_by_column(col)) is float


def test_row_height_and_hidden_are_independent_fields(sheet: Sheet) -> None:
    sheet.set_height_row(3, 31.5)
    assert row_state(sheet, 3) == (31.5, False)
    sheet.set_hidden_row(3, True)
    assert row_state(sheet, 3) == (31.5, True)
    sheet.set_hidden_row(row_num=3, val=False)
    assert row_state(sheet, 3) == (31.5, False)
    assert row_state(sheet, 2) == row_state(sheet, 4) == (20.0, False)


def test_hiding_an_untouched_column_keeps_the_default_width(sheet: Sheet) -> None:
    sheet.set_hidden_column(4, True)
    assert col_state(sheet, 4) == (22.5, True)
    sheet.set_width_column(col_num=4, val=9.0)
    assert col_state(sheet, 4) == (9.0, True)
    assert col_state(sheet, 5) == (22.5, False)


def test_rows_and_columns_are_separate(sheet: Sheet) -> None:
    sheet.set_height_row(7, 1.0)
    sheet.set_hidden_row(7, True)
    assert col_state(sheet, 7) == (22.5, False)
    sheet.set_width_column(8, 2.0)
    assert row_state(sheet, 8) == (20.0, False)


class _Floaty:
    def __float__(self) -> float:
        return 3.25


@pytest.mark.parametrize(
    ("val", "stored"),
    [
        (0, 0.0),
        (True, 1.0),
        (-1.5, -1.5),
        (1e308, 1e308),
        (-math.inf, -math.inf),
        (_Floaty(), 3.25),
    ],
)
def test_sizes_are_stored_unchecked(sheet: Sheet, val: Any, stored: float) -> None:
    sheet.set_width_column(2, val)
    sheet.set_height_row(2, val)
    for got in (sheet.get_width_by_column(2), sheet.get_height_by_row(2)):
        assert type(got) is float and got == stored


def test_nan_size(sheet: Sheet) -> None:
    sheet.set_height_row(1, math.nan)
    assert math.isnan(sheet.get_height_by_row(1))


def test_dimensions_create_no_cells(sheet: Sheet) -> None:
    sheet.cell(2, 2)
    sheet.set_height_row(50, 5.0)
    sheet.set_hidden_column(60, True)
    assert (sheet.max_row, sheet.max_column, len(sheet.cells)) == (2, 2, 1)


_RANGE = "out of range integral type conversion attempted"


_NOT_BOOL = "argument 'val': '{}' object cannot be cast as 'bool'"
_NOT_INT = "argument '{}': '{}' object cannot be interpreted as an integer"


@pytest.mark.parametrize(
    ("method", "args", "exc", "message"),
    [
        ("set_hidden_row", (1, 1), TypeError, _NOT_BOOL.format("int")),
        ("set_hidden_column", (1, None), TypeError, _NOT_BOOL.format("NoneType")),
        ("set_width_column", (1, "2"), TypeError, None),
        ("set_height_row", (1, None), TypeError, None),
        ("set_width_column", (65536, 1.0), OverflowError, _RANGE),
        ("set_hidden_column", (-1, True), OverflowError, _RANGE),
        ("set_height_row", (2**32, 1.0), OverflowError, _RANGE),
        ("set_height_row", (-1, 1.0), OverflowError, _RANGE),
        ("set_height_row", (1.0, 2.0), TypeError, _NOT_INT.format("row_num", "float")),
        ("set_width_column", ("A", 2.0), TypeError, _NOT_INT.format("col_num", "str")),
        ("get_height_by_row", (-1,), OverflowError, _RANGE),
        ("get_hidden_by_row", (2**32,), OverflowError, _RANGE),
        ("get_width_by_column", (65536,), OverflowError, _RANGE),
        ("get_hidden_by_column", ("A",), TypeError, _NOT_INT.format("col_num", "str")),
    ],
)  # fmt: skip
def test_argument_errors(
    sheet: Sheet, method: str, args: tuple[Any, ...], exc: type[Exception], message: str | None
) -> None:
    with pytest.raises(exc) as info:
        getattr(sheet, method)(*args)
    if message is not None:
        assert str(info.value) == message
    elif exc is TypeError:
        assert str(info.value).startswith("argument 'val': ")
    assert row_state(sheet, 1) == (20.0, False)
    assert col_state(sheet, 1) == (22.5, False)


def test_copies_of_a_sheet_have_their_own_records() -> None:
    book = Book()
    source = book.add_sheet("S")
    source.set_height_row(3, 31.5)
    source.set_hidden_column(2, True)
    copy = book.copy_sheet(source)
    assert (row_state(copy, 3), col_state(copy, 2)) == ((31.5, False), (22.5, True))
    copy.set_height_row(3, 40.0)
    copy.set_hidden_row(9, True)
    source.set_width_column(2, 1.0)
    assert (row_state(source, 3), row_state(source, 9), col_state(source, 2)) == (
        (31.5, False),
        (20.0, False),
        (1.0, True),
    )
    assert (row_state(copy, 3), row_state(copy, 9), col_state(copy, 2)) == (
        (40.0, False),
        (20.0, True),
        (22.5, True),
    )
