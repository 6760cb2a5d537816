"""Sheets out as DataFrames and typed rows: to_arrow (read by pyarrow, polars and pandas and
compared with fastexcel's reading of the same file), its header and selection options, its type
rules and fixed types, iter_rows against openpyxl, and sheets chosen at load."""

from __future__ import annotations

import datetime
import gc
import sys
from pathlib import Path
from typing import Any

import fastexcel
import openpyxl
import pandas
import polars
import pyarrow
import pytest
import xlsxwriter
from plexa import Book, Sheet
from plexa.readable import Finder

D1 = datetime.datetime(2024, 3, 1, 8, 5, 9, 120000)
D2 = datetime.datetime(1999, 12, 31, 23, 59, 59)

# The typed workbook, column by column: header, then the values of rows 2 to 5 (None: no cell).
COLUMNS: dict[str, list[Any]] = {
    "int": [1, -2, None, 40000],
    "num": [1, 2.5, None, -3],
    "flag": [True, False, None, True],
    "when": [D1, None, D2, None],
    "zip": ["00123", "00456", None, "x"],
    "mixed": [1, "a", True, None],
    "blank": [None, None, None, None],
    "formula": ["=A2*2", "=A3*2", None, "=A5*2"],
}
EXPECTED: dict[str, tuple[str, list[Any]]] = {
    "int": ("int64", [1, -2, None, 40000]),
    "num": ("double", [1.0, 2.5, None, -3.0]),
    "flag": ("bool", [True, False, None, True]),
    "when": ("timestamp[us]", [D1, None, D2, None]),
    "zip": ("string", ["00123", "00456", None, "x"]),
    "mixed": ("string", ["1", "a", "true", None]),
    "blank": ("null", [None, None, None, None]),
    "formula": ("int64", [2, -4, None, 80000]),
}


@pytest.fixture(scope="module")
def typed_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("frames") / "typed.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    dates = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss.000"})
    for c, (name, values) in enumerate(COLUMNS.items()):
        ws.write_string(0, c, name)
        for r, v in enumerate(values, start=1):
            if v is None:
                continue
            if isinstance(v, datetime.datetime):
                ws.write_datetime(r, c, v, dates)
            elif isinstance(v, str) and v.startswith("="):
                ws.write_formula(r, c, v, None, 2 * COLUMNS["int"][r - 1])
            elif isinstance(v, str):
                ws.write_string(r, c, v)
            else:
                ws.write(r, c, v)
    other = wb.add_worksheet("Other")
    other.write_row(0, 0, ["a", "a", "", "a", "b"])
    other.write_row(1, 0, [1, 2, 3, 4, 5])
    other.write_row(2, 0, [6, 7, 8, 9, 10])
    wb.add_worksheet("Third").write(0, 0, "only")
    wb.close()
    return path


def loaded_sheets(path: Path) -> list[Any]:
    """The first sheet of the file as Book.load and Finder.load give it."""
    return [Book.load(path).sheets[0], Finder.load(path).sheets[0]]


@pytest.fixture(params=["Sheet", "ReadableSheet"])
def data_sheet(request: Any, typed_file: Path) -> Any:
    return loaded_sheets(typed_file)[0 if request.param == "Sheet" else 1]


def test_type_rules_as_pyarrow_polars_and_pandas_read_them(data_sheet: Any) -> None:
    table = pyarrow.table(data_sheet.to_arrow())
    assert table.column_names == list(EXPECTED)
    for name, (arrow_type, values) in EXPECTED.items():
        assert str(table.schema.field(name).type) == arrow_type, name
        assert table.column(name).to_pylist() == values, name

    frame = data_sheet.to_polars()
    assert frame.schema == polars.Schema({
        "int": polars.Int64, "num": polars.Float64, "flag": polars.Boolean,
        "when": polars.Datetime("us"), "zip": polars.String, "mixed": polars.String,
        "blank": polars.Null, "formula": polars.Int64})
    assert frame.rows() == [tuple(v[i] for _, v in EXPECTED.values()) for i in range(4)]

    # Types come from the rows taken: past the text and the number, "mixed" holds booleans.
    mixed = pyarrow.table(data_sheet.to_arrow(skip_rows=2, columns=["mixed"])).column(0)
    assert (str(mixed.type), mixed.to_pylist()) == ("bool", [True, None])

    pdf = data_sheet.to_pandas()
    assert list(pdf.columns) == list(EXPECTED)
    assert str(pdf["int"].dtype) == "float64"  # pandas holds an int column with a null as float
    assert pdf["zip"].tolist()[:2] == ["00123", "00456"]
    assert pdf["when"].tolist()[0] == pandas.Timestamp(D1)


def test_agrees_with_fastexcel_where_the_rules_agree(typed_file: Path) -> None:
    theirs = fastexcel.read_excel(str(typed_file)).load_sheet(0).to_polars()
    ours = Finder.load(typed_file).sheets[0].to_polars()
    for name in ["int", "num", "flag", "when", "zip", "formula"]:
        assert ours[name].to_list() == theirs[name].to_list(), name
    # Both keep the leading zeros of texts and read the same column names.
    assert ours.columns == theirs.columns


def test_many_rows_across_pieces(sheet: Sheet) -> None:
    """Columns are filled in pieces of rows on the pool: values, nulls and strings line up."""
    n = 20000
    sheet.write_rows([("k", "t", "f")] + [
        (i, None if i % 7 == 0 else f"s{i}", None if i % 5 == 0 else i / 2) for i in range(n)])
    table = pyarrow.table(sheet.to_arrow())
    assert table.column("k").to_pylist() == list(range(n))
    assert table.column("t").to_pylist() == [None if i % 7 == 0 else f"s{i}" for i in range(n)]
    assert table.column("f").to_pylist() == [None if i % 5 == 0 else i / 2 for i in range(n)]
    assert table.column("t").null_count == len(range(0, n, 7))


@pytest.mark.parametrize(
    ("options", "names", "first_row"),
    [
        ({}, list(EXPECTED), 0),
        ({"header_row": None}, [f"column_{i}" for i in range(1, 9)], "int"),
        ({"skip_rows": 2, "columns": "A:E"}, ["int", "num", "flag", "when", "zip"], 2),
        ({"n_rows": 1, "columns": "A:E"}, ["int", "num", "flag", "when", "zip"], 0),
        ({"columns": "A:B,E"}, ["int", "num", "zip"], 0),
        ({"columns": "e,a"}, ["zip", "int"], 0),
        ({"columns": [5, "num", 1]}, ["zip", "num", "int"], 0),
        ({"columns": ("int", "int", 1)}, ["int"], 0),
        ({"header_row": None, "columns": ["column_2"]}, ["column_2"], "num"),
    ],
)
def test_header_and_selection(data_sheet: Any, options: dict[str, Any], names: list[str],
                              first_row: Any) -> None:
    table = pyarrow.table(data_sheet.to_arrow(**options))
    assert table.column_names == names
    rows = table.to_pylist()
    if isinstance(first_row, str):  # without a header, the header row is data
        assert rows[0][names[0]] == first_row
        assert table.num_rows == 5
    else:
        expected = {n: EXPECTED[n][1][first_row] for n in names}
        assert rows[0] == expected
        assert table.num_rows == (1 if "n_rows" in options else 4 - first_row)


def test_unique_names_as_pandas_makes_them(typed_file: Path) -> None:
    other = Book.load(typed_file).sheets[1]
    ours = other.to_arrow().column_names
    theirs = list(pandas.read_excel(typed_file, sheet_name="Other", engine="openpyxl").columns)
    assert ours == theirs == ["a", "a.1", "Unnamed: 2", "a.2", "b"]
    assert other.to_polars(columns=["a.1", "Unnamed: 2"]).rows() == [(2, 3), (7, 8)]


@pytest.mark.parametrize(
    ("dtype", "values", "expected"),
    [
        ("int64", ["7", "00123", "-5", 3.0, True], [7, 123, -5, 3, 1]),
        ("float64", ["7", "2.5", "1e3", 3, False], [7.0, 2.5, 1000.0, 3.0, 0.0]),
        ("bool", ["true", "FALSE", 1, 0, True], [True, False, True, False, True]),
        ("datetime", ["2024-03-01 08:05:09", None, "2024-03-01T08:05:09.120", D2],
         [datetime.datetime(2024, 3, 1, 8, 5, 9), None, D1, D2]),
        ("string", [1, 2.5, True, D2, "x"], ["1", "2.5", "true", "1999-12-31 23:59:59", "x"]),
    ],
)
def test_fixed_types_coerce(sheet: Sheet, dtype: str, values: list[Any], expected: list[Any]) -> None:
    sheet.write_rows([("v",)] + [(v,) for v in values], col=2)  # texts stay texts
    for by in ("v", 2):
        column = pyarrow.table(sheet.to_arrow(columns=["v"], dtypes={by: dtype})).column("v")
        assert column.to_pylist() == expected
    # polars reads the same values from the same table.
    assert sheet.to_polars(columns=[2], dtypes={2: dtype})["v"].to_list() == expected


@pytest.mark.parametrize(
    ("dtype", "value", "message"),
    [
        ("int64", "abc", "cell B3: text 'abc' does not fit int64"),
        ("int64", 2.5, "cell B3: number '2.5' does not fit int64"),
        ("float64", D2, "cell B3: date-time '1999-12-31 23:59:59' does not fit float64"),
        ("bool", 2, "cell B3: integer '2' does not fit bool"),
        ("datetime", 5, "cell B3: integer '5' does not fit datetime"),
        ("datetime", "soon", "cell B3: text 'soon' does not fit datetime"),
    ],
)
def test_a_value_that_does_not_fit_names_its_cell(sheet: Sheet, dtype: str, value: Any,
                                                  message: str) -> None:
    sheet.write_rows([("v",), (None,), (value,), ("later bad",)], col=2)
    with pytest.raises(ValueError) as e:
        sheet.to_arrow(dtypes={"v": dtype})
    assert str(e.value) == message


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"columns": ["nope"]}, ValueError, "no column named 'nope' in the header row"),
        ({"columns": [9]}, ValueError, "no column 9 in the sheet (its columns end at H)"),
        ({"columns": "A:Z"}, ValueError, "no column I in the sheet (its columns end at H)"),
        ({"columns": "C:A"}, ValueError, "columns: 'C:A' runs backwards"),
        ({"columns": "A1"}, ValueError, "columns: 'A1' is not a column's letters or a range of them (such as \"A:C,F\")"),
        ({"columns": [1.5]}, TypeError, "argument 'columns': expected a column number (int) or name (str), not 'float'"),
        ({"columns": 3}, TypeError, "argument 'columns': expected column letters (str) or a sequence of column numbers or names, not 'int'"),
        ({"dtypes": {"zip": "int32"}}, ValueError, "dtypes: unknown type 'int32' for column 'zip' (one of int64, float64, bool, datetime, string)"),
        ({"dtypes": {"gone": "int64"}}, ValueError, "no column named 'gone' in the header row"),
        ({"dtypes": {"zip": "int64"}, "columns": "A"}, ValueError, "dtypes: column 'zip' is not among the columns taken"),
        ({"dtypes": [("zip", "string")]}, TypeError, "argument 'dtypes': expected a dict, not 'list'"),
        ({"dtypes": {"zip": "int64"}}, ValueError, "cell E5: text 'x' does not fit int64"),
        ({"header_row": -1}, OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_option_errors(data_sheet: Any, options: dict[str, Any], error: type[Exception],
                       message: str) -> None:
    with pytest.raises(error) as e:
        data_sheet.to_arrow(**options)
    assert str(e.value) == message


def test_empty_sheet_and_rows_beyond_the_data(sheet: Sheet) -> None:
    assert pyarrow.table(sheet.to_arrow()).shape == (0, 0)
    sheet.cell(1, 1, "h")
    table = pyarrow.table(sheet.to_arrow(skip_rows=10))
    assert table.column_names == ["h"] and table.num_rows == 0
    assert str(table.schema.field("h").type) == "null"
    assert sheet.to_polars().shape == (0, 1)


def test_the_table_outlives_its_sheet_and_streams_again() -> None:
    book = Book()
    sheet = book.add_sheet("S")
    sheet.write_rows([("t",), ("a" * 40,), ("b",)])
    table = sheet.to_arrow()
    del sheet, book
    gc.collect()
    first = pyarrow.RecordBatchReader.from_stream(table)
    second = pyarrow.table(table)
    assert first.read_all().equals(second)
    assert second.column("t").to_pylist() == ["a" * 40, "b"]
    assert repr(table) == "ArrowTable, rows: 2, columns: 1"
    assert table.num_rows == 2 and table.column_names == ["t"]
    schema = pyarrow.schema(table)
    assert schema.names == ["t"]


@pytest.mark.parametrize(("method", "package"), [("to_polars", "polars"), ("to_pandas", "pandas")])
def test_conveniences_name_the_missing_package(monkeypatch: pytest.MonkeyPatch, sheet: Sheet,
                                               method: str, package: str) -> None:
    monkeypatch.setitem(sys.modules, package, None)
    with pytest.raises(ImportError, match=f"{method}\\(\\) needs {package}: install it with 'pip install {package}'"):
        getattr(sheet, method)()


# ---- iter_rows --------------------------------------------------------------------------------

def openpyxl_rows(path: Path, sheet: int, **bounds: Any) -> list[tuple[Any, ...]]:
    """openpyxl's values-only rows, with the cached results of formulas."""
    wb = openpyxl.load_workbook(path, data_only=True)
    return list(wb.worksheets[sheet].iter_rows(values_only=True, **bounds))


@pytest.mark.parametrize(
    "bounds",
    [{}, {"min_row": 2}, {"max_row": 3, "max_col": 2}, {"min_row": 2, "min_col": 3, "max_col": 6},
     {"min_row": 4, "max_row": 7}],
)
def test_iter_rows_as_openpyxl_reads_the_file(typed_file: Path, bounds: dict[str, Any]) -> None:
    theirs = openpyxl_rows(typed_file, 0, **bounds)
    for ours in loaded_sheets(typed_file):
        rows = list(ours.iter_rows(**bounds))
        assert rows == theirs
        # The types too: 1 and 1.0, True and 1 compare equal.
        assert [tuple(map(type, r)) for r in rows] == [tuple(map(type, r)) for r in theirs]


def test_iter_rows_over_many_blocks(sheet: Sheet) -> None:
    rows = [(i, f"t{i}", None, i / 4) for i in range(3000)]
    sheet.write_rows(rows, row=2)
    got = list(sheet.iter_rows())
    assert got[0] == (None, None, None, None)
    assert got[1:] == rows
    assert list(sheet.iter_rows(min_row=5, max_row=4)) == []
    assert list(Book().add_sheet("E").iter_rows()) == []


def test_iter_rows_takes_its_bounds_at_the_call(sheet: Sheet) -> None:
    sheet.write_rows([(1,), (2,)])
    rows = sheet.iter_rows()
    sheet.cell(3, 1, "3")
    assert iter(rows) is rows
    assert list(rows) == [(1,), (2,)]
    assert list(rows) == []


# ---- sheets chosen at load --------------------------------------------------------------------

@pytest.mark.parametrize(
    ("chosen", "names"),
    [
        (["Third"], ["Third"]),
        ([2, "Data"], ["Data", "Third"]),
        ([1, "Other"], ["Other"]),
        ([], []),
        (("Other",), ["Other"]),
    ],
)
def test_sheets_chosen_at_load(typed_file: Path, chosen: Any, names: list[str]) -> None:
    book = Book.load(typed_file, sheets=chosen)
    assert [s.name for s in book.sheets] == names
    finder = Finder.load(typed_file, sheets=chosen)
    assert [s.name for s in finder.sheets] == names
    if "Other" in names:
        assert book.get_sheet_name("Other").get_value_cell(3, 5) == "10"


@pytest.mark.parametrize(
    ("chosen", "error", "message"),
    [
        (["Data", "Nope"], ValueError, "no sheet named 'Nope' in the workbook"),
        ([3], ValueError, "no sheet at index 3 (the workbook has 3 worksheets)"),
        ([-1], ValueError, "no sheet at index -1 (the workbook has 3 worksheets)"),
        ("Data", TypeError, "argument 'sheets': expected a list of sheet names or indices, not 'str'"),
        ([1.0], TypeError, "argument 'sheets': items must be sheet names (str) or indices (int), not 'float'"),
    ],
)
def test_sheets_chosen_at_load_errors(typed_file: Path, chosen: Any, error: type[Exception],
                                      message: str) -> None:
    for load in (Book.load, Finder.load):
        with pytest.raises(error) as e:
            load(typed_file, sheets=chosen)
        assert str(e.value) == message


def test_sheets_not_chosen_are_not_read(tmp_path: Path, typed_file: Path) -> None:
    """A broken sheet part that is not chosen does not stop the load."""
    import zipfile

    broken = tmp_path / "broken.xlsx"
    with zipfile.ZipFile(typed_file) as src, zipfile.ZipFile(broken, "w") as dst:
        for item in src.infolist():
            data = src.read(item)
            if item.filename == "xl/worksheets/sheet2.xml":
                data = b"<worksheet><sheetData><row"
            dst.writestr(item, data)
    with pytest.raises(ValueError):
        Book.load(broken)
    assert [s.name for s in Book.load(broken, sheets=["Data", 2]).sheets] == ["Data", "Third"]
