"""Sheet's search methods: each rule and its order as a table of cases, the marker scans, pattern
errors with their positions, argument conversion, and the first-match rule on a large sheet."""

from __future__ import annotations

import inspect
from typing import Any

import pytest

from plexa import Book, Cell, Sheet

OUT_OF_RANGE = "out of range integral type conversion attempted"


def letters(found: Any) -> Any:
    """Cells as their letter references, so results compare as plain values."""
    if found is None or isinstance(found, str):
        return found
    if isinstance(found, Cell):
        return found.letter
    return [c.letter for c in found]


@pytest.fixture
def filled(sheet: Sheet) -> Sheet:
    # Created out of order: the row-major searches must sort, the store order need not.
    for row, col, text in [
        (3, 2, " x "),
        (1, 1, "x"),
        (1, 3, "X"),
        (2, 1, "5.0"),
        (2, 2, "TRUE"),
        (4, 4, "Total 12"),
        (5, 1, "\u3000x\xa0"),
        (5, 2, "a x b"),
        (6, 3, ""),
    ]:
        sheet.cell(row, col, text)
    return sheet


SEARCHES = [
    # text equality: White_Space trimmed on both sides, case-sensitive, through the text form
    ("find_cells_by_str", ("x",), ["A1", "B3", "A5"]),
    ("find_cells_by_str", ("  x\t",), ["A1", "B3", "A5"]),
    ("find_cells_by_str", ("X",), ["C1"]),
    ("find_cells_by_str", ("5",), ["A2"]),  # Number 5.0 reads "5"
    ("find_cells_by_str", ("5.0",), []),
    ("find_cells_by_str", ("true",), ["B2"]),
    ("find_cells_by_str", ("TRUE",), []),
    ("find_cells_by_str", (" ",), ["C6"]),  # the Empty cell
    ("find_cell_by_str", ("X",), "C1"),
    ("find_cell_by_str", ("nothing",), None),
    # patterns: unanchored, case-insensitive unless the pattern says otherwise
    ("find_cells_by_regex", ("x",), ["A1", "C1", "B3", "A5", "B5"]),
    ("find_cells_by_regex", ("^x$",), ["A1", "C1"]),
    ("find_cells_by_regex", ("(?-i)X",), ["C1"]),
    ("find_cells_by_regex", (r"total \d+",), ["D4"]),
    ("find_cells_by_regex", ("^$",), ["C6"]),
    ("find_cells_by_regex", ("",), ["A1", "C1", "A2", "B2", "B3", "D4", "A5", "B5", "C6"]),
    ("find_cell_by_regex", ("TOTAL",), "D4"),
    ("find_cell_by_regex", ("zzz",), None),
    # coordinates and letter references
    ("find_value_by_coords", (2, 2), "true"),
    ("find_value_by_coords", (9, 9), None),
    ("find_value_by_coords", (6, 3), ""),
    ("find_cell_by_letter", ("b3",), "B3"),
    ("find_cell_by_letter", ("$D$4",), "D4"),
    ("find_cell_by_letter", ("Z9",), None),
    # ranges: both bounds inclusive, a start above its end selects nothing
    ("find_cells_range_rows", (2, 3), ["A2", "B2", "B3"]),
    ("find_cells_range_rows", (5, 2), []),
    ("find_cells_range_cols", (3, 3), ["C1", "C6"]),
    ("find_cells_range_cols", (0, 65535), ["A1", "C1", "A2", "B2", "B3", "D4", "A5", "B5", "C6"]),
    # patterns up to a limit, the limit inclusive and tested first
    ("find_cells_for_cols_by_regex", ("x", 3), ["A1", "C1", "B3"]),
    ("find_cells_for_cols_by_regex", ("x", 0), []),
    ("find_cells_for_rows_by_regex", ("x", 1), ["A1", "A5"]),
    ("find_cells_for_rows_by_regex", ("", 2), ["A1", "A2", "B2", "B3", "A5", "B5"]),
]


@pytest.mark.parametrize(
    ("method", "args", "expected"), SEARCHES, ids=[f"{m}{a!r}" for m, a, _ in SEARCHES]
)
def test_search(filled: Sheet, method: str, args: tuple[Any, ...], expected: Any) -> None:
    assert letters(getattr(filled, method)(*args)) == expected


def test_single_cell_searches_return_one_of_the_matches(filled: Sheet) -> None:
    assert letters(filled.find_cell_by_str("x")) in {"A1", "B3", "A5"}
    assert letters(filled.find_cell_by_regex("^x$")) in {"A1", "C1"}


def test_results_are_new_handles_on_the_sheets_records(filled: Sheet) -> None:
    found = filled.find_cell_by_str("X")
    assert found is not filled.find_cell_by_str("X")
    found.value = "y"
    assert filled.get_value_cell(1, 3) == "y"
    assert letters(filled.find_cells_by_str("y")) == ["C1"]


@pytest.fixture
def markers(sheet: Sheet) -> Sheet:
    # Rows 1-8 of column 1 hold the markers; column 2 holds other cells on some rows.
    for row, text in enumerate(["a", "start", "b", "end", "start", "c", "end", "d"], start=1):
        sheet.cell(row, 1, text)
    for row in (2, 3, 4, 6, 9):
        sheet.cell(row, 2, f"v{row}")
    return sheet


MARKER_SCANS = [
    ("find_cells_multi_regex", ("start", "end"), ["A2", "A4", "A5", "A7"]),
    # one pattern for both: matching cells alternate between opener and closer
    ("find_cells_multi_regex", ("^(start|end)$", "^(start|end)$"), ["A2", "A4", "A5", "A7"]),
    ("find_cells_multi_regex", ("start", "zzz"), ["A2"]),  # an opener without a closer
    ("find_cells_multi_regex", ("zzz", "end"), []),
    # between: every cell of the rows from the first opener to the first closer, any column
    ("find_cells_between_regex", ("start", "end"), ["A2", "B2", "A3", "B3", "A4", "B4"]),
    (
        "find_cells_between_regex",
        ("^c$", "zzz"),  # no closer: to the last row
        ["A6", "B6", "A7", "A8", "B9"],
    ),
    ("find_cells_between_regex", ("zzz", "end"), []),
    # a cell matching both while open closes; it opens only when closed
    ("find_cells_multi_regex", ("^(a|b|c)$", "^(b|c|d)$"), ["A1", "A3", "A6", "A8"]),
]


@pytest.mark.parametrize(
    ("method", "args", "expected"), MARKER_SCANS, ids=[f"{m}{a!r}" for m, a, _ in MARKER_SCANS]
)
def test_marker_scans(markers: Sheet, method: str, args: tuple[str, str], expected: Any) -> None:
    assert letters(getattr(markers, method)(*args)) == expected


# (pattern, message): positions count the four bytes of the "(?i)" put in front.
PATTERN_ERRORS = [
    ("(", "Parsing error at position 5: Opening parenthesis without closing parenthesis"),
    ("*a", "Parsing error at position 4: Target of repeat operator is invalid"),
    ("a{2,1}", "Parsing error at position 9: Invalid repeat syntax"),
    ("[a", "Parsing error at position 6: Invalid character class"),
    ("a\\", "Parsing error at position 6: Backslash without following character"),
    ("(?z)", "Parsing error at position 6: Unknown group flag: z"),
    ("(?<=a+)b", "Error compiling regex: Look-behind assertion without constant size"),
    ("\\8", "Error compiling regex: Invalid back reference to group 8"),
]


@pytest.mark.parametrize(("pattern", "message"), PATTERN_ERRORS)
def test_pattern_errors(filled: Sheet, pattern: str, message: str) -> None:
    for search in (
        lambda: filled.find_cells_by_regex(pattern),
        lambda: filled.find_cell_by_regex(pattern),
        lambda: filled.find_cells_for_cols_by_regex(pattern, 9),
        lambda: filled.find_cells_for_rows_by_regex(pattern, 9),
        lambda: filled.find_cells_multi_regex(pattern, "x"),
        lambda: filled.find_cells_between_regex("x", pattern),
    ):
        with pytest.raises(RuntimeError) as info:
            search()
        assert str(info.value) == message


def test_an_invalid_pattern_raises_on_an_empty_sheet_too(sheet: Sheet) -> None:
    with pytest.raises(RuntimeError, match="^Parsing error at position 5: "):
        sheet.find_cells_by_regex("(")
    # the first pattern is compiled first, and its error wins
    with pytest.raises(RuntimeError, match="Opening parenthesis"):
        sheet.find_cells_multi_regex("(", "[")
    assert sheet.find_cells_by_regex("x") == [] and sheet.find_cell_by_regex("x") is None


def test_every_search_of_an_empty_sheet_finds_nothing(sheet: Sheet) -> None:
    for method, args, expected in SEARCHES + MARKER_SCANS:
        empty = [] if isinstance(expected, list) else None
        assert getattr(sheet, method)(*args) == empty, method


def test_a_malformed_letter_reference_is_a_value_error(filled: Sheet) -> None:
    for reference, reason in [("2B", "no column letters"), ("ABCD1", "no row number"), ("", "no row number")]:
        with pytest.raises(ValueError) as info:
            filled.find_cell_by_letter(reference)
        assert str(info.value) == f"invalid letter reference '{reference}': {reason}"


def test_a_runaway_pattern_counts_as_no_match(sheet: Sheet) -> None:
    for row in range(1, 4):
        sheet.cell(row, 1, "a" * 30 + "b")
    sheet.cell(4, 1, "ab")
    assert letters(sheet.find_cells_by_regex("(a+)+$")) == []
    assert letters(sheet.find_cells_by_regex("^(a+)+b$")) == ["A1", "A2", "A3", "A4"]


ARGUMENT_ERRORS = [
    (lambda s: s.find_cells_range_cols(1, 70000), OverflowError, OUT_OF_RANGE),
    (lambda s: s.find_cells_range_rows(-1, 2), OverflowError, OUT_OF_RANGE),
    (lambda s: s.find_value_by_coords(1, 65536), OverflowError, OUT_OF_RANGE),
    (
        lambda s: s.find_cells_range_cols("1", 2),
        TypeError,
        "argument 'start_col': 'str' object cannot be interpreted as an integer",
    ),
    (
        lambda s: s.find_cells_by_str(5),
        TypeError,
        "argument 'value': 'int' object cannot be cast as 'str'",
    ),
    (
        lambda s: s.find_cells_between_regex("a", None),
        TypeError,
        "argument 'after_regex': 'NoneType' object cannot be cast as 'str'",
    ),
    (
        lambda s: s.find_cells_for_cols_by_regex("a", 1.5),
        TypeError,
        "argument 'row_stop': 'float' object cannot be interpreted as an integer",
    ),
    (
        lambda s: s.find_cell_by_letter(),
        TypeError,
        "Sheet.find_cell_by_letter() missing 1 required positional argument: 'letter'",
    ),
]


@pytest.mark.parametrize(("call", "exc", "message"), ARGUMENT_ERRORS)
def test_argument_errors(filled: Sheet, call: Any, exc: type[Exception], message: str) -> None:
    with pytest.raises(exc) as info:
        call(filled)
    assert str(info.value) == message


def test_keywords_and_signatures(filled: Sheet) -> None:
    assert letters(filled.find_cells_for_rows_by_regex(col_stop=1, regex="x")) == ["A1", "A5"]
    assert str(inspect.signature(filled.find_cells_between_regex)) == "(before_regex, after_regex)"
    assert Sheet.find_value_by_coords.__text_signature__ == "($self, row, col)"


@pytest.mark.parametrize(
    "name", ["find_cell_by_coords", "find_values_by_col_rows", "find_values_by_row_cols"]
)
def test_sheet_lacks_the_readable_only_searches(sheet: Sheet, name: str) -> None:
    assert not hasattr(sheet, name)


def test_first_match_on_a_large_sheet_is_the_first_in_row_major_order() -> None:
    # Large enough to be split among the workers; the duplicates sit in many pieces.
    sheet = Book().add_sheet("big")
    for row in range(1, 201):
        for col in range(1, 501):
            sheet.cell(row, col, "dup" if (row * 31 + col * 17) % 997 == 0 else f"r{row}c{col}")
    dups = [(c.row, c.column) for c in sheet.find_cells_by_str("dup")]
    assert len(dups) > 50
    first = dups[0]
    for _ in range(20):
        found = sheet.find_cell_by_str("dup")
        assert (found.row, found.column) == first
        found = sheet.find_cell_by_regex("^DUP$")
        assert (found.row, found.column) == first
    assert len(sheet.find_cells_by_regex("^r1\\d*c1$")) == 111  # r1, r10..r19, r100..r199
