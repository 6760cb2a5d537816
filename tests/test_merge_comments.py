"""Merged ranges and comments of a sheet, the Comment handle, and the claims their writers take."""

from __future__ import annotations

from typing import Any

import pytest

from plexa import Book, Comment, Sheet


_RANGE = "out of range integral type conversion attempted"


# ---- merged ranges ----


def test_ranges_are_kept_as_given_in_order(sheet: Sheet) -> None:
    assert sheet.merge_cells == []
    sheet.add_merge_cells(1, 2, 1, 3)
    assert sheet.merge_cells == [(1, 2, 1, 3)]
    sheet.add_merge_cells(5, 2, 4, 1)
    sheet.add_merge_cells(5, 2, 4, 1)
    sheet.add_merge_cells(start_row=0, end_row=4294967295, start_col=0, end_col=65535)
    assert sheet.merge_cells == [
        (1, 2, 1, 3),
        (5, 2, 4, 1),
        (5, 2, 4, 1),
        (0, 4294967295, 0, 65535),
    ]
    assert sheet.cells == []


def test_merge_cells_is_a_fresh_list(sheet: Sheet) -> None:
    sheet.add_merge_cells(1, 1, 1, 2)
    listed = sheet.merge_cells
    listed.append((9, 9, 9, 9))
    assert sheet.merge_cells == [(1, 1, 1, 2)]
    assert type(sheet.merge_cells[0]) is tuple


_NOT_INT = "argument '{}': '{}' object cannot be interpreted as an integer"
_NOT_STR = "argument '{}': '{}' object cannot be cast as 'str'"


@pytest.mark.parametrize(
    ("args", "exc", "message"),
    [
        ((1, 1, 1, 65536), OverflowError, _RANGE),
        ((1, 1, -1, 1), OverflowError, _RANGE),
        ((1, 2**32, 1, 1), OverflowError, _RANGE),
        (("1", 1, 1, 1), TypeError, _NOT_INT.format("start_row", "str")),
        ((1, 1.5, 1, 1), TypeError, _NOT_INT.format("end_row", "float")),
        ((1, 1, None, 1), TypeError, _NOT_INT.format("start_col", "NoneType")),
        ((1, 1, 1, "C"), TypeError, _NOT_INT.format("end_col", "str")),
    ],
)  # fmt: skip
def test_merge_argument_errors(
    sheet: Sheet, args: tuple[Any, ...], exc: type[Exception], message: str
) -> None:
    with pytest.raises(exc) as info:
        sheet.add_merge_cells(*args)
    assert str(info.value) == message
    assert sheet.merge_cells == []


# ---- comments ----


def test_add_comment(sheet: Sheet) -> None:
    sheet.add_comment(3, 2, "check", "ann")
    [c] = sheet.comments
    assert type(c) is Comment
    assert (c.row, c.column, c.coordinate, c.text, c.author) == (3, 2, (3, 2), "check", "ann")
    assert (sheet.cells, sheet.get_value_cell(3, 2)) == ([], "")


def test_comments_keep_insertion_order_and_duplicates(sheet: Sheet) -> None:
    sheet.add_comment(5, 5, "first", "a")
    sheet.add_comment(1, 1, "second", "b")
    sheet.add_comment(row=5, col=5, text="", author="Ärger ✓")
    sheet.add_comment(4294967295, 65535, "edge", "z")
    assert [(c.coordinate, c.text, c.author) for c in sheet.comments] == [
        ((5, 5), "first", "a"),
        ((1, 1), "second", "b"),
        ((5, 5), "", "Ärger ✓"),
        ((4294967295, 65535), "edge", "z"),
    ]


def test_comment_handles_share_the_sheets_record(book: Book, sheet: Sheet) -> None:
    sheet.add_comment(1, 2, "old", "ann")
    kept = sheet.comments[0]
    other = sheet.comments[0]
    assert kept is not other and kept != other
    kept.author = "bob"
    other.text = "new"
    assert [(c.author, c.text) for c in sheet.comments] == [("bob", "new")]
    assert (kept.text, other.author) == ("new", "bob")
    assert '"bob"' in book.to_json() and '"ann"' not in book.to_json()


@pytest.mark.parametrize("name", ["author", "text"])
def test_comment_setters(sheet: Sheet, name: str) -> None:
    sheet.add_comment(1, 1, "t", "a")
    c = sheet.comments[0]
    before = (c.author, c.text)
    for bad, type_name in [(None, "NoneType"), (5, "int"), (b"x", "bytes")]:
        with pytest.raises(TypeError) as info:
            setattr(c, name, bad)
        assert str(info.value) == f"argument 'val': '{type_name}' object cannot be cast as 'str'"
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(c, name)
    assert (c.author, c.text) == before

    class Text(str):
        pass

    setattr(c, name, Text("sub"))
    assert getattr(sheet.comments[0], name) == "sub"


def test_comment_protocol(sheet: Sheet) -> None:
    sheet.add_comment(1, 1, "t", "a")
    c = sheet.comments[0]
    for name in ("row", "column", "coordinate"):
        with pytest.raises(AttributeError):
            setattr(c, name, getattr(c, name))
    assert repr(c).startswith("<plexa.Comment object at ")


def test_comment_outlives_its_sheet(book: Book) -> None:
    sheet = book.add_sheet("T")
    sheet.add_comment(2, 2, "t", "a")
    c = sheet.comments[0]
    del sheet, book
    c.text = "still here"
    assert (c.coordinate, c.text) == ((2, 2), "still here")


@pytest.mark.parametrize(
    ("args", "exc", "message"),
    [
        ((1, 65536, "t", "a"), OverflowError, _RANGE),
        ((-1, 1, "t", "a"), OverflowError, _RANGE),
        ((1.0, 1, "t", "a"), TypeError, _NOT_INT.format("row", "float")),
        ((1, "B", "t", "a"), TypeError, _NOT_INT.format("col", "str")),
        ((1, 1, None, "a"), TypeError, _NOT_STR.format("text", "NoneType")),
        ((1, 1, "t", 7), TypeError, _NOT_STR.format("author", "int")),
    ],
)  # fmt: skip
def test_comment_argument_errors(
    sheet: Sheet, args: tuple[Any, ...], exc: type[Exception], message: str
) -> None:
    with pytest.raises(exc) as info:
        sheet.add_comment(*args)
    assert str(info.value) == message
    assert sheet.comments == []


# ---- claims ----


def test_exclusive_writers_in_ordinary_use(book: Book, sheet: Sheet) -> None:
    """Writers that claim their object exclusively never meet a conflict when used in turn, even
    with other handles to the same records alive and lists of them being walked."""
    other = book.sheets[0]
    for i in range(50):
        sheet.add_merge_cells(i, i, 1, 2)
        other.add_comment(i, 1, f"t{i}", "a")
        for c in sheet.comments:
            c.text = c.text + "!"
            c.author = "b"
    assert len(other.merge_cells) == 50
    assert [c.text for c in sheet.comments] == [f"t{i}" + "!" * (50 - i) for i in range(50)]
