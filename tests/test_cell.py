"""Cell handles: defaults, value and formula interplay, the typed setters' conversions, the value
parse as seen through a cell, shared records, and the attribute protocol."""

from __future__ import annotations

import datetime as dt
from collections.abc import Callable
from typing import Any

import pytest

from plexa import Book, Cell, Sheet

PREDICATES = (
    "is_value_empty",
    "is_value_bool",
    "is_value_numeric",
    "is_value_integer",
    "is_value_datetime",
)


@pytest.fixture
def cell(sheet: Sheet) -> Cell:
    return sheet.cell(1, 1)


def true_predicates(c: Cell) -> set[str]:
    return {p for p in PREDICATES if getattr(c, p)}


def state(c: Cell) -> tuple[Any, ...]:
    return (c.value, c.data_type, c.formula, c.style, c.hidden_value, true_predicates(c))


def test_new_cell_defaults(cell: Cell) -> None:
    assert state(cell) == ("", "s", None, None, None, {"is_value_empty"})
    assert (cell.row, cell.column, cell.letter, cell.is_formula) == (1, 1, "A1", False)


# text -> (text form, data type, the one predicate that holds or None for Text)
PARSE_TABLE = [
    ("", "", "s", "is_value_empty"),
    (" ", " ", "s", None),
    ("abc", "abc", "s", None),
    ("TRUE", "true", "b", "is_value_bool"),
    ("tRUE", "true", "b", "is_value_bool"),
    ("False", "false", "b", "is_value_bool"),
    ("TRUE ", "TRUE ", "s", None),
    ("42", "42", "n", "is_value_integer"),
    ("+42", "42", "n", "is_value_integer"),
    ("-0", "0", "n", "is_value_integer"),
    ("-2147483648", "-2147483648", "n", "is_value_integer"),
    ("2147483648", "2147483648", "n", "is_value_numeric"),
    ("1.50", "1.5", "n", "is_value_numeric"),
    ("5.0", "5", "n", "is_value_numeric"),
    ("1e3", "1000", "n", "is_value_numeric"),
    ("NaN", "NaN", "n", "is_value_numeric"),
    ("-inf", "-inf", "n", "is_value_numeric"),
    ("Infinity", "inf", "n", "is_value_numeric"),
    (" 1", " 1", "s", None),
    ("2024-03-01 08:05:09", "2024-03-01 08:05:09", "d", "is_value_datetime"),
    ("2024-02-30 00:00:00", "2024-02-30 00:00:00", "s", None),
    ("2024-03-01", "2024-03-01", "s", None),
    ("2024-03-01T08:05:09", "2024-03-01T08:05:09", "s", None),
    # Every form the text form writes reads back: fractions of 3, 6 or 9 digits, a leap second,
    # a signed year; other fractions stay text.
    ("2024-03-01 08:05:09.250", "2024-03-01 08:05:09.250", "d", "is_value_datetime"),
    ("2024-03-01 08:05:09.000010", "2024-03-01 08:05:09.000010", "d", "is_value_datetime"),
    ("2024-03-01 08:05:09.000000001", "2024-03-01 08:05:09.000000001", "d", "is_value_datetime"),
    ("2016-12-31 23:59:60", "2016-12-31 23:59:60", "d", "is_value_datetime"),
    ("2016-12-31 23:59:60.500", "2016-12-31 23:59:60.500", "d", "is_value_datetime"),
    ("+10000-01-01 00:00:00", "+10000-01-01 00:00:00", "d", "is_value_datetime"),
    ("2024-03-01 08:05:09.25", "2024-03-01 08:05:09.25", "s", None),
    ("2024-03-01 08:05:09.000", "2024-03-01 08:05:09.000", "s", None),
    ("2024-03-01 08:05:09.", "2024-03-01 08:05:09.", "s", None),
    ("2024-03-01 08:05:59.1234567890", "2024-03-01 08:05:59.1234567890", "s", None),
    ("2024-03-01 08:05:58.5x0", "2024-03-01 08:05:58.5x0", "s", None),
    ("2024-03-01 08:05:61", "2024-03-01 08:05:61", "s", None),
]


def _via_setter(sheet: Sheet, text: str) -> Cell:
    c = sheet.cell(1, 1)
    c.value = text
    return c


def _via_sheet(sheet: Sheet, text: str) -> Cell:
    return sheet.cell(1, 1, text)


@pytest.mark.parametrize("route", [_via_setter, _via_sheet], ids=["setter", "sheet.cell"])
@pytest.mark.parametrize(("text", "shown", "code", "predicate"), PARSE_TABLE)
def test_value_parse_through_cell(
    sheet: Sheet,
    route: Callable[[Sheet, str], Cell],
    text: str,
    shown: str,
    code: str,
    predicate: str | None,
) -> None:
    c = route(sheet, text)
    assert (c.value, c.data_type) == (shown, code)
    assert true_predicates(c) == ({predicate} if predicate else set())
    assert sheet.get_value_cell(1, 1) == shown


def test_formula_keeps_value_until_a_value_is_set(cell: Cell) -> None:
    cell.value = "5"
    cell.formula = "=A1+1"
    assert (cell.data_type, cell.is_formula, cell.value, cell.formula) == ("f", True, "5", "=A1+1")
    assert cell.is_value_integer
    cell.set_value_number(2)
    assert (cell.formula, cell.data_type, cell.value, cell.is_formula) == (None, "n", "2", False)


@pytest.mark.parametrize(
    ("setter", "arg", "code"),
    [
        ("value", "x", "s"),
        ("value", "", "s"),
        ("set_value_number", 2.5, "n"),
        ("set_value_integer", 7, "n"),
        ("set_value_bool", False, "b"),
        ("set_value_datetime", dt.datetime(2024, 1, 2), "d"),
    ],
)
def test_every_value_setter_clears_the_formula(
    cell: Cell, setter: str, arg: Any, code: str
) -> None:
    cell.formula = "=B2"
    cell.style = "bold"
    cell.hidden_value = "h"
    if setter == "value":
        cell.value = arg
    else:
        assert getattr(cell, setter)(arg) is None
    assert (cell.formula, cell.data_type, cell.is_formula) == (None, code, False)
    assert (cell.style, cell.hidden_value) == ("bold", "h")


def test_empty_formula_is_still_a_formula(cell: Cell) -> None:
    cell.formula = ""
    assert (cell.formula, cell.data_type, cell.is_formula) == ("", "f", True)


def test_style_and_hidden_value_leave_value_and_type_alone(cell: Cell) -> None:
    cell.set_value_integer(3)
    cell.style = "s1"
    cell.hidden_value = "secret"
    cell.style = "s2"
    assert state(cell) == ("3", "n", None, "s2", "secret", {"is_value_integer"})


class _Floaty:
    def __float__(self) -> float:
        return 6.25


class _Indexy:
    def __index__(self) -> int:
        return -12


class _StampSubclass(dt.datetime):
    pass


@pytest.mark.parametrize(
    ("method", "arg", "shown", "predicate"),
    [
        ("set_value_number", 3, "3", "is_value_numeric"),
        ("set_value_number", True, "1", "is_value_numeric"),
        ("set_value_number", 2.5, "2.5", "is_value_numeric"),
        ("set_value_number", -0.0, "-0", "is_value_numeric"),
        ("set_value_number", 1e21, "1" + "0" * 21, "is_value_numeric"),
        ("set_value_number", 1e-7, "0.0000001", "is_value_numeric"),
        ("set_value_number", _Floaty(), "6.25", "is_value_numeric"),
        ("set_value_integer", True, "1", "is_value_integer"),
        ("set_value_integer", -(2**31), "-2147483648", "is_value_integer"),
        ("set_value_integer", 2**31 - 1, "2147483647", "is_value_integer"),
        ("set_value_integer", _Indexy(), "-12", "is_value_integer"),
        ("set_value_bool", True, "true", "is_value_bool"),
        ("set_value_bool", False, "false", "is_value_bool"),
    ],
)
def test_typed_setter_conversions(
    cell: Cell, method: str, arg: Any, shown: str, predicate: str
) -> None:
    getattr(cell, method)(arg)
    assert (cell.value, true_predicates(cell)) == (shown, {predicate})


D = dt.datetime


@pytest.mark.parametrize(
    ("stamp", "shown"),
    [
        (D(2024, 3, 1, 8, 5, 9), "2024-03-01 08:05:09"),
        (D(2024, 3, 1, 8, 5, 9, 120000), "2024-03-01 08:05:09.120"),
        (D(2024, 3, 1, 8, 5, 9, 123456), "2024-03-01 08:05:09.123456"),
        (D(2024, 3, 1, 8, 5, 9, 1000), "2024-03-01 08:05:09.001"),
        (D(2024, 3, 1, 8, 5, 9, 10), "2024-03-01 08:05:09.000010"),
        (D(1, 1, 1), "0001-01-01 00:00:00"),
        (D(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31 23:59:59.999999"),
        (D(2024, 3, 1, fold=1), "2024-03-01 00:00:00"),
        (_StampSubclass(2000, 2, 29, 23, 59, 59), "2000-02-29 23:59:59"),
    ],
)
def test_set_value_datetime(cell: Cell, stamp: dt.datetime, shown: str) -> None:
    cell.set_value_datetime(stamp)
    assert (cell.value, cell.data_type) == (shown, "d")
    assert true_predicates(cell) == {"is_value_datetime"}
    # The text the getter gives parses back to the same date-time.
    cell.value = cell.value
    assert (cell.value, cell.data_type) == (shown, "d")


def test_typed_setters_take_value_by_keyword(cell: Cell) -> None:
    cell.set_value_integer(value=9)
    assert cell.value == "9"


_RANGE = "out of range integral type conversion attempted"


# For a TypeError the message is what follows "argument 'value': ".
@pytest.mark.parametrize(
    ("method", "arg", "exc", "message"),
    [
        ("set_value_integer", 2**31, OverflowError, _RANGE),
        ("set_value_integer", -(2**31) - 1, OverflowError, _RANGE),
        ("set_value_integer", 2**64, OverflowError, None),
        ("set_value_integer", 1.5, TypeError, "'float' object cannot be interpreted as an integer"),
        ("set_value_integer", "1", TypeError, None),
        ("set_value_bool", 1, TypeError, "'int' object cannot be cast as 'bool'"),
        ("set_value_bool", 0, TypeError, "'int' object cannot be cast as 'bool'"),
        ("set_value_bool", None, TypeError, "'NoneType' object cannot be cast as 'bool'"),
        # A Python class that borrows numpy's type name is not numpy's boolean.
        ("set_value_bool", type("numpy.bool", (), {})(), TypeError,
         "'numpy.bool' object cannot be cast as 'bool'"),
        ("set_value_bool", type("numpy.bool_", (), {})(), TypeError,
         "'numpy.bool_' object cannot be cast as 'bool'"),
        ("set_value_number", "3", TypeError, None),
        ("set_value_number", None, TypeError, None),
        ("set_value_number", 10**400, OverflowError, None),
        ("set_value_datetime", D(2024, 3, 1, tzinfo=dt.UTC), TypeError,
         "expected a datetime without tzinfo"),
        ("set_value_datetime", dt.date(2024, 3, 1), TypeError, None),
        ("set_value_datetime", "2024-03-01 00:00:00", TypeError, None),
    ],
)  # fmt: skip
def test_typed_setter_errors_leave_the_cell_unchanged(
    cell: Cell, method: str, arg: Any, exc: type[Exception], message: str | None
) -> None:
    cell.value = "7"
    cell.formula = "=A2"
    before = state(cell)
    with pytest.raises(exc) as info:
        getattr(cell, method)(arg)
    text = str(info.value)
    if exc is TypeError:
        # Wrong types name the argument and keep the original error as the cause.
        assert text.startswith("argument 'value': ")
        assert isinstance(info.value.__cause__, TypeError)
        text = text.removeprefix("argument 'value': ")
    else:
        assert not text.startswith("argument")
    assert message is None or text == message
    assert state(cell) == before
    assert cell.is_formula


def test_handles_share_one_record(sheet: Sheet) -> None:
    first, second = sheet.cell(2, 3), sheet.cell(2, 3)
    assert first is not second and first != second
    first.style = "bold"
    first.set_value_bool(True)
    [listed] = sheet.cells
    for c in (second, listed):
        assert (c.style, c.value, c.data_type) == ("bold", "true", "b")


@pytest.mark.parametrize(
    ("row", "col", "letter"),
    [
        (1, 1, "A1"),
        (10, 28, "AB10"),
        (7, 0, "7"),
        (0, 0, "0"),
        (1048576, 16384, "XFD1048576"),
        (4294967295, 65535, "CRXO4294967295"),
    ],
)
def test_letter_and_coordinates(sheet: Sheet, row: int, col: int, letter: str) -> None:
    c = sheet.cell(row, col)
    assert (c.row, c.column, c.letter) == (row, col, letter)


def test_repr(sheet: Sheet) -> None:
    assert repr(sheet.cell(3, 2)) == "Cell, Coords: Coordinate { row: 3, column: 2 }"


TEXT_PROPERTIES = ["value", "formula", "style", "hidden_value"]


@pytest.mark.parametrize("name", TEXT_PROPERTIES)
@pytest.mark.parametrize(("bad", "type_name"), [(None, "NoneType"), (12, "int"), (b"x", "bytes")])
def test_text_setters_refuse_non_str(cell: Cell, name: str, bad: Any, type_name: str) -> None:
    cell.value = "1.5"
    cell.formula = "=Z9"
    before = state(cell)
    with pytest.raises(TypeError) as info:
        setattr(cell, name, bad)
    assert str(info.value) == f"argument 'val': '{type_name}' object cannot be cast as 'str'"
    assert state(cell) == before


@pytest.mark.parametrize("name", TEXT_PROPERTIES)
def test_text_attributes_cannot_be_deleted(cell: Cell, name: str) -> None:
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(cell, name)


@pytest.mark.parametrize(
    "name", ["row", "column", "letter", "data_type", "is_formula", *PREDICATES]
)
def test_read_only_attributes(cell: Cell, name: str) -> None:
    with pytest.raises(AttributeError):
        setattr(cell, name, getattr(cell, name))


def test_str_subclass_is_accepted(cell: Cell) -> None:
    class Text(str):
        pass

    cell.value = Text("12")
    cell.style = Text("s")
    assert (cell.value, cell.is_value_integer, cell.style) == ("12", True, "s")
    assert type(cell.style) is str


def test_cell_outlives_its_sheet_and_book() -> None:
    book = Book()
    c = book.add_sheet("S").cell(4, 4, "x")
    del book
    c.set_value_integer(5)
    assert (c.value, c.letter) == ("5", "D4")


def _available_memory() -> int:
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


@pytest.mark.slow
@pytest.mark.skipif(_available_memory() < 16 << 30, reason="needs about 13 GB of free memory")
def test_a_text_beyond_four_gibibytes_is_kept_whole(cell: Cell) -> None:
    size = 2**32 + 5
    big = "x" * (size - 1) + "y"
    cell.value = big
    del big
    back = cell.value
    assert len(back) == size and back[-2:] == "xy"

