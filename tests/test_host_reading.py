"""Reading host sheets and cells: the field read (items of dicts, attributes of anything else),
the classification of field values, the row, column, text, value and merge rules, the order in
which missing fields are reported, host exceptions passing unchanged, self-containing lists,
lists changed while they are read, and records that no longer refer to their hosts."""

from __future__ import annotations

import collections
import gc
import json
import threading
import weakref
from collections.abc import Callable
from datetime import datetime
from decimal import Decimal
from types import SimpleNamespace
from typing import Any

import pytest

from conftest import LikeRow, host_cell, host_sheet
from plexa import Book, get_letter_coordinate
import plexa.readable as readable
from plexa.readable import Finder, ReadableCell, ReadableSheet, create_finder, find_cell_by_coords


def read_sheet(sheet: Any) -> ReadableSheet:
    (read,) = Finder([sheet]).sheets
    return read


def read_cell(cell: Any) -> ReadableCell:
    (read,) = read_sheet(host_sheet(cells=[cell])).cells
    return read


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class ListSub(list[Any]):
    pass


class Shown:
    """An arbitrary object: read as the text that str() gives."""

    def __init__(self, text: str) -> None:
        self.text = text

    def __str__(self) -> str:
        return self.text


class Raising:
    """str() raises the given exception."""

    def __init__(self, error: BaseException) -> None:
        self.error = error

    def __str__(self) -> str:
        raise self.error


class Failing:
    """Every field read raises the given exception (as a property would)."""

    def __init__(self, error: BaseException) -> None:
        self.__dict__["error"] = error

    def __getattr__(self, name: str) -> Any:
        raise self.__dict__["error"]


class ClearOnStr:
    """str() empties the given list."""

    def __init__(self, target: list[Any]) -> None:
        self.target = target

    def __str__(self) -> str:
        self.target.clear()
        return "cleared"


# ---- numbers: rows and columns ------------------------------------------------------------

ROWS: list[tuple[Any, int]] = [
    (2, 2),
    (0, 0),
    (-1, 4294967295),  # the low 32 bits
    (4294967296, 0),
    (2**63 - 1, 4294967295),
    (12.9, 12),  # truncated
    (-0.5, 0),
    (float("nan"), 0),
    (1e10, 4294967295),  # saturated
    (float("-inf"), 0),
    ("12", 12),
    ("+12", 12),
    ("0012", 12),
    ("4294967295", 4294967295),
    ("4294967296", 0),
    ("-12", 0),
    (" 12", 0),
    ("12 ", 0),
    ("12.0", 0),
    ("1e3", 0),
    ("", 0),
    ("+", 0),
    ("١٢", 0),  # digits of another script are not ASCII digits
    (True, 1),
    (False, 0),
    (None, 0),
    ([3], 0),
    ((3,), 0),  # a tuple is the text "(3,)"
    (IntSub(7), 7),
    (FloatSub(7.5), 7),
    (StrSub("7"), 7),
    (Decimal("7"), 7),  # str() gives "7"
    (Shown("9"), 9),
]


@pytest.mark.parametrize(("given", "row"), ROWS, ids=repr)
def test_row_rule(given: Any, row: int) -> None:
    assert read_cell(host_cell(row=given)).row == row


COLUMNS: list[tuple[Any, int]] = [
    (70000, 4464),  # the low 16 bits
    (65536, 0),
    (-1, 65535),
    (70000.0, 65535),  # saturated
    (65535.9, 65535),
    ("70000", 0),  # beyond the range of a column
    ("65535", 65535),
    ("+3", 3),
    (True, 1),
    (None, 0),
]


@pytest.mark.parametrize(("given", "column"), COLUMNS, ids=repr)
def test_column_rule(given: Any, column: int) -> None:
    cell = read_cell(host_cell(column=given))
    assert (cell.column, cell.letter) == (column, get_letter_coordinate(1, column))


# ---- texts: value, formula, data type, style ------------------------------------------------

# (value, data_type) -> (text form, kind)
VALUES: list[tuple[Any, Any, str, str]] = [
    (5, "n", "5", "integer"),
    (2.0, "n", "2", "integer"),  # the text "2" parses as an integer
    (-0.0, "n", "0", "integer"),
    (2.5, "n", "2.5", "number"),
    (1e21, "n", "1000000000000000000000", "number"),
    (2147483647, "n", "2147483647", "integer"),
    (2147483648, "n", "2147483648", "number"),
    (float("nan"), "n", "NaN", "number"),
    (float("-inf"), "b", "-inf", "number"),
    (True, "b", "true", "bool"),
    ("007", "s", "007", "text"),  # exactly "s": kept as given
    ("007", "n", "7", "integer"),
    ("007", "", "7", "integer"),
    ("TRUE", "s", "TRUE", "text"),
    ("TRUE", "S", "true", "bool"),  # only the lower-case "s" keeps the text
    (5, "s", "5", "text"),
    (None, "s", "", "empty"),
    (None, "n", "", "empty"),
    ("", "n", "", "empty"),
    ("", "s", "", "text"),
    (" ", "n", " ", "text"),
    ("2024-03-01 08:05:09", "d", "2024-03-01 08:05:09", "datetime"),
    (datetime(2024, 3, 1, 8, 5, 9), "d", "2024-03-01 08:05:09", "datetime"),
    # A fraction of a second of 3, 6 or 9 digits is in the parse's pattern.
    (datetime(2024, 3, 1, 8, 5, 9, 120000), "d", "2024-03-01 08:05:09.120", "datetime"),
    ([1, None, [2]], "s", "[1, , [2]]", "text"),
    ([], "n", "[]", "text"),
    ((1, 2), "n", "(1, 2)", "text"),
    (Decimal("1.50"), "n", "1.5", "number"),
    (StrSub("12"), "n", "12", "integer"),
    (IntSub(12), "s", "12", "text"),
    (FloatSub(0.5), "n", "0.5", "number"),
    (ListSub(["a", 1.0]), "s", "[a, 1]", "text"),
    (Shown("x y"), "xyz", "x y", "text"),
]


def kind(cell: ReadableCell) -> str:
    flags = {
        "empty": cell.is_value_empty,
        "integer": cell.is_value_integer,
        "number": cell.is_value_numeric,
        "bool": cell.is_value_bool,
        "datetime": cell.is_value_datetime,
    }
    found = [name for name, on in flags.items() if on]
    assert len(found) <= 1, found
    return found[0] if found else "text"


@pytest.mark.parametrize(("value", "data_type", "text", "kind_"), VALUES, ids=repr)
def test_value_rule(value: Any, data_type: str, text: str, kind_: str) -> None:
    cell = read_cell(host_cell(value=value, data_type=data_type))
    assert (cell.value, kind(cell), cell.data_type) == (text, kind_, data_type)


# Optional texts: the formula and the style ("style_id"); the data type is the plain form.
TEXTS: list[tuple[Any, str | None]] = [
    (None, None),
    ("=A1+1", "=A1+1"),
    ("", ""),
    (1, "1"),
    (-12, "-12"),
    (2.50, "2.5"),
    (1e-7, "0.0000001"),
    (-0.0, "-0"),
    (float("inf"), "inf"),
    (True, "true"),
    ([1, [None, "a"], 0.5], "[1, [, a], 0.5]"),
    ((1,), "(1,)"),
    ({"k": 1}, "{'k': 1}"),
    ("ünï €", "ünï €"),
]


@pytest.mark.parametrize(("given", "text"), TEXTS, ids=repr)
def test_text_forms(given: Any, text: str | None) -> None:
    cell = read_cell(host_cell(formula=given, style_id=given, data_type=given))
    assert (cell.formula, cell.style, cell.data_type) == (text, text, text or "")


@pytest.mark.parametrize(
    ("data_type", "formula", "is_formula"),
    [("f", "=1", True), ("n", "=1", False), ("f", None, False), ("F", "=1", False)],
)
def test_formula_marker(data_type: str, formula: str | None, is_formula: bool) -> None:
    cell = read_cell(host_cell(value="3", formula=formula, data_type=data_type))
    assert (cell.is_formula, cell.formula, cell.data_type) == (is_formula, formula, data_type)
    assert cell.value == "3"  # a formula does not hide the value


def test_data_type_is_stored_verbatim() -> None:
    for data_type in ["xyz", "", "ß", "\x00", "n\x00", "a much longer data type text"]:
        assert read_cell(host_cell(data_type=data_type)).data_type == data_type


def test_long_and_non_ascii_texts_are_kept_whole() -> None:
    long = "ä" * 100_000 + "end"
    cell = read_cell(host_cell(value=long, formula=long, style_id=long))
    assert cell.value == cell.formula == cell.style == long


# ---- sheets: name, state, merged ranges, cells ------------------------------------------------

MERGES: list[tuple[Any, list[tuple[int, int, int, int]]]] = [
    ([[1, 2, 1, 3]], [(1, 2, 1, 3)]),
    ([[1, 2]], [(1, 2, 0, 0)]),
    ([5], [(5, 0, 0, 0)]),
    (["5"], [(5, 0, 0, 0)]),
    ([(1, 2, 1, 3)], [(0, 0, 0, 0)]),  # a tuple is text
    ([[1, 2, 70000, "70000"]], [(1, 2, 4464, 4464)]),  # columns keep 16 bits of the row rule
    ([["1", "+2", 3.9, True, 99]], [(1, 2, 3, 1)]),  # a fifth item is ignored
    ([[[1], 2]], [(0, 2, 0, 0)]),
    ([[5, 2, 9, 1], [5, 2, 9, 1], [0, 0, 0, 0]], [(5, 2, 9, 1), (5, 2, 9, 1), (0, 0, 0, 0)]),
    ([], []),
    (None, []),
    ("A1:B2", []),
    ((1, 2, 1, 3), []),
    (7, []),
]


@pytest.mark.parametrize(("merge", "ranges"), MERGES, ids=repr)
def test_merge_rule(merge: Any, ranges: list[tuple[int, int, int, int]]) -> None:
    assert read_sheet(host_sheet(merge=merge)).merge_cells == ranges


@pytest.mark.parametrize(
    ("name", "state", "shown"),
    [(5, None, ("5", "")), ("Q1", "archived", ("Q1", "archived")), ([1], 2.5, ("[1]", "2.5"))],
)
def test_sheet_name_and_state(name: Any, state: Any, shown: tuple[str, str]) -> None:
    sheet = read_sheet(host_sheet(name, state=state))
    assert (sheet.name, sheet.sheet_state) == shown


def test_later_cells_replace_earlier_ones_at_the_same_place() -> None:
    cells = [
        host_cell(2, 1, "a"),
        host_cell(1, 2, "b"),
        host_cell(1, 1, "c"),
        host_cell(2, 1, "d", style_id="late"),
        host_cell("1", 2.0, "e"),  # the same place, reached through the conversions
    ]
    sheet = read_sheet(host_sheet(cells=cells))
    assert [(c.row, c.column, c.value) for c in sheet.cells] == [
        (1, 1, "c"),
        (1, 2, "e"),
        (2, 1, "d"),
    ]
    assert (sheet.get_value_cell(2, 1), sheet.cells[2].style) == ("d", "late")
    assert repr(sheet) == "ReadableSheet (S) cells: 3"


def test_an_empty_cell_list_gives_an_empty_sheet() -> None:
    sheet = read_sheet(host_sheet(cells=[]))
    assert (sheet.cells, sheet.max_row, sheet.max_column) == ([], 0, 0)


def test_cells_must_be_a_list() -> None:
    for cells in [(host_cell(),), None, "cells", {}]:
        with pytest.raises(TypeError) as info:
            Finder([{**host_sheet(), "cells": cells}])
        assert str(info.value) == f"'{type(cells).__name__}' object cannot be cast as 'list'"
        assert info.value.__cause__ is None
    sheet = read_sheet(host_sheet(cells=ListSub([host_cell(3, 4)])))
    assert [(c.row, c.column) for c in sheet.cells] == [(3, 4)]


# ---- the field read ---------------------------------------------------------------------------


class CellObject:
    """A host cell with plain attributes, except the value, which is a property."""

    def __init__(self, row: int, column: int, value: str) -> None:
        self.row, self.column, self._value = row, column, value
        self.formula = None
        self.data_type = "s"
        self.style_id = "st"

    @property
    def value(self) -> str:
        return self._value.upper()


class Dynamic:
    """Every field comes from __getattr__."""

    def __init__(self, **fields: Any) -> None:
        self._fields = fields

    def __getattr__(self, name: str) -> Any:
        try:
            return self.__dict__["_fields"][name]
        except KeyError:
            raise AttributeError(name) from None


class WithDefaults(dict[str, Any]):
    """A dict subclass that supplies the optional fields through __missing__."""

    def __missing__(self, key: str) -> Any:
        if key in ("formula", "style_id"):
            return None
        raise KeyError(key)


class Renamed(dict[str, Any]):
    """A dict subclass whose item look-up is its own; it also has attributes of the field names,
    which are not used, since the object is a dict."""

    row = 99
    column = 99

    def __getitem__(self, key: str) -> Any:
        return super().__getitem__("cell_" + key)


HOSTS: list[tuple[str, Callable[[], Any]]] = [
    ("dict", lambda: host_cell(3, 2, "X", data_type="s", style_id="st")),
    ("object with a property", lambda: CellObject(3, 2, "x")),
    ("__getattr__", lambda: Dynamic(**host_cell(3, 2, "X", style_id="st"))),
    ("namespace", lambda: SimpleNamespace(**host_cell(3, 2, "X", style_id="st"))),
    (
        "dict subclass with __missing__",
        lambda: WithDefaults(row=3, column=2, value="X", data_type="s", style_id="st"),
    ),
    (
        "dict subclass with __getitem__",
        lambda: Renamed({"cell_" + k: v for k, v in host_cell(3, 2, "X", style_id="st").items()}),
    ),
    ("defaultdict", lambda: collections.defaultdict(lambda: "st", row=3, column=2, value="X")),
]


@pytest.mark.parametrize("make", [m for _, m in HOSTS], ids=[n for n, _ in HOSTS])
def test_host_cell_kinds(make: Callable[[], Any]) -> None:
    cell = read_cell(make())
    assert (cell.row, cell.column, cell.value, cell.style) == (3, 2, "X", "st")
    assert cell.formula in (None, "st")  # the defaultdict supplies "st" for every missing key


def runtime_key(name: str) -> str:
    """An equal str that is not the interned literal."""
    return "".join(list(name))


KEY_FORMS: list[tuple[str, Callable[[dict[str, Any]], dict[Any, Any]]]] = [
    ("literal keys", lambda d: d),
    ("keys made at run time", lambda d: {runtime_key(k): v for k, v in d.items()}),
    ("keys from json.loads", lambda d: json.loads(json.dumps(d))),
    ("str subclass keys", lambda d: {StrSub(k): v for k, v in d.items()}),
    ("another order", lambda d: dict(reversed(list(d.items())))),
    ("more keys", lambda d: {"hidden_value": "h", **d, "extra": [1]}),
]


@pytest.mark.parametrize("form", [f for _, f in KEY_FORMS], ids=[n for n, _ in KEY_FORMS])
def test_dict_keys_in_any_form(form: Callable[[dict[str, Any]], dict[Any, Any]]) -> None:
    given = host_cell(3, 2, "x", formula="=1", data_type="f", style_id="st")
    cell = read_cell(form(given))
    assert (cell.letter, cell.value, cell.formula, cell.data_type, cell.style) == (
        "B3",
        "x",
        "=1",
        "f",
        "st",
    )
    missing = form({k: v for k, v in given.items() if k != "data_type"})
    with pytest.raises(KeyError) as info:
        read_cell(missing)
    assert info.value.args == ("data_type",)


def colliding_dicts() -> list[dict[Any, Any]]:
    """Cell dicts holding a LikeRow key that the look-up of "row" compares: one put in before
    the fields, one after them in the dict's order but ahead of "row" in its probe order (in the
    slot that a deleted key left)."""
    before = {LikeRow(): 0, **host_cell()}
    after: dict[Any, Any] = dict.fromkeys(range(20))
    for i in range(20):
        del after[i]  # room enough that no insertion below resizes the dict
    gone = LikeRow()
    after[gone] = 0
    after.update(host_cell())
    del after[gone]
    after[LikeRow()] = 0
    return [before, after]


@pytest.mark.parametrize("cell", colliding_dicts(), ids=["key first", "key last"])
def test_a_dict_is_read_by_its_own_look_up(cell: dict[Any, Any]) -> None:
    """The look-up of a field may compare other keys with the field name, running their code:
    the read raises what the look-up raises."""
    for key in cell:
        if isinstance(key, LikeRow):
            key.armed = True
    with pytest.raises(ZeroDivisionError):
        cell["row"]
    with pytest.raises(ZeroDivisionError):
        read_cell(cell)
    with pytest.raises(ZeroDivisionError):
        find_cell_by_coords(1, 1, [cell])


def test_the_rule_is_chosen_per_object() -> None:
    dict_cells = host_sheet("dicts", [host_cell(1, 1, "a")])
    object_sheet = SimpleNamespace(
        name="objects", sheet_state="visible", merge_cells=None, cells=[CellObject(1, 1, "b")]
    )
    mixed = SimpleNamespace(
        name="mixed",
        sheet_state="visible",
        merge_cells=[[1, 1, 1, 2]],
        cells=[host_cell(2, 1, "c"), CellObject(1, 2, "d")],
    )
    finder = Finder([dict_cells, object_sheet, mixed, {**host_sheet("x"), "cells": []}])
    assert [[c.value for c in s.cells] for s in finder.sheets] == [["a"], ["B"], ["D", "c"], []]


def test_mappings_that_are_not_dicts_are_read_by_attribute() -> None:
    mapping = collections.UserDict(host_cell())
    with pytest.raises(AttributeError, match="'row'"):
        read_cell(mapping)


def test_own_cells_are_not_host_cells() -> None:
    """A Cell has no style_id (its style is called style); a ReadableCell neither."""
    own = Book().add_sheet("S").cell(1, 1, "x")
    with pytest.raises(AttributeError, match="style_id"):
        read_cell(own)
    with pytest.raises(AttributeError, match="style_id"):
        read_cell(read_cell(host_cell()))


# ---- failure order and host exceptions ----------------------------------------------------------

CELL_FIELDS = ["row", "column", "value", "formula", "data_type", "style_id"]
SHEET_FIELDS = ["name", "sheet_state", "merge_cells", "cells"]


class Recorder:
    """Records the fields read from it; the missing ones raise AttributeError."""

    def __init__(self, log: list[str], missing: set[str], **fields: Any) -> None:
        self.__dict__["_state"] = (log, missing, fields)

    def __getattr__(self, name: str) -> Any:
        log, missing, fields = self.__dict__["_state"]
        log.append(name)
        if name in missing:
            raise AttributeError(name)
        return fields[name]


@pytest.mark.parametrize(
    "missing",
    [{"row"}, {"value", "style_id"}, {"formula"}, {"data_type", "column"}, {"style_id"}],
    ids=lambda m: "+".join(sorted(m)),
)
def test_the_first_missing_cell_field_is_reported(missing: set[str]) -> None:
    log: list[str] = []
    first = next(f for f in CELL_FIELDS if f in missing)
    with pytest.raises(AttributeError) as info:
        read_cell(Recorder(log, missing, **host_cell()))
    assert info.value.args == (first,)
    assert log == CELL_FIELDS[: CELL_FIELDS.index(first) + 1]  # read in order, up to it

    as_dict = {k: v for k, v in host_cell().items() if k not in missing}
    with pytest.raises(KeyError) as key_info:
        read_cell(as_dict)
    assert key_info.value.args == (first,)


@pytest.mark.parametrize(
    "missing",
    [{"name"}, {"sheet_state", "cells"}, {"merge_cells"}, {"cells"}],
    ids=lambda m: "+".join(sorted(m)),
)
def test_the_first_missing_sheet_field_is_reported(missing: set[str]) -> None:
    log: list[str] = []
    first = next(f for f in SHEET_FIELDS if f in missing)
    with pytest.raises(AttributeError) as info:
        Finder([Recorder(log, missing, **host_sheet())])
    assert info.value.args == (first,)
    assert log == SHEET_FIELDS[: SHEET_FIELDS.index(first) + 1]


def test_sheet_fields_are_read_before_the_cells() -> None:
    bad_cells = [host_cell(), {"row": 1}]
    # A failing merge_cells conversion comes before any cell is read.
    with pytest.raises(ZeroDivisionError):
        Finder([host_sheet(cells=bad_cells, merge=[Raising(ZeroDivisionError())])])
    with pytest.raises(KeyError) as info:
        Finder([host_sheet(cells=bad_cells)])
    assert info.value.args == ("column",)


def test_the_first_failing_sheet_or_cell_is_reported() -> None:
    sheets = [
        host_sheet("ok", [host_cell()]),
        host_sheet("b", [host_cell(), {**host_cell(), "style_id": Raising(ValueError("cell 2"))}]),
        {"name": "c"},
        {**host_sheet("d"), "cells": (host_cell(),)},
    ]
    for make in (Finder, create_finder):
        with pytest.raises(ValueError, match="cell 2"):
            make(sheets)
        with pytest.raises(KeyError, match="sheet_state"):
            make(sheets[2:])
        with pytest.raises(TypeError, match="'tuple' object cannot be cast as 'list'"):
            make(sheets[3:])


def test_host_exceptions_pass_unchanged() -> None:
    class Odd(Exception):
        pass

    for error in [Odd("mine"), TypeError("a type error from host code"), KeyboardInterrupt()]:
        with pytest.raises(type(error)) as info:
            read_cell(Failing(error))
        assert info.value is error
        assert info.value.__cause__ is None  # no argument prefix, no wrapping
        with pytest.raises(type(error)) as info:
            read_cell(host_cell(value=[1, Raising(error)]))
        assert info.value is error
        with pytest.raises(type(error)) as info:
            Finder([Failing(error)])
        assert info.value is error

    class Missing(dict[str, Any]):
        def __missing__(self, key: str) -> Any:
            raise Odd(key)

    with pytest.raises(Odd, match="formula"):
        read_cell(Missing({k: v for k, v in host_cell().items() if k != "formula"}))


@pytest.mark.parametrize(
    ("field", "given", "error"),
    [
        ("row", 2**64, OverflowError),
        ("column", -(2**63) - 1, OverflowError),
        ("value", [1, 2**70], OverflowError),
        ("value", "\udc80", UnicodeEncodeError),
        ("formula", ["ok", "\ud800x"], UnicodeEncodeError),
        ("style_id", Raising(LookupError("str failed")), LookupError),
    ],
    ids=repr,
)
def test_conversion_errors_pass_unchanged(field: str, given: Any, error: type) -> None:
    with pytest.raises(error):
        read_cell({**host_cell(), field: given})


# ---- lists that hold themselves, nest deeply, or change while read ----------------------------


def nested(depth: int) -> list[Any]:
    inner: list[Any] = []
    for _ in range(depth):
        inner = [inner]
    return inner


def test_self_containing_and_deep_lists_end_in_recursion_error() -> None:
    looped: list[Any] = [1]
    looped.append(looped)
    deep = nested(100_000)
    for field, given in [("value", looped), ("formula", [looped]), ("row", deep)]:
        with pytest.raises(RecursionError):
            read_cell({**host_cell(), field: given})
    for given in [looped, deep]:
        with pytest.raises(RecursionError):
            read_sheet(host_sheet(merge=given))
    # A thousand levels read; one more is too many, in any thread.
    assert read_cell(host_cell(value=nested(999))).value == "[" * 1000 + "]" * 1000
    with pytest.raises(RecursionError):
        read_cell(host_cell(value=nested(1000)))
    errors: list[BaseException] = []

    def in_thread() -> None:
        try:
            read_cell(host_cell(formula=deep))
        except RecursionError as e:
            errors.append(e)

    thread = threading.Thread(target=in_thread)
    thread.start()
    thread.join()
    assert len(errors) == 1


class Changing:
    """A host sheet whose name read runs `change`."""

    def __init__(self, name: str, change: Callable[[], None]) -> None:
        self._name, self._change = name, change
        self.sheet_state = "visible"
        self.merge_cells = None
        self.cells: list[Any] = []

    @property
    def name(self) -> str:
        self._change()
        return self._name


def test_a_shrinking_sheet_list_ends_the_read_early() -> None:
    sheets: list[Any] = []
    sheets += [host_sheet("a"), Changing("b", lambda: sheets.clear()), host_sheet("c")]
    assert [s.name for s in Finder(sheets).sheets] == ["a", "b"]


def test_a_growing_sheet_list_is_read_to_its_length_at_the_start() -> None:
    sheets: list[Any] = []
    sheets += [Changing("a", lambda: sheets.append(host_sheet("late"))), host_sheet("b")]
    assert [s.name for s in create_finder(sheets).sheets] == ["a", "b"]
    assert len(sheets) == 3


def test_a_cell_list_changed_while_read() -> None:
    cells: list[Any] = []
    clearing = Dynamic(**{**host_cell(1, 2, "kept"), "style_id": ClearOnStr(cells)})
    cells += [host_cell(1, 1, "a"), clearing, host_cell(1, 3, "dropped")]
    sheet = read_sheet(host_sheet(cells=cells))
    assert [(c.column, c.value) for c in sheet.cells] == [(1, "a"), (2, "kept")]


def test_a_value_list_changed_while_read() -> None:
    items: list[Any] = []
    items += [ClearOnStr(items), 1, 2]
    assert read_cell(host_cell(value=items)).value == "[cleared]"


# ---- after reading ----------------------------------------------------------------------------


def test_records_do_not_refer_back_to_their_hosts() -> None:
    host = CellObject(1, 1, "v")
    sheet_dict = host_sheet("S", [host, host_cell(2, 2, "w")])
    seen = weakref.ref(host)
    finder = Finder([sheet_dict])
    sheet_dict["cells"][1]["value"] = "changed"
    sheet_dict["name"] = "renamed"
    del host, sheet_dict
    gc.collect()
    assert seen() is None
    (sheet,) = finder.sheets
    assert (sheet.name, [c.value for c in sheet.cells]) == ("S", ["V", "w"])


def test_numbers_read_exactly() -> None:
    tiny, huge = 5e-324, 1.7976931348623157e308
    for x in [0.1, 1 / 3, tiny, huge, -2.5e-7]:
        cell = read_cell(host_cell(value=x, data_type="n"))
        assert float(cell.value) == x


# ---- long lists: a first pass on the worker pool takes the plain dicts ------------------------

LONG = 6000  # cells: well over the length from which the pool helps read a list


def long_cells(n: int = LONG) -> list[Any]:
    """Plain dict cells in row order, ten to a row, each valued by its position."""
    return [host_cell(i // 10 + 1, i % 10 + 1, f"v{i}") for i in range(n)]


def values_of(cells: list[ReadableCell]) -> list[Any]:
    return [c.value for c in cells]


def read_long(cells: list[Any]) -> tuple[list[Any], list[Any]]:
    """The values a Finder reads from `cells` (split over three sheets, so the first pass spans
    sheets) and those a search function reads from the same list."""
    third = len(cells) // 3
    parts = [cells[:third], cells[third : 2 * third], cells[2 * third :]]
    sheets = Finder([host_sheet(f"S{k}", part) for k, part in enumerate(parts)]).sheets
    read = [v for sheet in sheets for v in values_of(sheet.cells)]
    return read, values_of(readable.find_cells_by_regex("", cells))


def at_place(i: int, **fields: Any) -> dict[str, Any]:
    return host_cell(i // 10 + 1, i % 10 + 1, **fields)


# Cells the first pass leaves to the second, or to reading item by item.
SPOILERS: list[tuple[str, Callable[[int], Any]]] = [
    ("non-ASCII text", lambda i: at_place(i, value="Zürich 東京")),
    ("integer beyond a word", lambda i: at_place(i, value=2**40, data_type="n")),
    ("text in a list", lambda i: at_place(i, value=["a", 1])),
    ("object", lambda i: Dynamic(**at_place(i, value="obj"))),
    ("dict subclass", lambda i: WithDefaults(row=i // 10 + 1, column=i % 10 + 1, value="sub", data_type="s")),
    ("extra key", lambda i: {**at_place(i, value="extra"), 7: "not a field"}),
]


class Fields:
    """A host cell as an instance whose __dict__ holds its fields: a dict that shares its keys
    with the other instances of the class."""

    def __init__(self, cell: dict[str, Any]) -> None:
        for k, v in cell.items():
            setattr(self, k, v)


def with_deleted_keys(cell: dict[str, Any]) -> dict[str, Any]:
    """The fields among deleted entries: a deleted key before them, a deleted field after."""
    d: dict[str, Any] = {"gone": 1, **cell, "hidden_value": "h"}
    del d["gone"]
    d["style_id"] = "late"  # the field moves: deleted where it was, then put at the end
    return d


# Plain dicts whose entries the first pass reads in place, and dicts it must leave to look-ups.
DICT_SHAPES: list[tuple[str, Callable[[dict[str, Any]], Any]]] = [
    *KEY_FORMS,
    ("deleted entries", with_deleted_keys),
    ("an instance's __dict__", lambda d: vars(Fields(d))),
]


@pytest.mark.parametrize("shape", [s[1] for s in DICT_SHAPES], ids=[s[0] for s in DICT_SHAPES])
def test_long_lists_of_dicts_in_every_shape(shape: Callable[[dict[str, Any]], Any]) -> None:
    made = [at_place(i, value=f"v{i}", formula=None if i % 3 else f"={i}", style_id=str(i)) for i in range(LONG)]
    cells = [shape(c) for c in made]
    expected = [(c.letter, c.value, c.formula, c.data_type, c.style) for c in map(read_cell, cells[:50])]
    found = readable.find_cells_by_regex("", cells)
    assert [(c.letter, c.value, c.formula, c.data_type, c.style) for c in found[:50]] == expected
    assert values_of(found) == [f"v{i}" for i in range(LONG)]
    in_sheets, _ = read_long(cells)
    assert in_sheets == [f"v{i}" for i in range(LONG)]


@pytest.mark.parametrize("make", [s[1] for s in SPOILERS], ids=[s[0] for s in SPOILERS])
def test_long_lists_read_as_item_by_item(make: Callable[[int], Any]) -> None:
    cells = long_cells()
    expected = [f"v{i}" for i in range(LONG)]
    for at in (0, 2500, LONG - 1):
        cells[at] = make(at)
        expected[at] = read_cell(make(at)).value  # as read alone
    in_sheets, in_search = read_long(cells)
    assert in_sheets == expected
    assert in_search == expected


def test_host_code_in_a_long_list_sees_and_changes_later_cells() -> None:
    cells = long_cells()
    sheets: list[Any] = []

    class Meddling:
        """A host cell whose style read changes later cells, the next sheet's name, and then
        cuts the list short."""

        def __init__(self) -> None:
            self.row, self.column, self.value = 300, 11, "meddler"
            self.formula, self.data_type = None, "s"

        @property
        def style_id(self) -> None:
            cells[3001]["value"] = "changed"
            sheets[1]["name"] = "renamed"
            del cells[4000:]
            return None

    cells[3000] = Meddling()
    sheets += [host_sheet("first", cells), host_sheet("second", long_cells(10))]
    first, second = Finder(sheets).sheets
    assert second.name == "renamed"
    expected = [f"v{i}" for i in range(3000)] + ["meddler", "changed"]
    expected += [f"v{i}" for i in range(3002, 4000)]
    assert values_of(first.cells) == expected
    cells += long_cells(LONG)[4000:]
    cells[3001]["value"] = "v3001"
    found = readable.find_cells_by_regex("", cells)
    assert values_of(found) == expected


def test_the_first_failure_in_a_long_list_is_reported() -> None:
    surrogate = lambda i: host_cell(1, i, "\udc80")  # noqa: E731 -- fails once converted
    missing = lambda i: {"row": 1, "column": i}  # noqa: E731 -- fails when read by item
    for first, then, error in [
        (surrogate, missing, UnicodeEncodeError),
        (missing, surrogate, KeyError),
    ]:
        cells = long_cells()
        cells[3000], cells[5000] = first(1), then(2)
        with pytest.raises(error):
            Finder([host_sheet("S", cells)])
        with pytest.raises(error):
            readable.find_cells_by_regex("(", cells)  # the item fails before the pattern


def test_long_lists_of_mixed_items() -> None:
    """ReadableCell items and host dicts in one long list, either first."""
    own = read_sheet(host_sheet(cells=long_cells(LONG))).cells
    dicts = long_cells()
    for cells in ([*dicts[:3000], *own[3000:]], [*own[:3000], *dicts[3000:]]):
        found = readable.find_cells_by_regex("", cells)
        assert values_of(found) == [f"v{i}" for i in range(LONG)]
        assert [c.letter for c in found] == [c.letter for c in own]
    # Later cells at the same place replace earlier ones, across the pieces of the first pass.
    twice = long_cells() + [host_cell(1, 1, "again")]
    (sheet,) = Finder([host_sheet("S", twice)]).sheets
    assert sheet.cells[0].value == "again" and len(sheet.cells) == LONG
