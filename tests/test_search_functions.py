"""The searches of read-only sheets and the search functions of plexa.readable: the same family
as Sheet's searches (checked against Sheet's own table of cases), the searches only read-only
sheets offer, lists of cells (list order, ReadableCell items sharing their records, host items
read on the fly, the list's length at the start), the order of failures, and the interpreter
lock released while the search runs."""

from __future__ import annotations

import threading
import time
from collections.abc import Callable
from typing import Any

import pytest

import plexa.readable as readable
from conftest import host_cell, host_sheet
from plexa import Book
from plexa.readable import Finder, ReadableCell, ReadableSheet
from test_sheet_search import MARKER_SCANS, SEARCHES, filled, markers  # noqa: F401

OUT_OF_RANGE = "out of range integral type conversion attempted"

SINGLE = [
    "find_cell_by_coords",
    "find_value_by_coords",
    "find_cell_by_regex",
    "find_cell_by_str",
    "find_cell_by_letter",
]


def letters(found: Any) -> Any:
    """Cells as their letter references, so results compare as plain values."""
    if found is None or isinstance(found, str):
        return found
    if isinstance(found, ReadableCell):
        return found.letter
    return [c.letter if isinstance(c, ReadableCell) else c for c in found]


def exported(book: Book) -> dict[str, Any]:
    """The book's one sheet as its export gives it, with the two keys the export leaves out where
    a cell has none filled in."""
    (document,) = book.to_dict()["sheets"]
    for cell in document["cells"]:
        cell.setdefault("formula", None)
        cell.setdefault("style_id", None)
    return document


# ---- one family: Sheet's table of cases, on a read-only sheet and on lists of cells ------------

FAMILY = [("filled", *case) for case in SEARCHES] + [("markers", *case) for case in MARKER_SCANS]


@pytest.mark.parametrize(
    ("fixture", "method", "args", "expected"),
    FAMILY,
    ids=[f"{m}{a!r}" for _, m, a, _ in FAMILY],
)
def test_the_sheet_cases_hold_for_readable_sheets_and_lists(
    request: pytest.FixtureRequest, fixture: str, method: str, args: Any, expected: Any
) -> None:
    request.getfixturevalue(fixture)  # fills the sheet of the book fixture
    document = exported(request.getfixturevalue("book"))
    (read,) = Finder([document]).sheets
    assert letters(getattr(read, method)(*args)) == expected
    # Over a list in row-major order, the functions give what the sheet's searches give.
    for cells in (read.cells, document["cells"]):
        assert letters(getattr(readable, method)(*args, cells)) == expected


@pytest.fixture
def grid() -> ReadableSheet:
    cells = [host_cell(r, c, f"{r}/{c}") for r in (3, 1, 2) for c in (2, 1, 3)]
    (sheet,) = Finder([host_sheet("G", cells)]).sheets
    return sheet


@pytest.mark.parametrize(
    ("call", "expected"),
    [
        (lambda s: s.find_cell_by_coords(2, 1), "A2"),
        (lambda s: s.find_cell_by_coords(9, 9), None),
        (lambda s: s.find_cell_by_coords(col=3, row=3), "C3"),
        (lambda s: sorted(s.find_values_by_col_rows(2, [3, 1, 3, 7])), ["1/2", "3/2"]),
        (lambda s: sorted(s.find_values_by_col_rows(2, (3,))), ["3/2"]),
        (lambda s: sorted(s.find_values_by_row_cols(1, range(2, 9))), ["1/2", "1/3"]),
        (lambda s: s.find_values_by_row_cols(1, []), []),
        (lambda s: s.find_value_by_coords(3, 3), "3/3"),
    ],
)
def test_searches_only_read_only_sheets_offer(
    grid: ReadableSheet, call: Callable[[ReadableSheet], Any], expected: Any
) -> None:
    assert letters(call(grid)) == expected


def test_results_are_read_only_cells_on_the_sheets_records(grid: ReadableSheet) -> None:
    found = grid.find_cells_range_rows(2, 2)
    assert all(type(c) is ReadableCell for c in found)
    assert [c.value for c in found] == ["2/1", "2/2", "2/3"]
    assert grid.find_cell_by_coords(2, 2) is not grid.find_cell_by_coords(2, 2)


# ---- lists of cells -----------------------------------------------------------------------------


FUNCTION_PARAMS = [
    ("find_cell_by_coords", ["row", "col", "cells"]),
    ("find_value_by_coords", ["row", "col", "cells"]),
    ("find_cell_by_regex", ["regex", "cells"]),
    ("find_cell_by_str", ["value", "cells"]),
    ("find_cell_by_letter", ["letter", "cells"]),
    ("find_cells_by_regex", ["regex", "cells"]),
    ("find_cells_by_str", ["value", "cells"]),
    ("find_cells_for_rows_by_regex", ["regex", "col_stop", "cells"]),
    ("find_cells_for_cols_by_regex", ["regex", "row_stop", "cells"]),
    ("find_cells_multi_regex", ["before_regex", "after_regex", "cells"]),
    ("find_cells_between_regex", ["before_regex", "after_regex", "cells"]),
    ("find_cells_range_rows", ["start_row", "end_row", "cells"]),
    ("find_cells_range_cols", ["start_col", "end_col", "cells"]),
    ("find_values_by_col_rows", ["col", "rows", "cells"]),
    ("find_values_by_row_cols", ["row", "cols", "cells"]),
]

SAMPLE_ARGS: dict[str, Any] = {
    "row": 1,
    "col": 1,
    "regex": "x",
    "value": "x",
    "letter": "A1",
    "col_stop": 5,
    "row_stop": 5,
    "before_regex": "a",
    "after_regex": "b",
    "start_row": 1,
    "end_row": 9,
    "start_col": 1,
    "end_col": 9,
    "rows": [1],
    "cols": [1],
}


def test_empty_lists() -> None:
    for name, params in FUNCTION_PARAMS:
        args = [SAMPLE_ARGS[p] for p in params[:-1]]
        found = getattr(readable, name)(*args, [])
        assert found == (None if name in SINGLE else []), name
    with pytest.raises(RuntimeError, match="^Parsing error at position 5: "):
        readable.find_cells_by_regex("(", [])
    with pytest.raises(RuntimeError, match="Opening parenthesis"):
        readable.find_cells_between_regex("(", "[", [])


@pytest.mark.parametrize(("name", "params"), FUNCTION_PARAMS, ids=[n for n, _ in FUNCTION_PARAMS])
def test_functions_take_keywords_and_show_their_signatures(name: str, params: list[str]) -> None:
    fn = getattr(readable, name)
    assert fn.__text_signature__ == "(" + ", ".join(params) + ")"
    cells = [host_cell(1, 1, "x"), host_cell(2, 1, "b")]
    kwargs = {p: SAMPLE_ARGS[p] for p in params[:-1]}
    assert letters(fn(**kwargs, cells=cells)) == letters(fn(*kwargs.values(), cells))


def test_list_order_is_kept_and_nothing_is_regrouped() -> None:
    (sheet,) = Finder([host_sheet("S", [host_cell(1, 1, "x"), host_cell(2, 2, "x")])]).sheets
    a, b = sheet.cells
    cells: list[Any] = [host_cell(5, 1, "x"), b, host_cell(1, 3, "y"), a]
    assert letters(readable.find_cells_by_str("x", cells)) == ["A5", "B2", "A1"]
    assert letters(readable.find_cells_range_rows(1, 2, cells)) == ["B2", "C1", "A1"]
    assert readable.find_values_by_col_rows(1, [1, 5], cells) == ["x", "x"]
    # A record listed twice is found twice.
    assert letters(readable.find_cells_by_str("x", [a, a])) == ["A1", "A1"]


def test_readable_items_share_their_records() -> None:
    (sheet,) = Finder([host_sheet("S", [host_cell(1, 1, "x", style_id="a")])]).sheets
    (a,) = sheet.cells
    b = readable.find_cell_by_coords(2, 2, [host_cell(2, 2, "x", style_id="b")])
    assert b is not None
    found = readable.find_cell_by_str("x", [a, b])
    assert found is not a and type(found) is ReadableCell
    assert (found.letter, found.style) == ("A1", "a")
    found = readable.find_cell_by_str("x", [b, a])
    assert (found.letter, found.style) == ("B2", "b")


def test_the_first_of_several_matches_in_list_order() -> None:
    """Enough cells for the workers to split the list; the matches sit in many pieces, and the
    list runs against row-major order."""
    count = 60_000
    dups = {5_000, 30_000, 45_000, 59_000}
    first = [host_cell(r, 1, "dup" if r in dups else f"v{r}") for r in range(1, count + 1)]
    again = [host_cell(r, 1, "again") for r in range(1, count + 1)]
    a, b = Finder([host_sheet("a", first), host_sheet("b", again)]).sheets
    records = a.cells[::-1] + b.cells[::-1]
    for _ in range(20):
        for found in (
            readable.find_cell_by_str(" dup ", records),
            readable.find_cell_by_regex("^DUP$", records),
        ):
            assert (found.row, found.value) == (59_000, "dup")  # type: ignore[union-attr]
        # Each coordinate is listed twice: the one of sheet a comes first.
        found = readable.find_cell_by_coords(17, 1, records)
        assert (found.row, found.value) == (17, "v17")  # type: ignore[union-attr]
        found = readable.find_cell_by_letter("a30000", records)
        assert found.value == "dup"  # type: ignore[union-attr]
        assert readable.find_value_by_coords(count, 1, records) == f"v{count}"
    assert [c.row for c in readable.find_cells_by_str("dup", records)] == sorted(dups)[::-1]


def test_an_invalid_item_is_reported_before_an_invalid_pattern() -> None:
    with pytest.raises(KeyError) as info:
        readable.find_cells_by_regex("(", [host_cell(), {"row": 1}])
    assert info.value.args == ("column",)
    with pytest.raises(AttributeError, match="style_id"):
        readable.find_cell_by_regex("(", [Book().add_sheet("S").cell(1, 1, "x")])
    with pytest.raises(RuntimeError):
        readable.find_cell_by_regex("(", [host_cell()])


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda: readable.find_cells_by_str("x", (host_cell(),)),
            TypeError,
            "argument 'cells': 'tuple' object cannot be cast as 'list'",
        ),
        (
            lambda: readable.find_values_by_col_rows(2, "12", []),
            TypeError,
            "argument 'rows': a str cannot be taken as a sequence of numbers",
        ),
        (
            lambda: readable.find_values_by_row_cols(2, 5, []),
            TypeError,
            "argument 'cols': 'int' object cannot be cast as 'Sequence'",
        ),
        (
            lambda: readable.find_values_by_row_cols(2, [1, "2"], []),
            TypeError,
            "argument 'cols': 'str' object cannot be interpreted as an integer",
        ),
        (lambda: readable.find_values_by_row_cols(2, [70000], []), OverflowError, OUT_OF_RANGE),
        (lambda: readable.find_cell_by_coords(-1, 1, []), OverflowError, OUT_OF_RANGE),
        (lambda: readable.find_cell_by_coords(1, 65536, []), OverflowError, OUT_OF_RANGE),
        # Arguments convert in signature order, the list last; the first failure wins.
        (
            lambda: readable.find_cells_range_rows(1, "x", ()),
            TypeError,
            "argument 'end_row': 'str' object cannot be interpreted as an integer",
        ),
        (
            lambda: readable.find_cells_multi_regex("(", 5, [{}]),
            TypeError,
            "argument 'after_regex': 'int' object cannot be cast as 'str'",
        ),
        (
            lambda: readable.find_cell_by_letter("2B", [host_cell()]),
            ValueError,
            "invalid letter reference '2B': no column letters",
        ),
        (
            lambda: readable.find_cell_by_str("x"),
            TypeError,
            "find_cell_by_str() missing 1 required positional argument: 'cells'",
        ),
    ],
)
def test_argument_errors(call: Callable[[], Any], error: type, message: str) -> None:
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


def test_sequences_and_list_subclasses_are_accepted() -> None:
    class Cells(list[Any]):
        pass

    cells = Cells([host_cell(3, 2, "B3"), host_cell(1, 2, "B1")])
    for rows in ([3, 1, 3], (3, 1), range(1, 4)):
        assert readable.find_values_by_col_rows(2, rows, cells) == ["B3", "B1"]


class Shrinking:
    """A host cell whose value read runs `change` on the list being searched."""

    def __init__(self, row: int, change: Callable[[], None]) -> None:
        self.row, self.column, self.formula, self.data_type, self.style_id = row, 1, None, "s", None
        self._change = change

    @property
    def value(self) -> str:
        self._change()
        return "x"


def test_a_list_changed_while_read() -> None:
    cells: list[Any] = []
    cells += [host_cell(1, 1, "x"), Shrinking(2, lambda: cells.clear()), host_cell(3, 1, "x")]
    assert letters(readable.find_cells_by_str("x", cells)) == ["A1", "A2"]
    cells = []
    cells += [Shrinking(1, lambda: cells.append(host_cell(9, 1, "x"))), host_cell(2, 1, "x")]
    assert letters(readable.find_cells_by_str("x", cells)) == ["A1", "A2"]


# ---- the interpreter lock -----------------------------------------------------------------------


def runaway_cells(count: int = 300) -> list[dict[str, Any]]:
    """Cells on which "(a+)+$" tries every way to split the a's before it fails, a millisecond or
    so a cell: enough of them for a search of a tenth of a second or more."""
    return [host_cell(r, 1, "a" * 16 + "b") for r in range(1, count + 1)]


def other_thread_ran_midway(search: Callable[[], Any]) -> bool:
    """Runs `search` while another Python thread keeps noting the time. With the interpreter
    lock held for the whole search, that thread cannot note any time in the middle half of it
    (a thread switch needs the lock), whatever the load of the machine."""
    stamps: list[float] = []
    stop = threading.Event()

    def note() -> None:
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.0005)

    thread = threading.Thread(target=note)
    thread.start()
    while not stamps:
        time.sleep(0.001)
    start = time.perf_counter()
    search()
    end = time.perf_counter()
    stop.set()
    thread.join()
    if end - start < 0.04:
        pytest.skip(f"the search took only {end - start:.3f} s: too short to tell")
    quarter = (end - start) / 4
    return any(start + quarter <= t <= end - quarter for t in stamps)


def test_searches_let_other_threads_run() -> None:
    cells = runaway_cells()
    (sheet,) = Finder([host_sheet("S", cells)]).sheets
    records = sheet.cells
    assert other_thread_ran_midway(lambda: sheet.find_cells_by_regex("(a+)+$"))
    assert other_thread_ran_midway(lambda: readable.find_cells_by_regex("(a+)+$", records))
    assert other_thread_ran_midway(lambda: readable.find_cell_by_regex("(a+)+$", cells))


def test_sheet_searches_keep_the_lock() -> None:
    """The contrast that shows the check above can fail: Sheet's searches keep the lock."""
    sheet = Book().add_sheet("S")
    for c in runaway_cells():
        sheet.cell(c["row"], c["column"], c["value"])
    assert not other_thread_ran_midway(lambda: sheet.find_cells_by_regex("(a+)+$"))


def test_searches_from_many_threads_at_once() -> None:
    cells = [host_cell(r, c, f"{r}-{c}") for r in range(1, 201) for c in range(1, 21)]
    (sheet,) = Finder([host_sheet("S", cells)]).sheets
    records = sheet.cells
    results: list[Any] = []

    def work() -> None:
        for _ in range(10):
            results.append(
                (
                    len(sheet.find_cells_by_regex(r"^1\d-")),
                    len(readable.find_cells_range_cols(3, 4, records)),
                    sheet.find_cell_by_coords(200, 20).value,  # type: ignore[union-attr]
                )
            )

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [(200, 400, "200-20")] * 40
