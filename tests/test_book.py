"""Book: adding, copying and looking up sheets, snapshots of the list, and record lifetimes."""

from __future__ import annotations

import gc
from collections.abc import Callable
from typing import Any

import pytest

from plexa import Book, Sheet

_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def ab(book: Book) -> tuple[Sheet, Sheet]:
    return book.add_sheet("A"), book.add_sheet("B")


def names(book: Book) -> list[str]:
    return [s.name for s in book.sheets]


def test_new_book(book: Book) -> None:
    assert (book.sheets, repr(book)) == ([], "Book, sheets: 0")
    assert (book.get_sheet_index(0), book.get_sheet_name("")) == (None, None)


def test_add_sheet(book: Book) -> None:
    a = book.add_sheet("A")
    assert (type(a), a.name, a.sheet_state, repr(book)) == (
        Sheet,
        "A",
        "visible",
        "Book, sheets: 1",
    )
    book.add_sheet(name="B", sheet_state="hidden")
    book.add_sheet("C", "archived")
    book.add_sheet("", "")
    assert [(s.name, s.sheet_state) for s in book.sheets] == [
        ("A", "visible"),
        ("B", "hidden"),
        ("C", "archived"),
        ("", ""),
    ]
    assert repr(book) == "Book, sheets: 4"


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((5,), {}, "argument 'name': 'int' object cannot be cast as 'str'"),
        (("A", None), {}, "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'"),
        (("A",), {"sheet_state": 1},
         "argument 'sheet_state': 'int' object cannot be cast as 'str'"),
    ],
)  # fmt: skip
def test_add_sheet_errors(
    book: Book, args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as info:
        book.add_sheet(*args, **kwargs)
    assert str(info.value) == message
    assert book.sheets == []


def test_books_do_not_share_lists() -> None:
    first, second = Book(), Book()
    first.add_sheet("A")
    assert (len(first.sheets), second.sheets) == (1, [])


def test_get_sheet_name_exact_first_match(book: Book) -> None:
    first = book.add_sheet("A")
    book.add_sheet("A")
    book.add_sheet("A\x00B")
    book.add_sheet("\u00e9")  # é, composed
    first.cell(1, 1, "first")
    found = book.get_sheet_name("A")
    assert found is not None and found.get_value_cell(1, 1) == "first"
    for other in ("a", "A ", " A", "A\x00", "\u0065\u0301", "Ab"):
        assert book.get_sheet_name(other) is None, other
    assert book.get_sheet_name(name="A\x00B").name == "A\x00B"  # type: ignore[union-attr]
    assert book.get_sheet_name("\u00e9") is not None
    with pytest.raises(
        TypeError, match="^argument 'name': 'NoneType' object cannot be cast as 'str'$"
    ):
        book.get_sheet_name(None)  # type: ignore[arg-type]


def marker(sheet: Sheet | None) -> str | None:
    return None if sheet is None else sheet.get_value_cell(1, 1)


def test_get_sheet_name_uses_the_current_name(book: Book, ab: tuple[Sheet, Sheet]) -> None:
    a, b = ab
    a.cell(1, 1, "a")
    b.cell(1, 1, "b")
    book.sheets[1].name = "A"  # through another handle to B
    assert (marker(book.get_sheet_name("A")), marker(book.get_sheet_name("B"))) == ("a", None)
    a.name = "Z"
    assert (marker(book.get_sheet_name("A")), marker(book.get_sheet_name("Z"))) == ("b", "a")


@pytest.mark.parametrize(
    ("idx", "expected"),
    [(0, "A"), (1, "B"), (True, "B"), (2, None), (-1, None), (-2, None), (2**31 - 1, None),
     (-(2**31), None)],
)  # fmt: skip
def test_get_sheet_index(
    book: Book, ab: tuple[Sheet, Sheet], idx: int, expected: str | None
) -> None:
    for found in (book.get_sheet_index(idx), book.get_sheet_index(idx=idx)):
        assert (found.name if found else None) == expected


@pytest.mark.parametrize(
    ("idx", "exc", "message"),
    [
        (2**31, OverflowError, _RANGE),
        (-(2**31) - 1, OverflowError, _RANGE),
        (2**64, OverflowError, None),
        (1.0, TypeError, "argument 'idx': 'float' object cannot be interpreted as an integer"),
        ("0", TypeError, "argument 'idx': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_get_sheet_index_errors(
    book: Book, idx: Any, exc: type[Exception], message: str | None
) -> None:
    book.add_sheet("A")
    with pytest.raises(exc) as info:
        book.get_sheet_index(idx)
    if message is not None:
        assert str(info.value) == message
    else:
        assert not str(info.value).startswith("argument")


def test_copy_sheet_naming(book: Book, ab: tuple[Sheet, Sheet]) -> None:
    a, b = ab
    a.set_sheet_state("hidden")
    copy = book.copy_sheet(a)
    assert (copy.name, copy.sheet_state) == ("Sheet 3", "hidden")
    assert book.get_sheet_index(2).name == "Sheet 3"  # type: ignore[union-attr]
    assert book.copy_sheet(sheet=b).name == "Sheet 4"
    assert book.copy_sheet(copy).name == "Sheet 5"
    assert (a.name, b.name, copy.name) == ("A", "B", "Sheet 3")
    assert names(book) == ["A", "B", "Sheet 3", "Sheet 4", "Sheet 5"]
    # A sheet of another book is named by this book's count.
    assert Book().copy_sheet(a).name == "Sheet 1"


def test_copy_shares_cells_but_not_the_map(book: Book) -> None:
    source = book.add_sheet("S")
    for r, c in [(3, 3), (1, 2), (2, 1)]:  # out of order: the copy must list row-major too
        source.cell(r, c, f"{r}{c}")
    copy = book.copy_sheet(source)
    assert [c.letter for c in copy.cells] == ["B1", "A2", "C3"]

    copy.cell(1, 2).set_value_integer(99)
    source.cell(2, 1).formula = "=B1"
    source.cell(3, 3).style = "bold"
    copy.cell(3, 3).hidden_value = "h"
    assert (source.get_value_cell(1, 2), copy.cell(2, 1).formula) == ("99", "=B1")
    for cell in (source.cell(3, 3), copy.cell(3, 3)):
        assert (cell.style, cell.hidden_value) == ("bold", "h")

    copy.cell(9, 9, "only in copy")
    source.cell(0, 1, "only in source")
    assert (source.get_value_cell(9, 9), copy.get_value_cell(0, 1)) == ("", "")
    assert (source.max_row, copy.max_row) == (3, 9)
    assert [c.letter for c in source.cells] == ["A0", "B1", "A2", "C3"]
    assert [c.letter for c in copy.cells] == ["B1", "A2", "C3", "I9"]


def test_copy_shares_comments_but_not_the_lists(book: Book) -> None:
    source = book.add_sheet("S")
    source.add_comment(1, 1, "note", "ann")
    source.add_merge_cells(1, 2, 1, 2)
    copy = book.copy_sheet(source)
    copy.comments[0].text = "edited"
    source.comments[0].author = "bob"
    for c in (source.comments[0], copy.comments[0]):
        assert (c.text, c.author) == ("edited", "bob")
    copy.add_comment(2, 2, "copy only", "c")
    copy.add_merge_cells(3, 4, 3, 4)
    source.add_merge_cells(5, 6, 5, 6)
    assert (len(source.comments), len(copy.comments)) == (1, 2)
    assert source.merge_cells == [(1, 2, 1, 2), (5, 6, 5, 6)]
    assert copy.merge_cells == [(1, 2, 1, 2), (3, 4, 3, 4)]


def test_copy_of_an_empty_sheet(book: Book) -> None:
    copy = book.copy_sheet(book.add_sheet("S"))
    assert (copy.cells, copy.max_row, copy.comments, copy.merge_cells) == ([], 0, [], [])
    copy.cell(1, 1, "x")
    assert book.sheets[0].cells == []


@pytest.mark.parametrize(
    ("make", "type_name"),
    [
        (lambda s: {}, "dict"),
        (lambda s: None, "NoneType"),
        (lambda s: s.name, "str"),
        (lambda s: s.cell(1, 1), "Cell"),
        (lambda s: Book(), "Book"),
    ],
)
def test_copy_sheet_of_a_non_sheet(
    book: Book, make: Callable[[Sheet], Any], type_name: str
) -> None:
    bad = make(book.add_sheet("A"))
    with pytest.raises(TypeError) as info:
        book.copy_sheet(bad)
    assert str(info.value) == f"argument 'sheet': '{type_name}' object cannot be cast as 'Sheet'"
    assert names(book) == ["A"]


def test_sheets_is_a_snapshot(book: Book, ab: tuple[Sheet, Sheet]) -> None:
    before = book.sheets
    book.add_sheet("C")
    book.copy_sheet(before[0])
    assert (len(before), names(book)) == (2, ["A", "B", "C", "Sheet 4"])
    before.clear()
    assert len(book.sheets) == 4
    # Handles from different reads: distinct, unequal, one record.
    one, two = book.sheets[0], book.sheets[0]
    assert one is not two and one != two and one != ab[0]
    one.cell(5, 5, "shared")
    two.set_height_row(5, 12.0)
    assert (ab[0].get_value_cell(5, 5), ab[0].get_height_by_row(5)) == ("shared", 12.0)


def test_sheet_handles_outlive_the_book() -> None:
    book = Book()
    kept = book.add_sheet("Kept")
    kept.cell(1, 1, "v")
    listed = book.sheets
    del book
    gc.collect()
    kept.cell(2, 2, "w")
    assert [c.value for c in listed[0].cells] == ["v", "w"]
    fresh = Book()
    copy = fresh.copy_sheet(kept)
    assert (copy.name, copy.get_value_cell(2, 2)) == ("Sheet 1", "w")
