"""Sheet.write_arrow: Arrow tables from polars, pandas and pyarrow through the PyCapsule
interface, every column type with nulls, the header row, refused types and values, and the
release of what the producer exported."""

from __future__ import annotations

import gc
from datetime import date, datetime, timezone
from typing import Any

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from plexa import Book, Sheet


def grid(sheet: Sheet) -> dict[str, tuple[str, str]]:
    """letter -> (value, data type) of every cell."""
    return {c.letter: (c.value, c.data_type) for c in sheet.cells}


class ArrayOnly:
    """A producer with __arrow_c_array__ alone (no stream)."""

    def __init__(self, batch: pa.RecordBatch) -> None:
        self.batch = batch

    def __arrow_c_array__(self, requested_schema: Any = None) -> Any:
        return self.batch.__arrow_c_array__(requested_schema)


# One column per listed Arrow type, each with a null in the second row.
TYPED = [
    (pa.int8(), [-128, None, 127], ["-128", "127"], "n"),
    (pa.int16(), [-5, None, 5], ["-5", "5"], "n"),
    (pa.int32(), [-(2**31), None, 2**31 - 1], ["-2147483648", "2147483647"], "n"),
    (pa.int64(), [2**31, None, -(2**53)], ["2147483648", "-9007199254740992"], "n"),
    (pa.uint8(), [255, None, 0], ["255", "0"], "n"),
    (pa.uint16(), [65535, None, 1], ["65535", "1"], "n"),
    (pa.uint32(), [2**32 - 1, None, 3], ["4294967295", "3"], "n"),
    (pa.uint64(), [2**63, None, 3], ["9223372036854776000", "3"], "n"),  # shortest digits
    (pa.float32(), [1.5, None, -0.25], ["1.5", "-0.25"], "n"),
    (pa.float64(), [0.1, None, float("inf")], ["0.1", "inf"], "n"),
    (pa.bool_(), [True, None, False], ["true", "false"], "b"),
    (pa.string(), ["0012", None, ""], ["0012", ""], "s"),
    (pa.large_string(), ["TRUE", None, "é"], ["TRUE", "é"], "s"),
    (pa.string_view(), ["short", None, "a text longer than twelve bytes"], ["short", "a text longer than twelve bytes"], "s"),
    (pa.date32(), [date(2024, 2, 29), None, date(1900, 1, 1)], ["2024-02-29 00:00:00", "1900-01-01 00:00:00"], "d"),
    (pa.date64(), [date(1969, 12, 31), None, date(2038, 1, 20)], ["1969-12-31 00:00:00", "2038-01-20 00:00:00"], "d"),
    (pa.timestamp("s"), [datetime(1960, 1, 1, 0, 0, 1), None, datetime(2024, 1, 2)], ["1960-01-01 00:00:01", "2024-01-02 00:00:00"], "d"),
    (pa.timestamp("ms"), [datetime(2024, 1, 2, 3, 4, 5, 250000), None, datetime(1969, 12, 31, 23, 59, 59, 999000)], ["2024-01-02 03:04:05.250", "1969-12-31 23:59:59.999"], "d"),
    (pa.timestamp("us"), [datetime(2024, 1, 2, 3, 4, 5, 123456), None, datetime(1, 1, 1)], ["2024-01-02 03:04:05.123456", "0001-01-01 00:00:00"], "d"),
    (pa.timestamp("ns"), [datetime(2024, 1, 2, 3, 4, 5, 1), None, datetime(1970, 1, 1)], ["2024-01-02 03:04:05.000001", "1970-01-01 00:00:00"], "d"),
]


@pytest.mark.parametrize(("arrow_type", "values", "texts", "data_type"), TYPED, ids=[str(t[0]) for t in TYPED])
def test_pyarrow_column_types(sheet: Sheet, arrow_type: pa.DataType, values: list[Any], texts: list[str], data_type: str) -> None:
    table = pa.table({"col": pa.array(values, arrow_type)})
    assert sheet.write_arrow(table) == 3  # header, two values, the null skipped
    assert grid(sheet) == {"A1": ("col", "s"), "A2": (texts[0], data_type), "A4": (texts[1], data_type)}


def test_dictionary_and_null_columns(sheet: Sheet) -> None:
    table = pa.table(
        {
            "dict8": pa.array(["a", None, "a", "b"]).dictionary_encode(),
            "dict_large": pa.DictionaryArray.from_arrays(pa.array([1, 0, None, 1], pa.int64()), pa.array(["x", "y"], pa.large_string())),
            "dict_null_value": pa.DictionaryArray.from_arrays(pa.array([0, 1, 0, 0], pa.uint16()), pa.array([None, "z"])),
            "nothing": pa.nulls(4),
        }
    )
    assert sheet.write_arrow(table, header=False) == 7
    assert [r for r in ([c.value for c in sheet.cells if c.row == row] for row in range(1, 5))] == [
        ["a", "y"],
        ["x", "z"],
        ["a"],
        ["b", "y"],
    ]


def test_polars_frame_with_every_type(sheet: Sheet) -> None:
    df = pl.DataFrame(
        {
            "i": pl.Series([1, None], dtype=pl.Int64),
            "u": pl.Series([None, 2**40], dtype=pl.UInt64),
            "f": [1.25, None],
            "b": [None, True],
            "s": ["00123", None],
            "cat": pl.Series([None, "k"], dtype=pl.Categorical),
            "enum": pl.Series(["lo", None], dtype=pl.Enum(["lo", "hi"])),
            "d": [date(2024, 1, 2), None],
            "t": [None, datetime(2024, 1, 2, 3, 4, 5, 6)],
            "tz": pl.Series([datetime(2024, 7, 1, 12), None]).dt.replace_time_zone("Europe/Paris"),
        }
    )
    assert sheet.write_arrow(df, row=5, col=3) == 10 + 10
    g = grid(sheet)
    assert [g[k][0] for k in ("C5", "D5", "L5")] == ["i", "u", "tz"]
    assert g["C6"] == ("1", "n")
    assert g["D7"] == (str(2**40), "n")
    assert g["E6"] == ("1.25", "n")
    assert g["F7"] == ("true", "b")
    assert g["G6"] == ("00123", "s")
    assert g["H7"] == ("k", "s")
    assert g["I6"] == ("lo", "s")
    assert g["J6"] == ("2024-01-02 00:00:00", "d")
    assert g["K7"] == ("2024-01-02 03:04:05.000006", "d")
    assert g["L6"] == ("2024-07-01 10:00:00", "d")  # 12:00 in Paris, summer time: 10:00 UTC
    assert "L7" not in g and "C7" not in g


def test_pandas_frame(sheet: Sheet) -> None:
    df = pd.DataFrame(
        {
            "n": pd.array([1, None, 3], dtype="Int64"),
            "x": [0.5, float("nan"), 1.0],
            "s": ["a", None, "c"],
            "when": pd.to_datetime(["2024-01-02 03:04:05", None, "1999-12-31 00:00:00"]),
            "utc": pd.to_datetime(["2024-01-02 03:04:05+02:00", None, None], utc=True),
        }
    )
    assert sheet.write_arrow(df, header=True) == 5 + 9
    g = grid(sheet)
    assert [g[k][0] for k in ("A1", "B1", "C1", "D1", "E1")] == ["n", "x", "s", "when", "utc"]
    assert g["A2"] == ("1", "n") and "A3" not in g
    assert "B3" not in g  # pandas exports a float NaN as a null
    assert g["C4"] == ("c", "s") and "C3" not in g
    assert g["D2"] == ("2024-01-02 03:04:05", "d")
    assert g["E2"] == ("2024-01-02 01:04:05", "d")


def test_stream_of_several_batches_and_array_producer(sheet: Sheet) -> None:
    batches = [pa.record_batch({"a": [i, i + 1]}) for i in (0, 10, 20)]
    reader = pa.RecordBatchReader.from_batches(batches[0].schema, batches)
    assert sheet.write_arrow(reader, row=1, col=2) == 7
    assert [c.value for c in sheet.cells if c.column == 2] == ["a", "0", "1", "10", "11", "20", "21"]
    assert sheet.write_arrow(ArrayOnly(pa.record_batch({"b": ["x"]})), row=1, col=3) == 2
    assert sheet.get_value_cell(2, 3) == "x"


def test_sliced_table(sheet: Sheet) -> None:
    table = pa.table({"s": ["a", None, "c", "d"], "n": [1, 2, None, 4]}).slice(1, 3)
    sheet.write_arrow(table, header=False)
    assert [(c.letter, c.value) for c in sheet.cells] == [("B1", "2"), ("A2", "c"), ("A3", "d"), ("B3", "4")]


def test_existing_cells_update_in_place(sheet: Sheet) -> None:
    handle = sheet.cell(2, 1, "old")
    sheet.cell(3, 1, "kept")
    sheet.write_arrow(pl.DataFrame({"v": ["new", None]}))
    assert handle.value == "new"
    assert sheet.get_value_cell(3, 1) == "kept"


@pytest.mark.parametrize(
    ("table", "error", "message"),
    [
        (pa.table({"ok": [1], "lists": [[1]]}), TypeError, "column 'lists': unsupported Arrow type '+l'"),
        (pa.table({"ok": [1], "dec": pa.array([1], pa.decimal128(5, 2))}), TypeError, "column 'dec': unsupported Arrow type 'd:5,2'"),
        (pa.table({"t": pa.array([1], pa.time64("us"))}), TypeError, "column 't': unsupported Arrow type 'ttu'"),
        (pa.table({"d": pa.array([1], pa.duration("s"))}), TypeError, "column 'd': unsupported Arrow type 'tDs'"),
        (pa.table({"h": pa.array([1], pa.float16())}), TypeError, "column 'h': unsupported Arrow type 'e'"),
        (
            pa.table({"d": pa.DictionaryArray.from_arrays(pa.array([0], pa.int8()), pa.array([5]))}),
            TypeError,
            "column 'd': unsupported Arrow type 'a dictionary of other than strings'",
        ),
        (
            pa.table({"s": ["a", "b"], "u": pa.array([1, 2**64 - 1], pa.uint64())}),
            OverflowError,
            "column 'u', cell at row 3, column 2: the integer 18446744073709551615 fits neither 32 bits nor a float exactly",
        ),
        (
            pa.table({"i": pa.array([2**53 + 1], pa.int64())}),
            OverflowError,
            "column 'i', cell at row 2, column 1: the integer 9007199254740993 fits neither 32 bits nor a float exactly",
        ),
        (
            pa.table({"t": pa.array([2**62], pa.timestamp("s"))}),
            ValueError,
            "column 't', cell at row 2, column 1: date out of range",
        ),
        (5, TypeError, "argument 'data': expected an object with __arrow_c_stream__ or __arrow_c_array__, not 'int'"),
    ],
)
def test_refused_before_anything_is_written(book: Book, sheet: Sheet, table: Any, error: type[Exception], message: str) -> None:
    sheet.cell(1, 1, "before")
    before = book.to_json()
    with pytest.raises(error) as info:
        sheet.write_arrow(table)
    assert str(info.value) == message
    assert book.to_json() == before


def test_first_bad_cell_in_row_order_is_named(sheet: Sheet) -> None:
    n = 200_000
    values = [1] * n
    values[150_000] = 2**63 - 1
    values[199_999] = 2**63 - 3
    with pytest.raises(OverflowError, match=r"^column 'x', cell at row 150001, column 1: "):
        sheet.write_arrow(pa.table({"x": pa.array(values, pa.int64())}), header=False)
    assert sheet.cells == []
    # Across columns, the earlier row wins over the earlier column, with nulls or without.
    for null in (None, 1):
        first, second = [1] * 5000, [null] + [1] * 4999
        first[3000], second[2000] = 2**63 - 1, 2**63 - 3
        table = pa.table({"a": pa.array(first, pa.int64()), "b": pa.array(second, pa.int64())})
        with pytest.raises(OverflowError, match=r"^column 'b', cell at row 2001, column 2: "):
            sheet.write_arrow(table, header=False)
        assert sheet.cells == []


def test_large_frame_row_major(sheet: Sheet) -> None:
    n = 50_000
    df = pl.DataFrame({"k": list(range(n)), "s": [f"t{i}" for i in range(n)], "f": [i / 2 for i in range(n)]})
    assert sheet.write_arrow(df, header=False) == 3 * n
    cells = sheet.cells
    assert [(c.row, c.column) for c in cells[:4]] == [(1, 1), (1, 2), (1, 3), (2, 1)]
    assert sheet.get_value_cell(n, 2) == f"t{n - 1}"
    assert sheet.find_cell_by_str("t40000").row == 40001


def test_exported_memory_is_released(sheet: Sheet) -> None:
    gc.collect()
    baseline = pa.total_allocated_bytes()
    table = pa.table({"s": [f"text {i}" for i in range(10_000)], "n": list(range(10_000))})
    for _ in range(3):
        sheet.write_arrow(table)
        sheet.write_arrow(ArrayOnly(table.to_batches()[0]))
    with pytest.raises(TypeError):
        sheet.write_arrow(pa.table({"l": [[1]]}))
    del table
    gc.collect()
    assert pa.total_allocated_bytes() == baseline


def test_time_zone_converts_to_utc(sheet: Sheet) -> None:
    ts = datetime(2024, 1, 1, 0, 30, tzinfo=timezone.utc)
    table = pa.table({"t": pa.array([ts], pa.timestamp("s", tz="Asia/Tokyo"))})
    sheet.write_arrow(table, header=False)
    assert sheet.get_value_cell(1, 1) == "2024-01-01 00:30:00"
