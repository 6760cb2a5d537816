"""Sheet.write_arrow: Arrow tables from polars, pandas and pyarrow through the PyCapsule
interface, every column type with nulls, the header row, refused types and values, the release of
what the producer exported, and broken producers: structures made field by field (released ones,
missing children, negative offsets and sizes, string views that point nowhere, text that is not
UTF-8) are refused with the column (and the cell) named, and nothing is written."""

from __future__ import annotations

import ctypes
import gc
import struct
from ctypes import POINTER, c_char_p, c_int64, c_void_p
from datetime import date, datetime, time, timedelta, timezone
from decimal import Decimal
from typing import Any

import numpy as np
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
    (pa.float16(), [np.float16(1.5), None, np.float16(-65504)], ["1.5", "-65504"], "n"),
    # Decimals become the nearest double, correctly rounded (the second lies just above half-way).
    (pa.decimal128(5, 2), [Decimal("123.45"), None, Decimal("-0.01")], ["123.45", "-0.01"], "n"),
    (pa.decimal128(38, 20), [Decimal("9007199254740993.00000000000000000001"), None, Decimal("-1E-20")], ["9007199254740994", "-0.00000000000000000001"], "n"),
    (pa.decimal256(76, 0), [Decimal(-(10**75)), None, Decimal(2**200)], ["-1" + "0" * 75, "16069380442589903" + "0" * 44], "n"),
    (pa.decimal32(7, 2), [Decimal("19.99"), None, Decimal("-99999.99")], ["19.99", "-99999.99"], "n"),
    (pa.decimal64(18, 3), [Decimal("123456789012345.678"), None, Decimal("0.001")], ["123456789012345.67", "0.001"], "n"),
    # Times of day are date-times on 1899-12-30; durations count from that day.
    (pa.time32("s"), [time(8, 5, 9), None, time(0, 0)], ["1899-12-30 08:05:09", "1899-12-30 00:00:00"], "d"),
    (pa.time32("ms"), [time(23, 59, 59, 999000), None, time(12)], ["1899-12-30 23:59:59.999", "1899-12-30 12:00:00"], "d"),
    (pa.time64("us"), [time(1, 2, 3, 4), None, time(0, 0, 0, 1)], ["1899-12-30 01:02:03.000004", "1899-12-30 00:00:00.000001"], "d"),
    (pa.time64("ns"), [time(1, 2, 3), None, time(0, 0, 0, 5)], ["1899-12-30 01:02:03", "1899-12-30 00:00:00.000005"], "d"),
    (pa.duration("s"), [timedelta(hours=27), None, timedelta(seconds=-1)], ["1899-12-31 03:00:00", "1899-12-29 23:59:59"], "d"),
    (pa.duration("ms"), [timedelta(days=45, milliseconds=250), None, timedelta(0)], ["1900-02-13 00:00:00.250", "1899-12-30 00:00:00"], "d"),
    (pa.duration("us"), [timedelta(microseconds=-1), None, timedelta(days=36525)], ["1899-12-29 23:59:59.999999", "1999-12-31 00:00:00"], "d"),
    (pa.duration("ns"), [timedelta(hours=1, microseconds=3), None, timedelta(minutes=90)], ["1899-12-30 01:00:00.000003", "1899-12-30 01:30:00"], "d"),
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


def test_tiny_decimal_rounds_to_zero(sheet: Sheet) -> None:
    raw = pa.py_buffer(b"".join(v.to_bytes(16, "little", signed=True) for v in (7, -7)))
    sheet.write_arrow(pa.table({"d": pa.Array.from_buffers(pa.decimal128(5, 400), 2, [None, raw])}), header=False)
    assert [c.value for c in sheet.cells] == ["0", "-0"]


@pytest.mark.parametrize(
    ("index", "header", "first"),
    [
        (pd.Index(["a", "b"], name="key"), ["key", "v"], ["a", "1"]),
        (pd.Index([10, 20]), [None, "v"], ["10", "1"]),  # an index without a name has no header
        (pd.MultiIndex.from_tuples([("x", 1), ("y", 2)], names=["k", None]), ["k", None, "v"], ["x", "1", "1"]),
        (pd.RangeIndex(2), ["v"], ["1"]),  # kept as a range by the producer: no column
    ],
    ids=["named", "unnamed", "multi", "range"],
)
def test_pandas_index_comes_first(sheet: Sheet, index: pd.Index, header: list[str | None], first: list[str]) -> None:
    df = pd.DataFrame({"v": [1, 2]}, index=index)
    sheet.write_arrow(df)
    g = {(c.row, c.column): c.value for c in sheet.cells}
    assert [g.get((1, c)) for c in range(1, len(header) + 1)] == header
    assert [g.get((2, c)) for c in range(1, len(first) + 1)] == first
    assert len(g) == sum(h is not None for h in header) + 2 * len(header)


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


class Schema(ctypes.Structure):
    pass


class Array(ctypes.Structure):
    pass


Schema._fields_ = [
    ("format", c_char_p),
    ("name", c_char_p),
    ("metadata", c_char_p),
    ("flags", c_int64),
    ("n_children", c_int64),
    ("children", POINTER(POINTER(Schema))),
    ("dictionary", POINTER(Schema)),
    ("release", c_void_p),
    ("private_data", c_void_p),
]
Array._fields_ = [
    ("length", c_int64),
    ("null_count", c_int64),
    ("offset", c_int64),
    ("n_buffers", c_int64),
    ("n_children", c_int64),
    ("buffers", POINTER(c_void_p)),
    ("children", POINTER(POINTER(Array))),
    ("dictionary", POINTER(Array)),
    ("release", c_void_p),
    ("private_data", c_void_p),
]

RELEASE = ctypes.CFUNCTYPE(None, c_void_p)


@RELEASE
def _release_schema(address: int) -> None:
    Schema.from_address(address).release = None


@RELEASE
def _release_array(address: int) -> None:
    Array.from_address(address).release = None


RELEASE_SCHEMA = ctypes.cast(_release_schema, c_void_p).value
RELEASE_ARRAY = ctypes.cast(_release_array, c_void_p).value

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [c_void_p, c_char_p, c_void_p]


class HandBuilt:
    """A table of columns made field by field; `table_schema`, `table_array` and each column's
    "schema" and "array" dicts override fields after the rest is made. Every call of
    __arrow_c_array__ hands out new capsules over the same two structs."""

    def __init__(
        self,
        columns: list[dict[str, Any]],
        length: int,
        table_schema: dict[str, Any] | None = None,
        table_array: dict[str, Any] | None = None,
    ) -> None:
        self.keep: list[Any] = []
        schemas, arrays = [], []
        for c in columns:
            s = Schema(format=c["format"], name=c.get("name", b"c"), release=RELEASE_SCHEMA)
            buffers = [None if b is None else self.buffer(b) for b in c["buffers"]]
            a = Array(
                length=length,
                n_buffers=len(buffers),
                buffers=self.hold((c_void_p * len(buffers))(*buffers)),
                release=RELEASE_ARRAY,
            )
            for target, fields in ((s, c.get("schema", {})), (a, c.get("array", {}))):
                for k, v in fields.items():
                    setattr(target, k, v)
            schemas.append(self.hold(s))
            arrays.append(self.hold(a))
        n = len(columns)
        self.schema = Schema(
            format=b"+s",
            name=b"",
            n_children=n,
            children=self.hold((POINTER(Schema) * n)(*[ctypes.pointer(s) for s in schemas])),
            release=RELEASE_SCHEMA,
        )
        self.array = Array(
            length=length,
            n_buffers=1,
            buffers=self.hold((c_void_p * 1)(None)),
            n_children=n,
            children=self.hold((POINTER(Array) * n)(*[ctypes.pointer(a) for a in arrays])),
            release=RELEASE_ARRAY,
        )
        for target, fields in ((self.schema, table_schema or {}), (self.array, table_array or {})):
            for k, v in fields.items():
                setattr(target, k, v)

    def hold(self, obj: Any) -> Any:
        self.keep.append(obj)
        return obj

    def buffer(self, data: bytes) -> int:
        return ctypes.addressof(self.hold(ctypes.create_string_buffer(data, max(len(data), 1))))

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        return (
            _capsule_new(ctypes.addressof(self.schema), b"arrow_schema", None),
            _capsule_new(ctypes.addressof(self.array), b"arrow_array", None),
        )


def int64s(*values: int) -> bytes:
    return struct.pack(f"<{len(values)}q", *values)


def int32s(*values: int) -> bytes:
    return struct.pack(f"<{len(values)}i", *values)


def view(size: int, *, inline: bytes = b"", buffer: int = 0, offset: int = 0) -> bytes:
    """One string view: the text itself up to 12 bytes, else a prefix, a buffer and an offset."""
    if size <= 12:
        return struct.pack("<i", size) + inline.ljust(12, b"\0")
    return struct.pack("<i4sii", size, b"abcd", buffer, offset)


def ints(name: bytes = b"n", **fields: Any) -> dict[str, Any]:
    return {"name": name, "format": b"l", "buffers": [None, int64s(1, 2)], **fields}


def utf8(offsets: tuple[int, ...], data: bytes, name: bytes = b"s") -> dict[str, Any]:
    return {"name": name, "format": b"u", "buffers": [None, int32s(*offsets), data]}


def views(*items: bytes, data: bytes = b"a text of more than twelve bytes", sizes: tuple[int, ...] | None = None) -> dict[str, Any]:
    sizes = (len(data),) if sizes is None else sizes
    return {"name": b"v", "format": b"vu", "buffers": [None, b"".join(items), data, int64s(*sizes)]}


GOOD_VIEW = view(20, buffer=0, offset=2)

MALFORMED = [  # (producer, message of the ValueError)
    # Released before it is handed over.
    (HandBuilt([ints()], 2, table_schema={"release": None}), "the Arrow schema was already consumed or released"),
    (HandBuilt([ints()], 2, table_array={"release": None}), "the Arrow array was already consumed or released"),
    # The table's own structs.
    (HandBuilt([ints()], 2, table_schema={"children": None}), "the table: a malformed Arrow schema"),
    (HandBuilt([ints()], 2, table_schema={"n_children": -1}), "the table: a malformed Arrow schema"),
    (HandBuilt([ints()], 2, table_array={"children": None}), "the table: a malformed Arrow array"),
    (HandBuilt([ints()], 2, table_array={"n_children": -1}), "the table: a malformed Arrow array"),
    (HandBuilt([ints()], 2, table_array={"offset": -1}), "the table: a malformed Arrow array"),
    (HandBuilt([ints()], 2, table_array={"buffers": None}), "the table: a malformed Arrow array"),
    # A column's structs.
    (HandBuilt([ints(), ints(schema={"n_children": 1})], 2), "column 2 of the table: a malformed Arrow schema"),
    (HandBuilt([ints(schema={"format": None})], 2), "column 1 of the table: a malformed Arrow schema"),
    (HandBuilt([ints(array={"offset": -1})], 2), "column 'n': a malformed Arrow array"),
    (HandBuilt([ints(array={"length": 1})], 2), "column 'n': a malformed Arrow array"),
    (HandBuilt([ints(array={"buffers": None})], 2), "column 'n': a malformed Arrow array"),
    # Texts: offsets, views, UTF-8 (the cell is named).
    (HandBuilt([ints(), utf8((0, 1, -4), b"ab")], 2), "column 's', cell at row 3, column 2: a malformed Arrow array: text offsets negative or decreasing"),
    (HandBuilt([utf8((2, 1, 1), b"ab")], 2), "column 's', cell at row 2, column 1: a malformed Arrow array: text offsets negative or decreasing"),
    (HandBuilt([utf8((0, 1, 2), None)], 2), "column 's', cell at row 2, column 1: a malformed Arrow array: no data buffer"),  # type: ignore[arg-type]
    (HandBuilt([views(GOOD_VIEW, view(20, buffer=1))], 2), "column 'v', cell at row 3, column 1: a malformed Arrow array: a string view's buffer index out of range"),
    (HandBuilt([views(view(20, buffer=-1), GOOD_VIEW)], 2), "column 'v', cell at row 2, column 1: a malformed Arrow array: a string view's buffer index out of range"),
    (HandBuilt([views(view(-3), GOOD_VIEW)], 2), "column 'v', cell at row 2, column 1: a malformed Arrow array: a negative string view size"),
    (HandBuilt([views(GOOD_VIEW, view(20, offset=20))], 2), "column 'v', cell at row 3, column 1: a malformed Arrow array: a string view beyond its data buffer"),
    (HandBuilt([views(GOOD_VIEW, view(20, offset=-1))], 2), "column 'v', cell at row 3, column 1: a malformed Arrow array: a string view beyond its data buffer"),
    (HandBuilt([utf8((0, 1, 2), b"a\xff")], 2), "column 's', cell at row 3, column 1: the text is not valid UTF-8"),
    (HandBuilt([utf8((0, 1, 2), "é".encode())], 2), "column 's', cell at row 2, column 1: the text is not valid UTF-8"),  # a character cut in two
    (HandBuilt([views(view(3, inline=b"\xed\xa0\x80"), GOOD_VIEW)], 2), "column 'v', cell at row 2, column 1: the text is not valid UTF-8"),  # a surrogate
    (HandBuilt([views(view(2, inline=b"ok"), view(13), data=b"long text \xc0\xaf and more after it")], 2), "column 'v', cell at row 3, column 1: the text is not valid UTF-8"),  # overlong
    (HandBuilt([ints(), ints(name=b"\xe9t\xe9")], 2), "column 2 of the table: the name is not valid UTF-8"),
]


@pytest.mark.parametrize(
    ("table", "error", "message"),
    [
        (pa.table({"ok": [1], "lists": [[1]]}), TypeError, "column 'lists': unsupported Arrow type '+l'"),
        (pa.table({"ok": [1], "bytes": [b"x"]}), TypeError, "column 'bytes': unsupported Arrow type 'z'"),
        (pa.table({"iv": pa.array([pa.scalar((1, 2, 3), pa.month_day_nano_interval())])}), TypeError, "column 'iv': unsupported Arrow type 'tin'"),
        (
            pa.table({"ok": [1, 2], "t": pa.array([0, 86400], pa.time32("s"))}),
            ValueError,
            "column 't', cell at row 3, column 2: time of day out of range",
        ),
        (
            pa.table({"t": pa.array([-1], pa.time64("ns"))}),
            ValueError,
            "column 't', cell at row 2, column 1: time of day out of range",
        ),
        (
            pa.table({"d": pa.array([2**63 - 1], pa.duration("s"))}),
            ValueError,
            "column 'd', cell at row 2, column 1: date out of range",
        ),
        (
            pa.table({"d": pa.Array.from_buffers(pa.decimal256(10, -300), 2, [None, pa.py_buffer(b"".join(v.to_bytes(32, "little", signed=True) for v in (10**7, -(10**9))))])}),
            OverflowError,
            "column 'd', cell at row 3, column 1: the decimal is beyond the range of a float",
        ),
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
    ]
    + [(producer, ValueError, message) for producer, message in MALFORMED],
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


def test_hand_built_table_is_written(sheet: Sheet) -> None:
    """The builder's well-formed table goes in, so each refused case breaks what it names."""
    good = HandBuilt([ints(), utf8((0, 1, 3), "aé".encode()), views(view(2, inline=b"hi"), GOOD_VIEW)], 2)
    assert sheet.write_arrow(good) == 9
    assert [c.value for c in sheet.cells] == ["n", "s", "v", "1", "a", "hi", "2", "é", "text of more than tw"]


def repeating(method: str, make: Any) -> Any:
    """A producer whose `method` hands out the same capsules (made once by `make`) again."""
    capsules = make()
    return type("Repeating", (), {method: lambda self, requested_schema=None: capsules, "made_by": make})()


@pytest.mark.parametrize(
    ("producer", "message"),
    [
        (lambda: repeating("__arrow_c_stream__", pa.table({"a": [1, 2]}).__arrow_c_stream__), "the Arrow stream was already consumed or released"),
        (lambda: repeating("__arrow_c_array__", pa.record_batch({"a": [1, 2]}).__arrow_c_array__), "the Arrow schema was already consumed or released"),
        (lambda: repeating("__arrow_c_array__", HandBuilt([ints()], 2).__arrow_c_array__), "the Arrow schema was already consumed or released"),
    ],
    ids=["stream", "array", "hand-built"],
)
def test_a_consumed_capsule_is_refused(sheet: Sheet, producer: Any, message: str) -> None:
    p = producer()
    assert sheet.write_arrow(p, header=False) == 2
    with pytest.raises(ValueError) as info:
        sheet.write_arrow(p, row=5)
    assert str(info.value) == message
    assert len(sheet.cells) == 2


def test_first_bad_text_in_row_order_across_pieces(sheet: Sheet) -> None:
    n = 100_000
    data = bytearray(b"x" * n)
    data[60_000] = 0xFF
    data[99_999] = 0xC3
    offsets = pa.py_buffer(struct.pack(f"<{n + 1}i", *range(n + 1)))
    texts = pa.Array.from_buffers(pa.string(), n, [None, offsets, pa.py_buffer(bytes(data))])
    table = pa.table({"k": pa.array(range(n), pa.int64()), "s": texts})
    with pytest.raises(ValueError, match=r"^column 's', cell at row 60002, column 2: the text is not valid UTF-8$"):
        sheet.write_arrow(table)
    assert sheet.cells == []
