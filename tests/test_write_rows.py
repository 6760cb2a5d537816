"""Sheet.write_rows and Cell.set_value_text: values by type, texts kept exactly, the cell each
error names, atomicity and live handles."""

from __future__ import annotations

import enum
import sqlite3
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from typing import Any

import numpy as np
import pandas as pd
import pytest
from plexa import Book, Sheet


def kinds(sheet: Sheet, row: int, col: int) -> tuple[str, str, str]:
    """(value, data type, kind) of the cell at (row, col)."""
    (c,) = [c for c in sheet.cells if (c.row, c.column) == (row, col)]
    kind = next(
        (k for k in ("integer", "numeric", "bool", "datetime", "empty") if getattr(c, "is_value_" + k)),
        "text",
    )
    return c.value, c.data_type, kind


class Color(enum.IntEnum):
    RED = 7


class Text(str):
    pass


class Num(float):
    pass


@pytest.mark.parametrize(
    ("value", "text", "data_type", "kind"),
    [
        # Texts stay exactly as given: no parse into numbers, bools or dates.
        ("0012345", "0012345", "s", "text"),
        ("9007199254740993", "9007199254740993", "s", "text"),
        ("TRUE", "TRUE", "s", "text"),
        ("2024-03-01 08:05:09", "2024-03-01 08:05:09", "s", "text"),
        ("", "", "s", "text"),
        ("é ✓ 😀", "é ✓ 😀", "s", "text"),
        (Text("sub"), "sub", "s", "text"),
        (True, "true", "b", "bool"),
        (False, "false", "b", "bool"),
        (0, "0", "n", "integer"),
        (-(2**31), "-2147483648", "n", "integer"),
        (2**31 - 1, "2147483647", "n", "integer"),
        (Color.RED, "7", "n", "integer"),
        # Beyond 32 bits: a Number when a double holds the integer exactly.
        (2**31, "2147483648", "n", "numeric"),
        (-(2**53), "-9007199254740992", "n", "numeric"),
        # (shown as the shortest digits that read back as the same double)
        (2**60, "1152921504606847000", "n", "numeric"),
        (2**100, f"{Decimal(repr(float(2**100))):f}", "n", "numeric"),
        (1.5, "1.5", "n", "numeric"),
        (Num(2.25), "2.25", "n", "numeric"),
        (float("nan"), "NaN", "n", "numeric"),
        (datetime(2024, 3, 1, 8, 5, 9, 120000), "2024-03-01 08:05:09.120", "d", "datetime"),
        (date(2024, 2, 29), "2024-02-29 00:00:00", "d", "datetime"),
        # A decimal becomes the nearest double, correctly rounded (the next-to-last one lies
        # just above half-way between two doubles); NaN and infinities as the float ones.
        (Decimal("12.25"), "12.25", "n", "numeric"),
        (Decimal("-0"), "-0", "n", "numeric"),
        (Decimal("19.99"), "19.99", "n", "numeric"),
        (Decimal("0.1"), "0.1", "n", "numeric"),
        (Decimal("9007199254740993.000000000000000000001"), "9007199254740994", "n", "numeric"),
        (Decimal("1e-400"), "0", "n", "numeric"),
        (Decimal("NaN"), "NaN", "n", "numeric"),
        (Decimal("sNaN"), "NaN", "n", "numeric"),
        (Decimal("-Infinity"), "-inf", "n", "numeric"),
        # numpy scalars by the rules of int, float and bool.
        (np.int64(-7), "-7", "n", "integer"),
        (np.int32(2**31 - 1), "2147483647", "n", "integer"),
        (np.uint8(255), "255", "n", "integer"),
        (np.int64(2**40), "1099511627776", "n", "numeric"),
        (np.uint64(2**63), "9223372036854776000", "n", "numeric"),  # shortest digits
        (np.float32(1.5), "1.5", "n", "numeric"),
        (np.float16(-0.25), "-0.25", "n", "numeric"),
        (np.float64(0.1), "0.1", "n", "numeric"),
        (np.bool_(True), "true", "b", "bool"),
        (np.bool_(False), "false", "b", "bool"),
    ],
)
def test_value_by_type(sheet: Sheet, value: Any, text: str, data_type: str, kind: str) -> None:
    assert sheet.write_rows([(value,)]) == 1
    assert kinds(sheet, 1, 1) == (text, data_type, kind)


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (2**53 + 1, OverflowError, "the integer 9007199254740993 fits neither 32 bits nor a float exactly"),
        (-(2**63) - 1, OverflowError, "fits neither 32 bits nor a float exactly"),
        (10**400, OverflowError, "fits neither 32 bits nor a float exactly"),
        (Decimal("1e400"), OverflowError, "Decimal('1E+400') is beyond the range of a float"),
        (Decimal("-1e309"), OverflowError, "Decimal('-1E+309') is beyond the range of a float"),
        (np.int64(2**53 + 1), OverflowError, "the integer 9007199254740993 fits neither 32 bits nor a float exactly"),
        (np.uint64(2**64 - 1), OverflowError, "fits neither 32 bits nor a float exactly"),
        (np.complex128(1j), TypeError, "unsupported type 'numpy.complex128'"),
        (np.datetime64("2024-01-01"), TypeError, "unsupported type 'numpy.datetime64'"),
        (datetime(2024, 1, 1, tzinfo=timezone.utc), TypeError, "expected a datetime without tzinfo"),
        (b"bytes", TypeError, "unsupported type 'bytes'"),
        ([1], TypeError, "unsupported type 'list'"),
        (timedelta(1), TypeError, "unsupported type 'datetime.timedelta'"),
        (object(), TypeError, "unsupported type 'object'"),
        ("\ud800", ValueError, "surrogates not allowed"),
    ],
)
def test_refused_value_names_the_cell(
    sheet: Sheet, value: Any, error: type[Exception], message: str
) -> None:
    with pytest.raises(error) as info:
        sheet.write_rows([("a", "b"), ("c", None, value)], row=10, col=4)
    assert str(info.value).startswith("cell at row 11, column 6: ")
    assert message in str(info.value)
    assert sheet.cells == []


def test_pandas_rows_with_missing_date_times(sheet: Sheet) -> None:
    df = pd.DataFrame(
        {
            "n": np.array([1, 2], dtype=np.int64),
            "x": [0.5, 1.5],
            "when": pd.to_datetime(["2024-03-01 08:05:09", None]),
            "ok": np.array([True, False]),
        }
    )
    # NaT is a missing value, as None: no cell, an existing one kept.
    sheet.cell(3, 4, "kept")
    assert sheet.write_rows(df.itertuples(), row=2) == 9
    assert sheet.write_rows(df.to_numpy(dtype=object), row=2, col=6) == 7
    g = {c.letter: (c.value, c.data_type) for c in sheet.cells}
    assert [g[k] for k in ("A2", "B2", "D2", "E2")] == [("0", "n"), ("1", "n"), ("2024-03-01 08:05:09", "d"), ("true", "b")]
    assert g["D3"] == ("kept", "s") and "H3" not in g
    assert [g[k] for k in ("F3", "G3", "I3")] == [("2", "n"), ("1.5", "n"), ("false", "b")]


def test_places_returns_count_and_skips_none(sheet: Sheet) -> None:
    sheet.cell(3, 3, "keep")
    n = sheet.write_rows([("a", None, 1), (), (None, 2.5, None)], row=2, col=2)
    assert n == 3
    assert {(c.row, c.column): c.value for c in sheet.cells} == {
        (2, 2): "a",
        (2, 4): "1",
        (3, 3): "keep",
        (4, 3): "2.5",
    }


@pytest.mark.parametrize(
    "rows",
    [
        lambda: [["x", 1], ["y", 2]],
        lambda: (("x", 1), ("y", 2)),
        lambda: (r for r in [("x", 1), ("y", 2)]),
        lambda: iter([range(0), ("x", 1), ("y", 2)][1:]),
        lambda: sqlite3.connect(":memory:").execute("select 'x', 1 union all select 'y', 2"),
    ],
    ids=["lists", "tuples", "generator", "iterator", "cursor"],
)
def test_any_iterable_of_sequences(sheet: Sheet, rows: Any) -> None:
    assert sheet.write_rows(rows()) == 4
    assert [(c.letter, c.value) for c in sheet.cells] == [
        ("A1", "x"),
        ("B1", "1"),
        ("A2", "y"),
        ("B2", "2"),
    ]


def test_sqlite_rows(sheet: Sheet) -> None:
    con = sqlite3.connect(":memory:")
    con.row_factory = sqlite3.Row
    con.execute("create table t (zip text, n integer, x real, missing)")
    con.execute("insert into t values ('00123', 5, 0.5, null)")
    assert sheet.write_rows(con.execute("select * from t")) == 3
    assert [c.value for c in sheet.cells] == ["00123", "5", "0.5"]


def test_existing_cells_update_in_place(sheet: Sheet) -> None:
    kept = sheet.cell(1, 1, "old")
    kept.formula = "=B1"
    kept.style = "bold"
    other = sheet.cell(1, 2, "7")
    sheet.write_rows([("new", None)])
    assert (kept.value, kept.formula, kept.data_type, kept.style) == ("new", None, "s", "bold")
    assert other.value == "7"  # None leaves an existing cell as it is
    assert len(sheet.cells) == 2


def test_fills_around_and_between_existing_cells(sheet: Sheet) -> None:
    for r in (1, 3):
        sheet.write_rows([[f"{r},{c}" for c in range(1, 4)]], row=r)
    sheet.write_rows([["a", "b", "c"]], row=2)
    sheet.write_rows([["z"]], row=1, col=5)
    sheet.write_rows([["first"]], row=0, col=0)
    values = [(c.row, c.column, c.value) for c in sheet.cells]
    assert values == sorted(values)
    assert len(values) == 11
    assert sheet.get_value_cell(2, 2) == "b"
    assert sheet.find_cell_by_str("z").letter == "E1"


def test_atomic_when_a_late_value_fails(book: Book, sheet: Sheet) -> None:
    sheet.write_rows([("a", 1), ("b", 2)])
    handle = sheet.cell(1, 1)
    before = book.to_json()
    rows = [("x", 9)] * 1000 + [("y", object())]
    with pytest.raises(TypeError, match=r"^cell at row 1001, column 2: unsupported type 'object'$"):
        sheet.write_rows(rows)
    assert book.to_json() == before
    assert handle.value == "a"


def test_a_failing_iterator_changes_nothing(sheet: Sheet) -> None:
    def rows():
        yield ("a",)
        raise KeyError("source broke")

    with pytest.raises(KeyError, match="source broke"):
        sheet.write_rows(rows())
    assert sheet.cells == []


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda s: s.write_rows(5), TypeError, "argument 'rows': 'int' object is not iterable"),
        (lambda s: s.write_rows([("a",), 5]), TypeError, "rows[1]: expected a sequence, not 'int'"),
        (lambda s: s.write_rows(["abc"]), TypeError, "rows[0]: expected a sequence, not 'str'"),
        (lambda s: s.write_rows([{1, 2}]), TypeError, "rows[0]: expected a sequence, not 'set'"),
        (lambda s: s.write_rows([], row=-1), OverflowError, None),
        (lambda s: s.write_rows([], col=65536), OverflowError, None),
        (lambda s: s.write_rows([], row=None), TypeError, None),
        (
            lambda s: s.write_rows([("a",), ("b",)], row=2**32 - 1),
            OverflowError,
            "cell at row 4294967296, column 1: beyond the last row (4294967295)",
        ),
        (
            lambda s: s.write_rows([("a", "b")], col=65535),
            OverflowError,
            "cell at row 1, column 65536: beyond the last column (65535)",
        ),
    ],
)
def test_argument_errors(sheet: Sheet, call: Any, error: type[Exception], message: str | None) -> None:
    with pytest.raises(error) as info:
        call(sheet)
    if message is not None:
        assert str(info.value) == message
    assert sheet.cells == []


def test_last_row_and_column_are_writable(sheet: Sheet) -> None:
    assert sheet.write_rows([("a", None), (None, "b")], row=2**32 - 2, col=65534) == 2
    assert [(c.row, c.column) for c in sheet.cells] == [(2**32 - 2, 65534), (2**32 - 1, 65535)]


def test_set_value_text_keeps_text(sheet: Sheet) -> None:
    c = sheet.cell(1, 1, "5")
    c.formula = "=A2"
    for text in ("0012345", "9007199254740993", "true", "2024-03-01 08:05:09", ""):
        c.set_value_text(text)
        assert (c.value, c.data_type, c.formula, c.is_value_empty) == (text, "s", None, False)
    c.set_value_text(text="x")
    assert c.value == "x"
    with pytest.raises(TypeError, match="^argument 'text': "):
        c.set_value_text(5)
    assert sheet.cell(1, 1).value == "x"


def test_threads_writing_one_sheet(book: Book, sheet: Sheet) -> None:
    import threading

    import pyarrow as pa

    # Four writers over disjoint row bands, two of them through Arrow (decoded without the
    # interpreter lock), while the main thread exports and lists the sheet.
    table = pa.table({"a": [f"t{i}" for i in range(5000)], "b": list(range(5000))})

    def rows_writer(first: int) -> None:
        for k in range(5):
            sheet.write_rows([(f"r{first + k * 1000 + i}", i) for i in range(1000)], row=first + k * 1000)

    def arrow_writer(first: int) -> None:
        sheet.write_arrow(table, row=first, header=False)

    threads = [
        threading.Thread(target=rows_writer, args=(1,)),
        threading.Thread(target=rows_writer, args=(20_001,)),
        threading.Thread(target=arrow_writer, args=(40_001,)),
        threading.Thread(target=arrow_writer, args=(60_001,)),
    ]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        book.to_json()
        sheet.max_row
    for t in threads:
        t.join()
    assert len(sheet.cells) == 4 * 10_000
    assert sheet.get_value_cell(60_000 + 5000, 2) == "4999"
    assert sheet.get_value_cell(20_000 + 5000, 1) == "r25000"


class Shrinking(Decimal):
    """A decimal whose conversion to a float cuts the rows after it."""

    rows: list[Any]
    at: int

    def __float__(self) -> float:
        del self.rows[self.at + 1 :]
        return Decimal.__float__(self)


def shrinking(rows: list[Any], at: int) -> tuple[Any, ...]:
    d = Shrinking("2.5")
    d.rows, d.at = rows, at
    return (d, "kept")


# Rows that a long list's first pass cannot take itself: they are converted after it, or the rows
# from them on are read one by one.
LONG_SPOILERS: list[tuple[str, Any]] = [
    ("non-ASCII text", lambda rows, at: ("Zürich 東京", 1)),
    ("beyond one digit", lambda rows, at: (2**40, -(2**31), 2**62)),
    ("str subclass", lambda rows, at: (Text("sub"), 2)),
    ("decimal", lambda rows, at: (Decimal("1.5"),)),
    ("list row", lambda rows, at: ["x", 2.0]),
    ("range row", lambda rows, at: range(3)),
    ("cuts the list", shrinking),
    ("refused", lambda rows, at: ("a", object())),
    ("not exactly a float", lambda rows, at: (2**53 + 1,)),
    ("surrogate", lambda rows, at: ("\ud800",)),
    ("not a sequence", lambda rows, at: 5),
]


@pytest.mark.parametrize("at", [0, 700, 1999])
@pytest.mark.parametrize("spoil", [s[1] for s in LONG_SPOILERS], ids=[s[0] for s in LONG_SPOILERS])
def test_long_lists_write_as_row_by_row(spoil: Any, at: int) -> None:
    def rows() -> list[Any]:
        made: list[Any] = [(f"t{i}", i, i + 0.5, None, i % 3 == 0) for i in range(2000)]
        made[at] = spoil(made, at)
        made[at + 1 : at + 2] = [("é", 2**35)] * len(made[at + 1 : at + 2])  # converted after
        return made

    def outcome(rows: Any) -> tuple[Any, ...]:
        book = Book()
        sheet = book.add_sheet("S")
        sheet.cell(5, 5, "before")
        try:
            result: Any = sheet.write_rows(rows, row=3, col=2)
        except Exception as e:  # noqa: BLE001 - the outcome is compared whatever it is
            result = (type(e), str(e))
        return result, book.to_json()

    one_by_one = outcome(iter(rows()))
    assert outcome(rows()) == one_by_one
    if spoil is not shrinking:  # (a tuple cannot be cut)
        assert outcome(tuple(rows())) == one_by_one
