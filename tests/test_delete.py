"""Deleting rows and columns: cells in the band leave the sheet, later ones move up, handles follow
their records, and everything else about the sheet stays as it was."""

from __future__ import annotations

import json
import random
from collections.abc import Callable
from typing import Any

import pytest

from plexa import Book, Sheet

Coord = tuple[int, int]
LAST_ROW = 4294967295
LAST_COL = 65535


def text(at: Coord) -> str:
    return f"r{at[0]}c{at[1]}"


def make(sheet: Sheet, coords: list[Coord]) -> None:
    for at in coords:
        sheet.cell(*at, text(at))


# The store keeps cells in creation order until a listing sorts them, and indexes lazily; each way
# of building leaves it in another state before the deletion.
def build_row_major(sheet: Sheet, coords: list[Coord]) -> None:
    make(sheet, sorted(coords))  # sorted, the index lagging behind the appends


def build_in_reverse(sheet: Sheet, coords: list[Coord]) -> None:
    make(sheet, sorted(coords, reverse=True))  # unsorted, fully indexed


def build_sorted_then_appended(sheet: Sheet, coords: list[Coord]) -> None:
    ordered = sorted(coords)
    half = len(ordered) // 2
    make(sheet, ordered[:half][::-1])
    _ = sheet.cells  # sorts the store and rebuilds its index
    make(sheet, ordered[half:])  # beyond the last key: appended without indexing


Build = Callable[[Sheet, list[Coord]], None]


@pytest.fixture(
    params=[build_row_major, build_in_reverse, build_sorted_then_appended],
    ids=lambda f: f.__name__.removeprefix("build_"),
)
def build(request: pytest.FixtureRequest) -> Build:
    chosen: Build = request.param
    return chosen


def column(col: int, rows: list[int]) -> list[Coord]:
    return [(r, col) for r in rows]


# (method, idx, amount, cells before, {old coordinate: new coordinate} of the cells that stay)
DELETIONS: list[tuple[str, int, int, list[Coord], dict[Coord, Coord]]] = [
    ("delete_rows", 2, 1, column(4, [1, 2, 3, 5]),
     {(1, 4): (1, 4), (3, 4): (2, 4), (5, 4): (4, 4)}),
    ("delete_rows", 1, 0, column(4, [1, 2, 3, 5]), {(r, 4): (r, 4) for r in [1, 2, 3, 5]}),
    ("delete_cols", 1, 2, [(1, c) for c in [1, 2, 3, 4]], {(1, 3): (1, 1), (1, 4): (1, 2)}),
    ("delete_rows", 2, 2, [(r, c) for r in range(1, 6) for c in [1, 3]],
     {(1, 1): (1, 1), (1, 3): (1, 3), (4, 1): (2, 1), (4, 3): (2, 3), (5, 1): (3, 1),
      (5, 3): (3, 3)}),
    ("delete_cols", 2, 1, [(r, c) for r in [1, 7] for c in range(1, 5)],
     {(1, 1): (1, 1), (1, 3): (1, 2), (1, 4): (1, 3), (7, 1): (7, 1), (7, 3): (7, 2),
      (7, 4): (7, 3)}),
    # a band beyond the last cell, an empty sheet
    ("delete_rows", 10, 5, column(1, [1, 9]), {(1, 1): (1, 1), (9, 1): (9, 1)}),
    ("delete_cols", 3, 7, [], {}),
    # bands at the edges of the number ranges, ending on the last number
    ("delete_rows", 0, LAST_ROW, column(2, [0, 7, LAST_ROW]), {(LAST_ROW, 2): (0, 2)}),
    ("delete_rows", LAST_ROW, 1, column(2, [1, LAST_ROW]), {(1, 2): (1, 2)}),
    ("delete_cols", 0, LAST_COL, [(3, 0), (3, 9), (3, LAST_COL)], {(3, LAST_COL): (3, 0)}),
    # bands whose end, idx + amount, passes the last number reach to the end
    ("delete_rows", LAST_ROW - 5, LAST_ROW, column(1, [LAST_ROW - 6, LAST_ROW - 5, LAST_ROW]),
     {(LAST_ROW - 6, 1): (LAST_ROW - 6, 1)}),
    ("delete_rows", 3, LAST_ROW, column(1, [1, 2, 3, 1000, LAST_ROW]),
     {(1, 1): (1, 1), (2, 1): (2, 1)}),
    ("delete_cols", LAST_COL, LAST_COL, [(1, LAST_COL - 1), (1, LAST_COL), (2, LAST_COL)],
     {(1, LAST_COL - 1): (1, LAST_COL - 1)}),
    ("delete_cols", 2, LAST_COL, [(1, 1), (1, 2), (1, 300), (5, LAST_COL)], {(1, 1): (1, 1)}),
]  # fmt: skip


@pytest.mark.parametrize(("method", "idx", "amount", "before", "stay"), DELETIONS)
def test_deletion(
    sheet: Sheet, build: Build, method: str, idx: int, amount: int,
    before: list[Coord], stay: dict[Coord, Coord],
) -> None:  # fmt: skip
    build(sheet, before)
    handles = {at: sheet.cell(*at) for at in before}
    assert getattr(sheet, method)(idx, amount) is None

    after = sorted((new, text(old)) for old, new in stay.items())
    # Look-ups first, before a listing sorts the store and rebuilds its index: the index the
    # deletion left must find every record under its new key, and nothing elsewhere.
    for new, value in after:
        assert sheet.get_value_cell(*new) == value
    for old in before:
        if old not in stay.values():
            assert sheet.get_value_cell(*old) == ""
    rows = [new[0] for new in stay.values()]
    cols = [new[1] for new in stay.values()]
    assert (sheet.max_row, sheet.max_column) == (max(rows, default=0), max(cols, default=0))
    assert [((c.row, c.column), c.value) for c in sheet.cells] == after
    assert repr(sheet) == f"Sheet (S) cells: {len(stay)}"
    # Moved records show their new place through every handle; dropped ones keep the old one.
    for old, handle in handles.items():
        assert ((handle.row, handle.column), handle.value) == (stay.get(old, old), text(old))
    # Get-or-create finds the moved records rather than making new ones.
    for new, value in after:
        assert sheet.cell(*new).value == value
    assert len(sheet.cells) == len(stay)


def test_handles_across_a_deletion(sheet: Sheet) -> None:
    for r in [1, 2, 3, 5]:
        sheet.cell(r, 1, f"v{r}")
    moved, dropped = sheet.cell(3, 1), sheet.cell(2, 1)
    sheet.delete_rows(idx=2, amount=1)
    assert (moved.row, moved.letter, moved.value) == (2, "A2", "v3")
    assert (dropped.row, dropped.letter, dropped.value) == (2, "A2", "v2")
    assert sheet.get_value_cell(2, 1) == "v3"
    # The dropped record is detached: changing it no longer reaches the sheet.
    dropped.value = "changed"
    dropped.formula = "=1"
    assert (dropped.value, dropped.formula) == ("changed", "=1")
    assert [c.value for c in sheet.cells] == ["v1", "v3", "v5"]
    # The moved record is still the sheet's own.
    moved.value = "through the handle"
    assert sheet.get_value_cell(2, 1) == "through the handle"
    # New cells go in among the moved ones.
    sheet.cell(3, 1, "new")
    sheet.cell(6, 1, "last")
    assert [(c.row, c.value) for c in sheet.cells] == [
        (1, "v1"), (2, "through the handle"), (3, "new"), (4, "v5"), (6, "last")
    ]  # fmt: skip


def test_dimensions_merged_ranges_and_comments_stay(book: Book, sheet: Sheet) -> None:
    sheet.cell(5, 3, "x")
    sheet.set_height_row(5, 40.0)
    sheet.set_hidden_row(6, True)
    sheet.set_width_column(3, 9.5)
    sheet.add_merge_cells(5, 6, 3, 4)
    sheet.add_comment(5, 3, "note", "ann")
    untouched = json.loads(book.to_json())["sheets"][0]
    del untouched["cells"]

    sheet.delete_rows(1, 1)
    sheet.delete_cols(1, 1)
    assert [(c.row, c.column) for c in sheet.cells] == [(4, 2)]
    now = json.loads(book.to_json())["sheets"][0]
    del now["cells"]
    assert now == untouched
    assert (sheet.get_height_by_row(5), sheet.get_hidden_by_row(6)) == (40.0, True)
    assert sheet.get_width_by_column(3) == 9.5
    assert sheet.merge_cells == [(5, 6, 3, 4)]
    assert [(c.coordinate, c.text) for c in sheet.comments] == [((5, 3), "note")]


_RANGE = "out of range integral type conversion attempted"
_NOT_INT = "argument '{}': '{}' object cannot be interpreted as an integer"


@pytest.mark.parametrize(
    ("method", "args", "exc", "message"),
    [
        ("delete_cols", (1, 65536), OverflowError, _RANGE),
        ("delete_cols", (65536, 0), OverflowError, _RANGE),
        ("delete_cols", (-1, 1), OverflowError, _RANGE),
        ("delete_rows", (-1, 1), OverflowError, _RANGE),
        ("delete_rows", (1, -1), OverflowError, _RANGE),
        ("delete_rows", (2**32, 1), OverflowError, _RANGE),
        ("delete_rows", (1, 2**32), OverflowError, _RANGE),
        ("delete_rows", (1.0, 1), TypeError, _NOT_INT.format("idx", "float")),
        ("delete_rows", (1, "1"), TypeError, _NOT_INT.format("amount", "str")),
        ("delete_cols", (None, 1), TypeError, _NOT_INT.format("idx", "NoneType")),
        ("delete_cols", (1, 1.5), TypeError, _NOT_INT.format("amount", "float")),
        ("delete_rows", (1,), TypeError, None),
        ("delete_cols", (1, 1, 1), TypeError, None),
    ],
)  # fmt: skip
def test_argument_errors_change_nothing(
    sheet: Sheet, method: str, args: tuple[Any, ...], exc: type[Exception], message: str | None
) -> None:
    for at in [(1, 1), (2, 2), (3, 3)]:
        sheet.cell(*at, text(at))
    with pytest.raises(exc) as info:
        getattr(sheet, method)(*args)
    if message is not None:
        assert str(info.value) == message
    assert [((c.row, c.column), c.value) for c in sheet.cells] == [
        ((r, r), text((r, r))) for r in [1, 2, 3]
    ]


def test_keyword_arguments(sheet: Sheet) -> None:
    for c in range(1, 5):
        sheet.cell(c, c, str(c))
    sheet.delete_cols(amount=1, idx=2)
    sheet.delete_rows(1, amount=1)
    assert [(c.row, c.column, c.value) for c in sheet.cells] == [(2, 2, "3"), (3, 3, "4")]


def cells_json(book: Book, index: int) -> list[tuple[int, int, str]]:
    sheet = json.loads(book.to_json())["sheets"][index]
    return [(c["row"], c["column"], c["value"]) for c in sheet["cells"]]


def test_a_sharing_copy_keeps_its_own_keys(book: Book, sheet: Sheet) -> None:
    for r in [1, 2, 3]:
        sheet.cell(r, 1, f"v{r}")
    copy = book.copy_sheet(sheet)
    sheet.delete_rows(2, 1)

    assert [(c.row, c.value) for c in sheet.cells] == [(1, "v1"), (2, "v3")]
    assert cells_json(book, 0) == [(1, 1, "v1"), (2, 1, "v3")]
    # The copy still lists all three records under their old keys; the moved record's own row
    # is the new one, the dropped record's the old one.
    assert [(c.row, c.value) for c in copy.cells] == [(1, "v1"), (2, "v2"), (2, "v3")]
    assert cells_json(book, 1) == [(1, 1, "v1"), (2, 1, "v2"), (3, 1, "v3")]
    assert book.to_dict()["sheets"][1]["cells"][2]["row"] == 3
    assert (copy.get_value_cell(3, 1), copy.max_row) == ("v3", 3)
    assert repr(copy) == "Sheet (Sheet 2) cells: 3"
    # No band moves nothing, not even a record whose row differs from the copy's key.
    copy.delete_rows(1, 0)
    assert [c.row for c in sheet.cells] == [1, 2]

    # Deleting in the copy moves records by the copy's keys; the source keeps its keys.
    copy.delete_rows(1, 1)
    assert [(c.row, c.value) for c in copy.cells] == [(1, "v2"), (2, "v3")]
    assert cells_json(book, 1) == [(1, 1, "v2"), (2, 1, "v3")]
    assert [(c.row, c.value) for c in sheet.cells] == [(1, "v1"), (2, "v3")]
    assert cells_json(book, 0) == [(1, 1, "v1"), (2, 1, "v3")]


def test_export_is_row_major_after_a_deletion(book: Book, sheet: Sheet) -> None:
    # Built out of order and never listed: the export itself has to put the store in order.
    coords = [(3, 5), (1, 9), (2, 1), (1, 2), (3, 1), (2, 7), (4, 4)]
    for at in coords:
        sheet.cell(*at, text(at))
    sheet.delete_cols(3, 3)  # columns 3..5 go, 7 and 9 become 4 and 6
    expected = [(1, 2, "r1c2"), (1, 6, "r1c9"), (2, 1, "r2c1"), (2, 4, "r2c7"), (3, 1, "r3c1")]
    assert cells_json(book, 0) == expected
    assert [(c["row"], c["column"]) for c in book.to_dict()["sheets"][0]["cells"]] == [
        (r, c) for r, c, _ in expected
    ]
    sheet.delete_rows(2, 1)
    assert cells_json(book, 0) == [(1, 2, "r1c2"), (1, 6, "r1c9"), (2, 1, "r3c1")]


def model_delete(cells: dict[Coord, str], rows: bool, idx: int, amount: int) -> dict[Coord, str]:
    out = {}
    for (r, c), v in cells.items():
        n = r if rows else c
        if n < idx:
            out[(r, c)] = v
        elif n >= idx + amount:
            out[(r - amount, c) if rows else (r, c - amount)] = v
    return out


def test_many_deletions_between_new_cells(sheet: Sheet) -> None:
    """Enough cells to grow the index several times, deleted from and added to in turns, in
    random order, against a plain dictionary."""
    rng = random.Random(20240611)
    model: dict[Coord, str] = {}
    for step in range(40):
        for _ in range(rng.randrange(50, 400)):
            at = (rng.randrange(0, 300), rng.randrange(0, 60))
            model[at] = text(at) + f"s{step}"
            sheet.cell(*at, model[at])
        if step % 5 == 0:
            _ = sheet.cells  # sometimes sorted, sometimes not
        rows = rng.random() < 0.5
        idx = rng.randrange(0, 300 if rows else 60)
        amount = rng.choice([0, 1, 2, rng.randrange(0, 80)])
        (sheet.delete_rows if rows else sheet.delete_cols)(idx, amount)
        model = model_delete(model, rows, idx, amount)
        assert (sheet.max_row, sheet.max_column) == (
            max((r for r, _ in model), default=0), max((c for _, c in model), default=0)
        )  # fmt: skip
        probe = rng.sample(sorted(model), min(20, len(model)))
        assert [sheet.get_value_cell(*at) for at in probe] == [model[at] for at in probe]
    assert [((c.row, c.column), c.value) for c in sheet.cells] == sorted(model.items())
