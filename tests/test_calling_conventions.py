"""The calling conventions every function, method and constructor shares: argument binding and
its messages, conversion errors, the receiver check, property deletion, and claims."""

from __future__ import annotations

import inspect
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import pytest

from plexa import (
    Book,
    Cell,
    Service,
    Sheet,
    column_number_to_letter,
    get_letter_coordinate,
    version,
)
from plexa.readable import Finder

OUT_OF_RANGE = "out of range integral type conversion attempted"


@dataclass
class Objects:
    book: Book
    sheet: Sheet
    cell: Cell
    service: Service


@pytest.fixture
def objs() -> Objects:
    book = Book()
    sheet = book.add_sheet("Totals")
    return Objects(book, sheet, sheet.cell(2, 3, "42"), Service(None))


class Index:
    """An integer-like object whose conversion runs `hook` first."""

    def __init__(self, value: int, hook: Callable[[], object] = lambda: None) -> None:
        self.value = value
        self.hook = hook

    def __index__(self) -> int:
        self.hook()
        return self.value


# ---- binding --------------------------------------------------------------------------------

Call = Callable[[Objects], object]

BINDING_ERRORS: list[tuple[str, Call, str]] = [
    # module functions: the bare name
    (
        "version-positional",
        lambda o: version(1),
        "version() takes 0 positional arguments but 1 was given",
    ),
    ("version-keyword", lambda o: version(x=1), "version() got an unexpected keyword argument 'x'"),
    (
        "letter-missing",
        lambda o: column_number_to_letter(),
        "column_number_to_letter() missing 1 required positional argument: 'col'",
    ),
    (
        "letter-surplus",
        lambda o: column_number_to_letter(1, 2),
        "column_number_to_letter() takes 1 positional arguments but 2 were given",
    ),
    (
        "letter-twice",
        lambda o: column_number_to_letter(1, col=2),
        "column_number_to_letter() got multiple values for argument 'col'",
    ),
    (
        "letter-unknown-keyword",
        lambda o: column_number_to_letter(column=2),
        "column_number_to_letter() got an unexpected keyword argument 'column'",
    ),
    (
        "coordinate-missing-both",
        lambda o: get_letter_coordinate(),
        "get_letter_coordinate() missing 2 required positional arguments: 'row' and 'col'",
    ),
    (
        "coordinate-missing-row",
        lambda o: get_letter_coordinate(col=1),
        "get_letter_coordinate() missing 1 required positional argument: 'row'",
    ),
    (
        "coordinate-surplus",
        lambda o: get_letter_coordinate(1, 2, 3),
        "get_letter_coordinate() takes 2 positional arguments but 3 were given",
    ),
    # constructors: Class.__new__
    (
        "book-positional",
        lambda o: Book(1),
        "Book.__new__() takes 0 positional arguments but 1 was given",
    ),
    (
        "book-two",
        lambda o: Book(1, 2),
        "Book.__new__() takes 0 positional arguments but 2 were given",
    ),
    (
        "book-keyword",
        lambda o: Book(name="x"),
        "Book.__new__() got an unexpected keyword argument 'name'",
    ),
    (
        "service-missing",
        lambda o: Service(),
        "Service.__new__() missing 1 required positional argument: 'conn_db'",
    ),
    (
        "service-surplus",
        lambda o: Service(1, 2),
        "Service.__new__() takes 1 positional arguments but 2 were given",
    ),
    (
        "service-twice",
        lambda o: Service(1, conn_db=2),
        "Service.__new__() got multiple values for argument 'conn_db'",
    ),
    # methods: Class.method, with defaults
    (
        "add_sheet-missing",
        lambda o: o.book.add_sheet(),
        "Book.add_sheet() missing 1 required positional argument: 'name'",
    ),
    (
        "add_sheet-only-default",
        lambda o: o.book.add_sheet(sheet_state="hidden"),
        "Book.add_sheet() missing 1 required positional argument: 'name'",
    ),
    (
        "add_sheet-surplus",
        lambda o: o.book.add_sheet("a", "b", "c"),
        "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given",
    ),
    (
        "add_sheet-twice",
        lambda o: o.book.add_sheet("a", name="b"),
        "Book.add_sheet() got multiple values for argument 'name'",
    ),
    (
        "add_sheet-default-twice",
        lambda o: o.book.add_sheet("a", "b", sheet_state="c"),
        "Book.add_sheet() got multiple values for argument 'sheet_state'",
    ),
    (
        "add_sheet-unknown",
        lambda o: o.book.add_sheet("a", state="b"),
        "Book.add_sheet() got an unexpected keyword argument 'state'",
    ),
    (
        "to_json-positional",
        lambda o: o.book.to_json(1),
        "Book.to_json() takes 0 positional arguments but 1 was given",
    ),
    (
        "to_json-keyword",
        lambda o: o.book.to_json(indent=2),
        "Book.to_json() got an unexpected keyword argument 'indent'",
    ),
    (
        "cell-missing",
        lambda o: o.sheet.cell(),
        "Sheet.cell() missing 2 required positional arguments: 'row' and 'col'",
    ),
    (
        "cell-missing-col",
        lambda o: o.sheet.cell(1, value="x"),
        "Sheet.cell() missing 1 required positional argument: 'col'",
    ),
    (
        "cell-surplus",
        lambda o: o.sheet.cell(1, 2, "x", 4),
        "Sheet.cell() takes from 2 to 3 positional arguments but 4 were given",
    ),
    (
        "range-surplus",
        lambda o: o.sheet.get_cells_by_range(1, 2, 3, 4, 5),
        "Sheet.get_cells_by_range() takes from 0 to 4 positional arguments but 5 were given",
    ),
    (
        "range-unknown",
        lambda o: o.sheet.get_cells_by_range(start_row=1, row=2),
        "Sheet.get_cells_by_range() got an unexpected keyword argument 'row'",
    ),
    (
        "comment-missing-all",
        lambda o: o.sheet.add_comment(),
        "Sheet.add_comment() missing 4 required positional arguments: "
        "'row', 'col', 'text', and 'author'",
    ),
    (
        "comment-missing-two",
        lambda o: o.sheet.add_comment(1, 1),
        "Sheet.add_comment() missing 2 required positional arguments: 'text' and 'author'",
    ),
    (
        "merge-missing-one",
        lambda o: o.sheet.add_merge_cells(1, 2, 3),
        "Sheet.add_merge_cells() missing 1 required positional argument: 'end_col'",
    ),
    (
        "set_value_number-missing",
        lambda o: o.cell.set_value_number(),
        "Cell.set_value_number() missing 1 required positional argument: 'value'",
    ),
    # keyword names are compared whole: an embedded NUL or a lone surrogate is just another name
    (
        "keyword-with-nul",
        lambda o: o.book.add_sheet(**{"name\x00junk": "A"}),
        "Book.add_sheet() got an unexpected keyword argument 'name\x00junk'",
    ),
    (
        "keyword-with-nul-cell",
        lambda o: o.sheet.cell(**{"row\x00": 5, "col": 5}),
        "Sheet.cell() got an unexpected keyword argument 'row\x00'",
    ),
    (
        "keyword-with-nul-constructor",
        lambda o: Service(**{"conn_db\x00x": 1}),
        "Service.__new__() got an unexpected keyword argument 'conn_db\x00x'",
    ),
    (
        "keyword-lone-surrogate",
        lambda o: o.book.add_sheet("a", **{"\udc80": 1}),
        "Book.add_sheet() got an unexpected keyword argument '\udc80'",
    ),
    # a positional-only parameter followed by **kwargs: its name as a keyword is just a keyword
    (
        "summary_0-keyword",
        lambda o: o.service.summary_0(sheets=[]),
        "Service.summary_0() missing 1 required positional argument: 'sheets'",
    ),
    (
        "summary_0-surplus",
        lambda o: o.service.summary_0([], 1),
        "Service.summary_0() takes 1 positional arguments but 2 were given",
    ),
    (
        "fmt_0-positional",
        lambda o: o.service._fmt_0(1),
        "Service._fmt_0() takes 0 positional arguments but 1 was given",
    ),
]


@pytest.mark.parametrize(
    ("call", "message"), [c[1:] for c in BINDING_ERRORS], ids=[c[0] for c in BINDING_ERRORS]
)
def test_binding_errors(objs: Objects, call: Call, message: str) -> None:
    before = objs.book.to_json()
    with pytest.raises(TypeError) as info:
        call(objs)
    assert str(info.value) == message
    assert info.value.__cause__ is None
    assert objs.book.to_json() == before  # nothing happened


def test_keywords_bind_by_name(objs: Objects) -> None:
    assert column_number_to_letter(col=28) == "AB"
    assert get_letter_coordinate(col=28, row=10) == "AB10"
    sheet = objs.book.add_sheet(sheet_state="hidden", name="Kw")
    assert (sheet.name, sheet.sheet_state) == ("Kw", "hidden")
    assert objs.sheet.cell(col=5, row=4, value="x").letter == "E4"
    assert [c.letter for c in objs.sheet.get_cells_by_range(end_col=3)] == ["C2"]
    assert Service(conn_db="db")._conn_db == "db"
    # The positional-only parameter's name is free for **kwargs.
    with pytest.raises(NotImplementedError):
        objs.service.summary_0([], sheets=1)
    # Any name at all is collected, whether or not it encodes.
    for name in ("\udc80", "a\x00b"):
        with pytest.raises(NotImplementedError):
            objs.service.summary_0([], **{name: 1})
        with pytest.raises(NotImplementedError):
            objs.service._fmt_0(**{name: 1})


# ---- conversions ----------------------------------------------------------------------------

CONVERSION_ERRORS: list[tuple[str, Call, str]] = [
    (
        "add_sheet-int",
        lambda o: o.book.add_sheet(5),
        "argument 'name': 'int' object cannot be cast as 'str'",
    ),
    (
        "add_sheet-state-none",
        lambda o: o.book.add_sheet("a", sheet_state=None),
        "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'",
    ),
    (
        "copy_sheet-dict",
        lambda o: o.book.copy_sheet({}),
        "argument 'sheet': 'dict' object cannot be cast as 'Sheet'",
    ),
    (
        "copy_sheet-book",
        lambda o: o.book.copy_sheet(o.book),
        "argument 'sheet': 'Book' object cannot be cast as 'Sheet'",
    ),
    (
        "cell-value-int",
        lambda o: o.sheet.cell(1, 1, 5),
        "argument 'value': 'int' object cannot be cast as 'str'",
    ),
    (
        "set_value_bool-int",
        lambda o: o.cell.set_value_bool(1),
        "argument 'value': 'int' object cannot be cast as 'bool'",
    ),
    (
        "summary_0-tuple",
        lambda o: o.service.summary_0(()),
        "argument 'sheets': 'tuple' object cannot be cast as 'list'",
    ),
    (
        "value-setter-int",
        lambda o: setattr(o.cell, "value", 5),
        "argument 'val': 'int' object cannot be cast as 'str'",
    ),
    (
        "name-setter-none",
        lambda o: setattr(o.sheet, "name", None),
        "argument 'val': 'NoneType' object cannot be cast as 'str'",
    ),
]


@pytest.mark.parametrize(
    ("call", "message"), [c[1:] for c in CONVERSION_ERRORS], ids=[c[0] for c in CONVERSION_ERRORS]
)
def test_conversion_errors_name_the_argument(objs: Objects, call: Call, message: str) -> None:
    before = objs.book.to_json()
    with pytest.raises(TypeError) as info:
        call(objs)
    assert str(info.value) == message
    cause = info.value.__cause__
    assert type(cause) is TypeError
    assert str(info.value) == message.split(": ", 1)[0] + ": " + str(cause)
    assert objs.book.to_json() == before


@pytest.mark.parametrize(
    ("call", "name", "given"),
    [
        (lambda o: o.sheet.cell(1.0, 1), "row", "float"),
        (lambda o: o.sheet.cell(1, "1"), "col", "str"),
        (lambda o: o.sheet.get_cells_by_range(end_col=2.5), "end_col", "float"),
        (lambda o: get_letter_coordinate(1.5, 1), "row", "float"),
        (lambda o: o.sheet.set_height_row(1, "high"), "val", "str"),
    ],
)
def test_non_numbers_name_the_argument(objs: Objects, call: Call, name: str, given: str) -> None:
    with pytest.raises(TypeError) as info:
        call(objs)
    message = str(info.value)
    assert message.startswith(f"argument '{name}': ")
    assert f"'{given}'" in message or f" {given}" in message
    assert type(info.value.__cause__) is TypeError
    assert message == f"argument '{name}': {info.value.__cause__}"


IntCall = Callable[[Objects, int], object]

U16, U32, I32 = range(2**16), range(2**32), range(-(2**31), 2**31)

# Each kind of integer parameter with the range it accepts.
RANGES: list[tuple[str, IntCall, range]] = [
    ("column_number_to_letter", lambda o, v: column_number_to_letter(v), U16),
    ("letter_coordinate-col", lambda o, v: get_letter_coordinate(1, v), U16),
    ("letter_coordinate-row", lambda o, v: get_letter_coordinate(v, 1), U32),
    ("cell-row", lambda o, v: o.sheet.cell(v, 1), U32),
    ("width-col", lambda o, v: o.sheet.get_width_by_column(v), U16),
    ("get_sheet_index", lambda o, v: o.book.get_sheet_index(v), I32),
]


@pytest.mark.parametrize(
    "value",
    [-1, 0, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, -(2**31), -(2**31) - 1],
)
@pytest.mark.parametrize(("call", "accepted"), [c[1:] for c in RANGES], ids=[c[0] for c in RANGES])
def test_integer_ranges(objs: Objects, call: IntCall, accepted: range, value: int) -> None:
    if value in accepted:
        call(objs, value)
        return
    with pytest.raises(OverflowError) as info:
        call(objs, value)
    assert str(info.value) == OUT_OF_RANGE  # no argument prefix
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "value", [2**63, 2**64, -(2**63) - 1, -(2**64)], ids=["2**63", "2**64", "-2**63-1", "-2**64"]
)
@pytest.mark.parametrize("call", [c[1] for c in RANGES], ids=[c[0] for c in RANGES])
def test_integers_beyond_64_bits_raise_the_interpreters_overflow(
    objs: Objects, call: IntCall, value: int
) -> None:
    with pytest.raises(OverflowError) as info:
        call(objs, value)
    assert str(info.value) != OUT_OF_RANGE
    assert not str(info.value).startswith("argument ")


def test_integer_like_objects_are_converted_through_index(objs: Objects) -> None:
    assert column_number_to_letter(Index(28)) == "AB"
    assert column_number_to_letter(True) == "A"
    assert objs.sheet.cell(Index(7), Index(2)).letter == "B7"


def test_non_type_errors_of_a_conversion_pass_unchanged(objs: Objects) -> None:
    def fail() -> None:
        raise ValueError("no index today")

    with pytest.raises(ValueError) as info:
        objs.sheet.cell(Index(1, fail), 1)
    assert str(info.value) == "no index today"
    assert info.value.__cause__ is None

    # A TypeError subclass is still a TypeError: prefixed, with the original as cause.
    class Odd(TypeError):
        pass

    def odd() -> None:
        raise Odd("odd")

    with pytest.raises(TypeError) as info2:
        get_letter_coordinate(1, Index(1, odd))
    assert str(info2.value) == "argument 'col': odd"
    assert type(info2.value.__cause__) is Odd


def test_arguments_convert_in_order_and_the_first_failure_wins(objs: Objects) -> None:
    order: list[str] = []
    with pytest.raises(TypeError, match="^argument 'text': "):
        objs.sheet.add_comment(
            Index(1, lambda: order.append("row")), Index(1, lambda: order.append("col")), 5, None
        )
    assert order == ["row", "col"]
    assert objs.sheet.comments == []


# ---- introspection --------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("obj", "signature"),
    [
        (version, "()"),
        (column_number_to_letter, "(col)"),
        (get_letter_coordinate, "(row, col)"),
        (Book, "()"),
        (Service, "(conn_db)"),
        (Finder, "(sheets)"),
        (Book.add_sheet, "(self, /, name, sheet_state='visible')"),
        (Book().add_sheet, "(name, sheet_state='visible')"),
        (Book.to_json, "(self, /)"),
        (Sheet.cell, "(self, /, row, col, value=None)"),
        (
            Sheet.get_cells_by_range,
            "(self, /, start_row=None, end_row=None, start_col=None, end_col=None)",
        ),
        (Cell.set_value_datetime, "(self, /, value)"),
        (Service._add_sheet, "(self, /, name, sheet_state='visible')"),
        (Service.summary_0, "(self, sheets, /, **kwargs)"),
        (Service(None).summary_0, "(sheets, /, **kwargs)"),
        (Service(None)._fmt_0, "(**kwargs)"),
    ],
    ids=lambda v: getattr(v, "__qualname__", None),
)
def test_signatures(obj: Any, signature: str) -> None:
    assert str(inspect.signature(obj)) == signature


def test_methods_look_like_methods(objs: Objects) -> None:
    method = Book.add_sheet
    assert method.__name__ == "add_sheet"
    assert method.__qualname__ == "Book.add_sheet"
    assert method.__objclass__ is Book
    assert method.__doc__ is None
    bound = objs.book.add_sheet
    assert bound.__self__ is objs.book
    assert bound("Bound").name == "Bound"
    assert Book.add_sheet(objs.book, "Unbound").name == "Unbound"
    assert [s.name for s in objs.book.sheets] == ["Totals", "Bound", "Unbound"]


# ---- receiver check -------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda o: Book.to_json(1), "'int' object cannot be cast as 'Book'"),
        (lambda o: Book.to_json(o.service), "'Service' object cannot be cast as 'Book'"),
        (lambda o: Service.to_json(o.book), "'Book' object cannot be cast as 'Service'"),
        (lambda o: Sheet.cell(o.book, 1, 1), "'Book' object cannot be cast as 'Sheet'"),
        (
            lambda o: Sheet.add_merge_cells(o.cell, 1, 1, 1, 1),
            "'Cell' object cannot be cast as 'Sheet'",
        ),
        # checked before the arguments are bound
        (lambda o: Book.add_sheet("x"), "'str' object cannot be cast as 'Book'"),
    ],
)
def test_receiver_check(objs: Objects, call: Call, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call(objs)
    assert str(info.value) == message


def test_receiver_check_accepts_subclass_instances() -> None:
    class Monthly(Service):
        pass

    report = Monthly(None)
    Service._add_sheet(report, "s")
    assert [s.name for s in report._sheets] == ["s"]
    assert isinstance(Service.to_json(report), str)


# ---- properties -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("owner", "name"),
    [("cell", "value"), ("cell", "formula"), ("sheet", "name"), ("comment", "text")],
)
def test_properties_cannot_be_deleted(objs: Objects, owner: str, name: str) -> None:
    objs.sheet.add_comment(1, 1, "t", "a")
    target = objs.sheet.comments[0] if owner == "comment" else getattr(objs, owner)
    before = getattr(target, name)
    with pytest.raises(AttributeError) as info:
        delattr(target, name)
    assert str(info.value) == "can't delete attribute"
    assert getattr(target, name) == before


@pytest.mark.parametrize(
    ("owner", "name"), [("cell", "row"), ("cell", "letter"), ("sheet", "cells"), ("book", "sheets")]
)
def test_read_only_properties(objs: Objects, owner: str, name: str) -> None:
    with pytest.raises(AttributeError):
        setattr(getattr(objs, owner), name, 1)


# ---- claims ---------------------------------------------------------------------------------
#
# A call holds its claim on the receiving object while its arguments are converted, so an
# integer argument whose __index__ calls back into the same object meets that claim.


def test_shared_claim_inside_an_exclusive_one(objs: Objects) -> None:
    sheet = objs.sheet
    with pytest.raises(RuntimeError) as info:
        sheet.add_merge_cells(Index(1, lambda: sheet.merge_cells), 1, 1, 1)
    assert str(info.value) == "Already mutably borrowed"
    assert sheet.merge_cells == []  # the call had no effect and its claim is gone
    sheet.add_merge_cells(1, 2, 1, 2)
    assert sheet.merge_cells == [(1, 2, 1, 2)]


def test_exclusive_claim_inside_an_exclusive_one(objs: Objects) -> None:
    sheet = objs.sheet
    with pytest.raises(RuntimeError) as info:
        sheet.add_comment(Index(1, lambda: sheet.add_merge_cells(1, 1, 1, 1)), 1, "t", "a")
    assert str(info.value) == "Already borrowed"
    assert sheet.comments == [] and sheet.merge_cells == []


def test_exclusive_claim_inside_a_shared_one(objs: Objects) -> None:
    sheet = objs.sheet
    with pytest.raises(RuntimeError) as info:
        sheet.cell(Index(5, lambda: sheet.add_comment(1, 1, "t", "a")), 1)
    assert str(info.value) == "Already borrowed"
    assert sheet.comments == []
    assert [c.letter for c in sheet.cells] == ["C2"]


def test_property_setter_inside_an_exclusive_claim(objs: Objects) -> None:
    sheet = objs.sheet

    def rename() -> None:
        sheet.name = "Renamed"

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        sheet.add_merge_cells(1, 1, Index(1, rename), 1)
    assert sheet.name == "Totals"


def test_shared_claims_nest(objs: Objects) -> None:
    sheet = objs.sheet
    seen: list[str] = []
    cell = sheet.cell(
        Index(2, lambda: seen.append(sheet.get_value_cell(2, 3))), Index(3, lambda: sheet.cells)
    )
    assert seen == ["42"]
    assert cell.value == "42"


def test_claims_belong_to_the_python_object_not_the_record(objs: Objects) -> None:
    # Another handle on the same sheet record is another object with its own claims.
    sheet = objs.sheet
    other = objs.book.sheets[0]
    sheet.add_merge_cells(Index(1, lambda: other.add_merge_cells(5, 5, 5, 5)), 1, 1, 1)
    assert sheet.merge_cells == [(5, 5, 5, 5), (1, 1, 1, 1)]
