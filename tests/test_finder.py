"""Finder and create_finder: construction from host sheets, the sheet at a position, the first
sheet by name or pattern (the lowest position, whatever the number of workers), the sheets with
or without listed names, argument handling, and the round trip from a book's export."""

from __future__ import annotations

import json
import threading
from collections.abc import Callable
from datetime import datetime
from typing import Any

import pytest

from conftest import host_cell, host_sheet
from plexa import Book
from plexa.readable import Finder, ReadableSheet, create_finder

MAKERS = [Finder, create_finder]


def names(sheets: list[ReadableSheet]) -> list[str]:
    return [s.name for s in sheets]


def states(sheets: list[ReadableSheet]) -> list[str]:
    """The state of each sheet: the tests give each sheet its position as its state."""
    return [s.sheet_state for s in sheets]


def make_finder(*sheet_names: str, make: Callable[[list[Any]], Finder] = Finder) -> Finder:
    return make([host_sheet(n, state=str(i)) for i, n in enumerate(sheet_names)])


@pytest.fixture(params=MAKERS, ids=["Finder", "create_finder"])
def aba(request: pytest.FixtureRequest) -> Finder:
    return make_finder("A", "B", "A", make=request.param)


@pytest.mark.parametrize("make", MAKERS, ids=["Finder", "create_finder"])
def test_construction(make: Callable[..., Finder]) -> None:
    class Sheets(list[Any]):
        pass

    finder = make(sheets=Sheets([host_sheet("x", [host_cell(1, 1, "v")])]))
    assert type(finder) is Finder
    assert repr(finder) == "Finder, sheets: 1"
    (sheet,) = finder.sheets
    assert (type(sheet), sheet.name, sheet.get_value_cell(1, 1)) == (ReadableSheet, "x", "v")


@pytest.mark.parametrize("make", MAKERS, ids=["Finder", "create_finder"])
def test_empty(make: Callable[..., Finder]) -> None:
    finder = make([])
    assert (finder.sheets, finder.get_sheet_index(0), repr(finder)) == (
        [],
        None,
        "Finder, sheets: 0",
    )
    assert finder.find_sheet_by_name("") is None
    assert finder.find_sheet_by_regex("") is None
    assert finder.get_sheets_with_names([""]) == []
    assert finder.get_sheets_without_names([]) == []


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: Finder(()), "argument 'sheets': 'tuple' object cannot be cast as 'list'"),
        (
            lambda: create_finder(None),
            "argument 'sheets': 'NoneType' object cannot be cast as 'list'",
        ),
        (lambda: Finder(), "Finder.__new__() missing 1 required positional argument: 'sheets'"),
        (
            lambda: create_finder(),
            "create_finder() missing 1 required positional argument: 'sheets'",
        ),
        (lambda: Finder([], []), "Finder.__new__() takes 1 positional arguments but 2 were given"),
        (
            lambda: create_finder(sheet=[]),
            "create_finder() got an unexpected keyword argument 'sheet'",
        ),
    ],
)
def test_construction_errors(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_sheets_keep_their_order_and_are_new_handles(aba: Finder) -> None:
    assert (names(aba.sheets), states(aba.sheets)) == (["A", "B", "A"], ["0", "1", "2"])
    assert aba.sheets[0] is not aba.sheets[0]
    assert repr(aba) == "Finder, sheets: 3"


@pytest.mark.parametrize(("idx", "state"), [(0, "0"), (2, "2"), (3, None), (-1, None), (-3, None)])
def test_sheet_at_a_position(aba: Finder, idx: int, state: str | None) -> None:
    sheet = aba.get_sheet_index(idx)
    assert (sheet.sheet_state if sheet else None) == state
    assert aba.get_sheet_index(idx=idx) is None or state is not None


@pytest.mark.parametrize(
    ("name", "state"), [("A", "0"), ("B", "1"), ("a", None), (" A", None), ("A ", None), ("", None)]
)
def test_first_sheet_by_name(aba: Finder, name: str, state: str | None) -> None:
    sheet = aba.find_sheet_by_name(name)
    assert (sheet.sheet_state if sheet else None) == state


@pytest.mark.parametrize(
    ("sheet_names", "pattern", "state"),
    [
        (["A", "B", "A"], "b", None),  # case-sensitive: nothing is added to the pattern
        (["A", "B", "A"], "(?i)b", "1"),
        (["A", "B", "A"], "A", "0"),
        (["A", "B", "A"], "", "0"),
        (["Totals", "Summary"], "um", "1"),  # anywhere in the name
        (["Totals", "Summary"], "^um", None),
        (["Totals", "Summary"], "^S.*y$", "1"),
        (["ab", "abab"], r"^(ab)\1$", "1"),  # back-references and look-around
        (["x1", "y2"], r"(?<=y)\d", "1"),
        (["Ünïcode", "plain"], r"^\w+$", "0"),
        (["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "ok"], "(a+)+$|ok", "1"),  # runaway: no match
    ],
)
def test_first_sheet_by_pattern(sheet_names: list[str], pattern: str, state: str | None) -> None:
    sheet = make_finder(*sheet_names).find_sheet_by_regex(pattern)
    assert (sheet.sheet_state if sheet else None) == state


@pytest.mark.parametrize(
    ("pattern", "message"),
    [
        ("(", "Parsing error at position 1: Opening parenthesis without closing parenthesis"),
        ("a(", "Parsing error at position 2: Opening parenthesis without closing parenthesis"),
        ("x\\", "Parsing error at position 2: Backslash without following character"),
    ],
)
def test_a_bad_pattern_raises_and_leaves_the_finder_usable(
    aba: Finder, pattern: str, message: str
) -> None:
    with pytest.raises(RuntimeError) as info:
        aba.find_sheet_by_regex(pattern)
    assert str(info.value) == message  # positions count from the pattern itself
    assert aba.find_sheet_by_regex("B").sheet_state == "1"  # type: ignore[union-attr]
    assert names(aba.sheets) == ["A", "B", "A"]


@pytest.mark.parametrize(
    ("listed", "with_", "without"),
    [
        (["A"], ["0", "2"], ["1"]),
        (("A",), ["0", "2"], ["1"]),
        (["B", "A", "B"], ["0", "1", "2"], []),
        ([], [], ["0", "1", "2"]),
        (["a", "C"], [], ["0", "1", "2"]),
        (range(0), [], ["0", "1", "2"]),
    ],
    ids=repr,
)
def test_sheets_with_and_without_names(
    aba: Finder, listed: Any, with_: list[str], without: list[str]
) -> None:
    assert states(aba.get_sheets_with_names(listed)) == with_
    assert states(aba.get_sheets_without_names(name_list=listed)) == without


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda f: f.get_sheets_with_names("A"),
            TypeError,
            "argument 'name_list': a str cannot be taken as a sequence of names; give a single "
            "name inside a list",
        ),
        (
            lambda f: f.get_sheets_without_names({"A"}),
            TypeError,
            "argument 'name_list': 'set' object cannot be cast as 'Sequence'",
        ),
        (
            lambda f: f.get_sheets_with_names(["A", 1]),
            TypeError,
            "argument 'name_list': 'int' object cannot be cast as 'str'",
        ),
        (
            lambda f: f.get_sheet_index(2**31),
            OverflowError,
            "out of range integral type conversion attempted",
        ),
        (
            lambda f: f.get_sheet_index(-(2**31) - 1),
            OverflowError,
            "out of range integral type conversion attempted",
        ),
        (
            lambda f: f.get_sheet_index("0"),
            TypeError,
            "argument 'idx': 'str' object cannot be interpreted as an integer",
        ),
        (
            lambda f: f.find_sheet_by_name(b"A"),
            TypeError,
            "argument 'name': 'bytes' object cannot be cast as 'str'",
        ),
        (
            lambda f: f.find_sheet_by_regex(None),
            TypeError,
            "argument 'pattern': 'NoneType' object cannot be cast as 'str'",
        ),
        (
            lambda f: Finder.find_sheet_by_name(Book(), "A"),
            TypeError,
            "'Book' object cannot be cast as 'Finder'",
        ),
    ],
)
def test_argument_errors(
    aba: Finder, call: Callable[[Finder], Any], error: type, message: str
) -> None:
    with pytest.raises(error) as info:
        call(aba)
    assert str(info.value) == message


def test_lowest_position_among_many_sheets() -> None:
    """Enough sheets for the searches to run on the worker pool: the first match is still the
    one of lowest position, and the filters keep the stored order."""
    count = 20_000
    sheet_names = [f"n{i % 1000}" for i in range(count)]
    sheet_names[12_345] = "needle"
    sheet_names[15_000] = "needle"
    sheet_names[19_999] = "Needle"
    finder = make_finder(*sheet_names)
    for _ in range(50):
        assert finder.find_sheet_by_name("needle").sheet_state == "12345"  # type: ignore[union-attr]
        assert finder.find_sheet_by_regex("^needle").sheet_state == "12345"  # type: ignore[union-attr]
        assert finder.find_sheet_by_regex("(?i)^needle$").sheet_state == "12345"  # type: ignore[union-attr]
        assert finder.find_sheet_by_name("n999").sheet_state == "999"  # type: ignore[union-attr]
    kept = finder.get_sheets_with_names(["needle", "n7"])
    assert states(kept) == [str(i) for i in range(count) if sheet_names[i] in ("needle", "n7")]
    assert len(finder.get_sheets_without_names(["needle", "Needle"])) == count - 3


def test_concurrent_construction_and_searches() -> None:
    sheets = [
        host_sheet(f"s{i}", [host_cell(r, 1, f"{i}:{r}") for r in range(1, 200)]) for i in range(50)
    ]
    results: list[Any] = []

    def work() -> None:
        finder = create_finder(sheets)
        results.append(
            (
                names(finder.sheets),
                finder.find_sheet_by_regex("^s4").name,  # type: ignore[union-attr]
                finder.get_sheet_index(49).get_value_cell(199, 1),  # type: ignore[union-attr]
            )
        )

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [([f"s{i}" for i in range(50)], "s4", "49:199")] * 4


# ---- the round trip: a book's export read back --------------------------------------------------


def export_book() -> Book:
    book = Book()
    sales = book.add_sheet("Sales")
    for r, (name, units, price) in enumerate(
        [("North", "120", "9.5"), ("South", "80", "TRUE"), ("East", "-3", "1e21")], start=1
    ):
        sales.cell(r, 1, name)
        sales.cell(r, 2, units)
        sales.cell(r, 3, price)
    total = sales.cell(4, 2, "197")
    total.formula = "=SUM(B1:B3)"
    total.style = "bold"
    sales.cell(5, 1)  # an empty cell
    sales.cell(5, 2).set_value_datetime(datetime(2024, 3, 1, 8, 5, 9))
    sales.cell(6, 1, " spaced ").hidden_value = "not read back"
    sales.add_merge_cells(5, 5, 1, 3)
    notes = book.add_sheet("Notes", "hidden")
    notes.cell(1, 1, "only text")
    return book


def shown(cell: Any) -> tuple[Any, ...]:
    return (
        cell.row,
        cell.column,
        cell.value,
        cell.data_type,
        cell.formula,
        cell.style,
        cell.is_value_integer,
        cell.is_value_numeric,
        cell.is_value_bool,
        cell.is_value_empty,
    )


@pytest.mark.parametrize("export", ["to_dict", "json.loads(to_json)"])
def test_round_trip_through_the_export(export: str) -> None:
    book = export_book()
    document = book.to_dict() if export == "to_dict" else json.loads(book.to_json())
    sheets = document["sheets"]
    # The export leaves out "formula" and "style_id" where a cell has none; reading needs both.
    with pytest.raises(KeyError) as info:
        Finder(sheets)
    assert info.value.args == ("formula",)
    for sheet in sheets:
        for cell in sheet["cells"]:
            cell.setdefault("formula", None)
            cell.setdefault("style_id", None)
    finder = Finder(sheets)
    assert names(finder.sheets) == ["Sales", "Notes"]
    for own, read in zip(book.sheets, finder.sheets):
        assert (read.name, read.sheet_state, read.merge_cells) == (
            own.name,
            own.sheet_state,
            own.merge_cells,
        )
        expected = [shown(c) for c in own.cells]
        if own.name == "Sales":
            # The export writes a date-time as "2024-03-01T08:05:09", which the value parse keeps
            # as text.
            at = next(i for i, c in enumerate(own.cells) if c.is_value_datetime)
            expected[at] = (
                5,
                2,
                "2024-03-01T08:05:09",
                "d",
                None,
                None,
                False,
                False,
                False,
                False,
            )
        assert [shown(c) for c in read.cells] == expected
