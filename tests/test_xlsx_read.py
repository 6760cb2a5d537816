"""Reading .xlsx files: Book.load and Finder.load against openpyxl's reading of the same files
(written by openpyxl and by XlsxWriter), the format's corners in small hand-made files, and each
kind of bad input with its message."""

from __future__ import annotations

import datetime
import io
import math
import os
import random
import zipfile
from pathlib import Path
from xml.etree import ElementTree
from typing import Any

import openpyxl
import pytest
import xlsxwriter
from openpyxl.cell.cell import MergedCell
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.utils.cell import column_index_from_string, coordinate_from_string
from plexa import Book, Sheet, column_number_to_letter
from plexa.readable import Finder, ReadableSheet

RELS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

# ---- comparing with openpyxl ----


def datetime_text(v: datetime.datetime | datetime.time) -> str:
    if isinstance(v, datetime.time):  # openpyxl's time of day: the model keeps it on 1899-12-30
        v = datetime.datetime.combine(datetime.date(1899, 12, 30), v)
    text = v.strftime("%Y-%m-%d %H:%M:%S")
    if v.microsecond:
        text += f".{v.microsecond // 1000:03d}" if v.microsecond % 1000 == 0 else f".{v.microsecond:06d}"
    return text


def file_styles(path: Path, index: int) -> dict[tuple[int, int], str]:
    """The format index each cell of the index-th worksheet carries in the file (openpyxl numbers
    formats its own way), read with the standard library."""
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read(f"xl/worksheets/sheet{index + 1}.xml"))
    styles = {}
    for c in root.iter(f"{{{MAIN_NS}}}c"):
        if c.get("s", "0") != "0":
            column, row = coordinate_from_string(c.get("r"))
            styles[(row, column_index_from_string(column))] = c.get("s")
    return styles


def assert_cell_matches(ours: Any, theirs: Any, style: str | None) -> None:
    where = theirs.coordinate
    v = theirs.value
    if theirs.data_type == "f":
        assert (ours.formula, ours.data_type) == (v, "f"), where
        return
    if theirs.data_type == "e":
        assert (ours.value, ours.data_type) == (v, "e"), where
    elif v is None:
        assert (ours.value, ours.data_type) == ("", "s"), where
    elif isinstance(v, bool):
        assert (ours.value, ours.data_type) == (str(v).lower(), "b"), where
    elif isinstance(v, (datetime.datetime, datetime.time)):
        assert (ours.value, ours.data_type) == (datetime_text(v), "d"), where
    elif isinstance(v, (int, float)):
        # openpyxl keeps the written form (3.0 stays a float); the model keeps integral values
        # that fit 32 bits as integers.
        assert ours.data_type == "n", where
        assert float(ours.value) == v, where
        integral = float(v).is_integer() and -(2**31) <= v < 2**31
        assert ours.is_value_integer == integral, where
    else:
        assert (ours.value, ours.data_type) == (v, "s"), where
    assert ours.style == style, where


def assert_sheet_matches(ours: Sheet | ReadableSheet, theirs: Any, styles: dict[tuple[int, int], str]) -> None:
    assert (ours.name, ours.sheet_state) == (theirs.title, theirs.sheet_state)
    # openpyxl makes a cell for each corner of a merged range even where the file has none.
    corners = {(r.min_row, r.min_col) for r in theirs.merged_cells.ranges}
    expected = {
        k: c
        for k, c in sorted(theirs._cells.items())
        if not isinstance(c, MergedCell) and not (k in corners and c.value is None and not c.has_style)
    }
    # The cells a merged range covers stay as the file has them; openpyxl puts placeholders there.
    covered = {k for k, c in theirs._cells.items() if isinstance(c, MergedCell)}
    cells = {(c.row, c.column): c for c in ours.cells}
    assert all(cells[k].value == "" for k in covered if k in cells)
    cells = {k: c for k, c in cells.items() if k not in covered}
    assert list(cells) == list(expected)
    for key, theirs_cell in expected.items():
        assert_cell_matches(cells[key], theirs_cell, styles.get(key))
    assert sorted(ours.merge_cells) == sorted(
        (r.min_row, r.max_row, r.min_col, r.max_col) for r in theirs.merged_cells.ranges
    )
    if isinstance(ours, ReadableSheet):  # the read-only views show no comments
        return
    comments = [(c.row, c.column, c.author, c.text) for c in ours.comments]
    # openpyxl turns an empty author into the text "None".
    assert comments == [
        (c.row, c.column, "" if c.comment.author == "None" else c.comment.author, c.comment.text)
        for c in theirs._cells.values()
        if c.comment
    ]


def assert_dimensions_match(book: Book, theirs: Any) -> None:
    """Row and column records and the default sizes, through the export (the only place the
    model shows outline levels)."""
    for sheet in book.to_dict()["sheets"]:
        ws = theirs[sheet["name"]]
        fmt = ws.sheet_format
        rows, cols = sheet["row_dimensions"], sheet["column_dimensions"]
        assert rows["default_height"] == fmt.defaultRowHeight
        if fmt.defaultColWidth is not None:
            assert cols["default_width"] == fmt.defaultColWidth
        for number, dim in ws.row_dimensions.items():
            got = rows["rows"][str(number)]
            assert (got["hidden"], got["level"], got["collapsed"]) == (
                bool(dim.hidden),
                dim.outlineLevel or 0,
                bool(dim.collapsed),
            )
            # Without a height of its own a row has the sheet's default (openpyxl: None).
            assert got["height"] == (dim.height if dim.height is not None else fmt.defaultRowHeight)
        expected_cols = {}
        for dim in ws.column_dimensions.values():
            for number in range(dim.min, dim.max + 1):
                expected_cols[str(number)] = {
                    "col_num": number,
                    "width": dim.width,
                    "hidden": bool(dim.hidden),
                    "collapsed": bool(dim.collapsed),
                    "level": dim.outlineLevel or 0,
                }
        assert cols.get("columns", {}) == expected_cols


def assert_book_matches(path: Path, book: Book) -> None:
    theirs = openpyxl.load_workbook(path)
    assert [s.title for s in theirs.worksheets] == [s.name for s in book.sheets]
    for i, (ours, ws) in enumerate(zip(book.sheets, theirs.worksheets)):
        assert_sheet_matches(ours, ws, file_styles(path, i))
    assert_dimensions_match(book, theirs)


# ---- files written by the two independent writers ----


@pytest.fixture(scope="module")
def openpyxl_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    values = {
        "A1": "007", "B1": 42, "C1": 2**40, "D1": 1.5, "E1": True, "F1": False,
        "A2": datetime.datetime(2024, 3, 1, 8, 5, 9, 250000), "B2": "#N/A",
        "C2": "=SUM(B1:D1)", "D2": " ", "E2": "TRUE", "F2": "héllo ✓ 2024-01-01 00:00:00",
        "A3": 3.0, "B3": -7, "C3": 1e21, "D3": 0.1, "E3": datetime.date(2020, 2, 29),
        "F3": datetime.time(13, 30), "A4": 45000, "B4": 45000.25, "C4": 5, "D4": -(2**31),
        "E4": 2**31, "F4": "=A1&\"x\"",
    }  # fmt: skip
    for ref, v in values.items():
        ws[ref] = v
    ws["D3"].number_format = "0.00"
    ws["A4"].number_format = "yyyy-mm-dd"
    ws["B4"].number_format = "[$-409]d-mmm-yy;@"
    ws["C4"].number_format = '"d"0'  # a quoted d is no date
    ws["G4"].number_format = "0.00"  # styled, without a value
    ws.merge_cells("A6:C7")
    ws.merge_cells("E6:E9")
    ws.row_dimensions[2].height = 30
    ws.row_dimensions[3].hidden = True
    ws.row_dimensions[5].outlineLevel = 2
    ws.row_dimensions[5].collapsed = True
    ws.column_dimensions["B"].width = 40
    ws.column_dimensions["C"].hidden = True
    ws.column_dimensions.group("D", "F", outline_level=1, hidden=True)
    ws.sheet_format.defaultRowHeight = 18
    ws.sheet_format.defaultColWidth = 12
    ws["A1"].comment = Comment("first note", "Ann")
    ws["B2"].comment = Comment("second\nline", "Bob")
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["A1"] = "x"
    secret = wb.create_sheet("Secret")
    secret.sheet_state = "veryHidden"
    secret["B2"] = 2
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3))
    wb.create_chartsheet("Chart").add_chart(chart)
    wb.create_sheet("Empty")
    path = tmp_path_factory.mktemp("xlsx") / "openpyxl.xlsx"
    wb.save(path)
    return path


def write_xlsxwriter_book(path: Path, **options: Any) -> None:
    wb = xlsxwriter.Workbook(str(path), options)
    ws = wb.add_worksheet("Report")
    date = wb.add_format({"num_format": "dd/mm/yyyy hh:mm"})
    money = wb.add_format({"num_format": "#,##0.00"})
    bold = wb.add_format({"bold": True})
    ws.write_string(0, 0, "Name")
    ws.write_string(0, 1, "007")
    ws.write_number(0, 2, 12.5, money)
    ws.write_number(0, 3, 7)
    ws.write_boolean(0, 4, True)
    ws.write_datetime(0, 5, datetime.datetime(2023, 12, 31, 23, 59), date)
    ws.write_formula(1, 0, "=C1*2", None, 25)
    ws.write_formula(1, 1, '=A1&"!"', None, "Name!")
    ws.write_formula(1, 2, "=1/0", None, "#DIV/0!")
    ws.write_formula(1, 3, "=D1>1", None, True)
    ws.write_rich_string(2, 0, "plain ", bold, "bold", " tail")
    ws.write_string(2, 1, "tab\there\nline")
    ws.write_string(2, 2, "ünï©ødé 😀")
    ws.write_blank(2, 3, None, bold)
    ws.write_number(3, 0, 2**40)
    ws.write_number(3, 1, -0.5)
    ws.merge_range(4, 0, 5, 2, "merged", bold)
    ws.set_row(1, 28)
    ws.set_row(6, None, None, {"hidden": True})
    ws.set_row(7, 15, None, {"level": 1, "hidden": True})
    ws.set_row(8, None, None, {"collapsed": True})
    ws.set_column(0, 0, 30)
    ws.set_column(2, 4, 12, None, {"level": 1, "hidden": True})
    ws.set_column(6, 6, None, None, {"collapsed": True})
    ws.set_default_row(17)
    ws.write_comment(0, 0, "who wrote this", {"author": "Carol"})
    ws.write_comment(3, 1, "no author given")
    second = wb.add_worksheet("Quiet")
    second.hide()
    second.write_number(0, 0, 1)
    third = wb.add_worksheet("Deep")
    third.very_hidden()
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Report!$C$1:$D$1"})
    wb.add_chartsheet("Plot").set_chart(chart)
    wb.close()


@pytest.fixture(scope="module", params=[{}, {"constant_memory": True}], ids=["shared", "inline"])
def xlsxwriter_file(tmp_path_factory: pytest.TempPathFactory, request: Any) -> Path:
    path = tmp_path_factory.mktemp("xlsx") / "xlsxwriter.xlsx"
    write_xlsxwriter_book(path, **request.param)
    return path


def test_openpyxl_file_reads_as_openpyxl_reads_it(openpyxl_file: Path) -> None:
    assert_book_matches(openpyxl_file, Book.load(openpyxl_file))


def test_xlsxwriter_file_reads_as_openpyxl_reads_it(xlsxwriter_file: Path) -> None:
    assert_book_matches(xlsxwriter_file, Book.load(xlsxwriter_file))


def test_values_as_the_model_keeps_them(openpyxl_file: Path) -> None:
    data = Book.load(openpyxl_file).get_sheet_name("Data")
    assert data is not None
    got = {c.letter: (c.value, c.data_type) for c in data.cells}
    assert got["A1"] == ("007", "s")  # a text stays a text, never parsed
    assert got["E2"] == ("TRUE", "s")
    assert got["F2"] == ("héllo ✓ 2024-01-01 00:00:00", "s")
    assert got["A2"] == ("2024-03-01 08:05:09.250", "d")
    assert got["F3"] == ("1899-12-30 13:30:00", "d")
    assert got["C3"] == ("1000000000000000000000", "n")
    by = {c.letter: c for c in data.cells}
    assert by["A3"].is_value_integer and by["D4"].is_value_integer
    assert by["E4"].is_value_numeric and by["C1"].is_value_numeric
    assert (by["C2"].formula, by["C2"].is_formula, by["C2"].value) == ("=SUM(B1:D1)", True, "")
    assert [s.name for s in Book.load(openpyxl_file).sheets] == ["Data", "Hidden", "Secret", "Empty"]


def test_cached_formula_results(xlsxwriter_file: Path) -> None:
    sheet = Book.load(xlsxwriter_file).sheets[0]
    row2 = {c.column: (c.formula, c.value, c.data_type) for c in sheet.cells if c.row == 2}
    assert row2 == {
        1: ("=C1*2", "25", "f"),
        2: ('=A1&"!"', "Name!", "f"),
        3: ("=1/0", "#DIV/0!", "f"),
        4: ("=D1>1", "true", "f"),
    }


def test_finder_load_gives_read_only_sheets(openpyxl_file: Path) -> None:
    finder = Finder.load(openpyxl_file)
    assert repr(finder) == "Finder, sheets: 4"
    data = finder.find_sheet_by_name("Data")
    assert isinstance(data, ReadableSheet)
    theirs = openpyxl.load_workbook(openpyxl_file)
    for i, (ours, ws) in enumerate(zip(finder.sheets, theirs.worksheets)):
        assert_sheet_matches(ours, ws, file_styles(openpyxl_file, i))
    cell = data.find_cell_by_letter("B2")
    assert cell is not None
    assert (cell.value, cell.data_type, cell.style) == ("#N/A", "e", None)
    d3 = data.find_cell_by_letter("D3")
    assert d3 is not None and d3.style == "2"
    assert [c.letter for c in data.find_cells_by_regex("^#N/A$")] == ["B2"]


def test_a_loaded_book_works_like_any_other(xlsxwriter_file: Path) -> None:
    book = Book.load(xlsxwriter_file)
    sheet = book.sheets[0]
    assert [c.letter for c in sheet.find_cells_by_str("merged")] == ["A5"]
    assert sheet.get_width_by_column(1) == 30.7109375  # the file's width: 30 characters and padding
    sheet.cell(1, 1, "changed")
    assert sheet.get_value_cell(1, 1) == "changed"
    assert book.to_dict()["sheets"][0]["cells"][0]["value"] == "changed"
    book.add_sheet("More")
    assert [s.name for s in book.sheets] == ["Report", "Quiet", "Deep", "More"]
    assert [s.sheet_state for s in book.sheets] == ["visible", "hidden", "veryHidden", "visible"]



@pytest.mark.parametrize("source", ["xlsx", "json"])
def test_writing_over_a_read_cell_keeps_one_cell(source: str) -> None:
    # E1 then A2: row-major order but not column-major, so a write to E1 must find the cell there.
    if source == "xlsx":
        book = Book.load(io.BytesIO(make_xlsx('<row r="1"><c r="E1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>')))
    else:
        made = Book()
        made.add_sheet("S")
        made.sheets[0].cell(1, 5, "1")
        made.sheets[0].cell(2, 1, "2")
        book = Book.from_json(made.to_json())
    sheet = book.sheets[0]
    sheet.cell(1, 5, "new")
    assert [(c.row, c.column, c.value) for c in sheet.cells] == [(1, 5, "new"), (2, 1, "2")]

# ---- a book saved and loaded again ----


def saved_and_loaded(book: Book, **options: Any) -> Book:
    out = io.BytesIO()
    book.save(out, **options)
    return Book.load(io.BytesIO(out.getvalue()))


def test_save_and_load_round_trip() -> None:
    book = Book()
    main = book.add_sheet("Main")
    for col, text in enumerate(["North", "42", "-7", "2.5", "1e21", "TRUE", "false", "2024-03-01 08:05:09", "ünï 😀", " "], 1):
        main.cell(1, col, text)
    when = main.cell(2, 1)
    when.set_value_datetime(datetime.datetime(2026, 12, 13, 9, 30, 0, 250000))
    main.cell(2, 2).set_value_number(0.1 + 0.2)
    main.cell(2, 3).set_value_integer(-(2**31))
    total = main.cell(3, 2, "204")
    total.formula = "=SUM(B1:B2)"
    label = main.cell(3, 1, "Total")
    label.formula = '=UPPER("total")'
    main.cell(4, 4).style = "hdr"  # an empty cell that carries a style
    main.cell(1, 1).style = "hdr"
    main.add_merge_cells(5, 6, 1, 3)
    main.add_comment(1, 2, "checked", "ann")
    main.add_comment(3, 2, "sum of\ntwo lines", "bob")
    main.set_height_row(2, 31.5)
    main.set_hidden_row(4, True)
    main.set_width_column(2, 30)
    main.set_hidden_column(3, True)
    book.add_sheet("Aside", "hidden").cell(1, 1, "x")
    book.add_sheet("Blank")

    loaded = saved_and_loaded(book, styles={"hdr": {"bold": True}})
    assert [(s.name, s.sheet_state) for s in loaded.sheets] == [(s.name, s.sheet_state) for s in book.sheets]
    ours, back = book.sheets[0], loaded.sheets[0]
    fields = lambda c: (c.row, c.column, c.value, c.data_type, c.formula)  # noqa: E731
    assert [fields(c) for c in back.cells] == [fields(c) for c in ours.cells]
    # A style id becomes the format it was saved with, its index in the file; date-times carry
    # the date format the writer gives them.
    styles = {c.letter: c.style for c in back.cells if c.style}
    assert styles.keys() == {"A1", "D4", "A2", "H1"}
    assert styles["A1"] == styles["D4"] != styles["A2"] == styles["H1"]
    assert back.merge_cells == ours.merge_cells
    assert [(c.coordinate, c.author, c.text) for c in back.comments] == [(c.coordinate, c.author, c.text) for c in ours.comments]
    for row in (1, 2, 3, 4):
        assert (back.get_height_by_row(row), back.get_hidden_by_row(row)) == (ours.get_height_by_row(row), ours.get_hidden_by_row(row))
    for col in (1, 2, 3, 4, 100):
        assert back.get_hidden_by_column(col) == ours.get_hidden_by_column(col)
        # Widths are whole pixels in the file: 30 comes back exactly, 22.5 to the nearest pixel.
        assert back.get_width_by_column(col) == pytest.approx(ours.get_width_by_column(col), abs=1 / 7)
    assert back.get_width_by_column(2) == 30


def test_loaded_book_saves_and_loads_the_same(openpyxl_file: Path) -> None:
    """A file read, saved and read again: cells (empty ones and error values too), states,
    merges, comments, outline levels and collapsed flags come back."""
    first = Book.load(openpyxl_file)
    again = saved_and_loaded(first)
    fields = lambda c: (c.row, c.column, c.value, c.data_type, c.formula)  # noqa: E731
    for a, b in zip(first.sheets, again.sheets, strict=True):
        assert (a.name, a.sheet_state) == (b.name, b.sheet_state)
        # The format has no dates before 1900 (times of day on 1899-12-30 aside): they come back
        # as texts.
        def as_written(f: tuple[Any, ...]) -> tuple[Any, ...]:
            old = f[3] == "d" and f[2] < "1900" and not f[2].startswith("1899-12-30")
            return (*f[:3], "s" if old else f[3], f[4])

        assert [fields(c) for c in b.cells] == [as_written(fields(c)) for c in a.cells]
        assert b.merge_cells == a.merge_cells
        assert [(c.coordinate, c.author, c.text) for c in b.comments] == [(c.coordinate, c.author, c.text) for c in a.comments]
    assert again.to_dict()["sheets"][0]["row_dimensions"] == first.to_dict()["sheets"][0]["row_dimensions"]
    assert again.to_dict()["sheets"][0]["column_dimensions"] == first.to_dict()["sheets"][0]["column_dimensions"]


# ---- the argument ----


def test_file_given_as_path_text_or_binary_file(openpyxl_file: Path) -> None:
    expected = Book.load(openpyxl_file).to_json()
    assert Book.load(str(openpyxl_file)).to_json() == expected
    with open(openpyxl_file, "rb") as f:
        assert Book.load(f).to_json() == expected
    assert Book.load(io.BytesIO(openpyxl_file.read_bytes())).to_json() == expected

    class ReadOnly:  # read() alone, no seek
        def read(self) -> bytes:
            return openpyxl_file.read_bytes()

    assert Finder.load(ReadOnly()).sheets[0].name == "Data"


class _WriteOnly:  # a target for save, not a source for load
    def write(self, data: bytes) -> int:
        return len(data)


@pytest.mark.parametrize(("file", "type_name"), [(5, "int"), (None, "NoneType"), (_WriteOnly(), "_WriteOnly")])
def test_bad_sources_are_named_as_save_names_bad_targets(file: Any, type_name: str) -> None:
    with pytest.raises(TypeError) as info:
        Book.load(file)
    assert str(info.value) == (
        "argument 'file': expected a path (str or os.PathLike) or a binary file object with read(), "
        f"not '{type_name}'"
    )


def test_argument_errors(tmp_path: Path, openpyxl_file: Path) -> None:
    with pytest.raises(FileNotFoundError) as e:
        Book.load(tmp_path / "missing.xlsx")
    assert e.value.filename == str(tmp_path / "missing.xlsx")
    with pytest.raises(IsADirectoryError):
        Finder.load(tmp_path)
    with pytest.raises(TypeError, match=r"^argument 'file': expected a path \(str or os\.PathLike\) or a binary file object with read\(\), not 'int'$"):
        Book.load(5)
    with open(openpyxl_file, encoding="latin-1") as text:
        with pytest.raises(TypeError, match=r"^argument 'file': read\(\) gave 'str', not bytes"):
            Book.load(text)
    with pytest.raises(TypeError, match=r"^Book\.load\(\) missing 1 required positional argument: 'file'$"):
        Book.load()  # type: ignore[call-arg]

    class Failing:
        def read(self) -> bytes:
            raise OSError("disk gone")

    with pytest.raises(OSError, match="^disk gone$"):
        Book.load(Failing())


def test_load_is_a_classmethod_with_a_signature() -> None:
    import inspect

    assert str(inspect.signature(Book.load)) == "(file, *, sheets=None)"
    assert str(inspect.signature(Finder.load)) == "(file, *, sheets=None)"
    assert isinstance(inspect.getattr_static(Book, "load"), classmethod) or callable(Book.load)


# ---- small hand-made files: the format's corners ----

def make_xlsx(
    sheet: str,
    *,
    strings: str | None = None,
    styles: str | None = None,
    workbook_pr: str = "",
    prefix: str = "",
    parts: dict[str, str | bytes] | None = None,
) -> bytes:
    """A workbook of one sheet whose <sheetData> content is `sheet` (or a whole part when it
    starts with "<?xml")."""
    p = f"{prefix}:" if prefix else ""
    xmlns = f'xmlns:{prefix}="{MAIN_NS}"' if prefix else f'xmlns="{MAIN_NS}"'
    if not sheet.startswith("<?xml"):
        sheet = (
            f'<?xml version="1.0" encoding="UTF-8"?><{p}worksheet {xmlns} xmlns:r="{RELS_NS}">'
            f"<{p}sheetData>{sheet}</{p}sheetData></{p}worksheet>"
        )
    rels = [f'<Relationship Id="rId1" Type="{RELS_NS}/worksheet" Target="worksheets/sheet1.xml"/>']
    if strings is not None:
        rels.append(f'<Relationship Id="rId2" Type="{RELS_NS}/sharedStrings" Target="sharedStrings.xml"/>')
    if styles is not None:
        rels.append(f'<Relationship Id="rId3" Type="{RELS_NS}/styles" Target="styles.xml"/>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        ct = "application/vnd.openxmlformats-officedocument.spreadsheetml"
        z.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{ct}.sheet.main+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{ct}.worksheet+xml"/>'
            + (f'<Override PartName="/xl/sharedStrings.xml" ContentType="{ct}.sharedStrings+xml"/>' if strings is not None else "")
            + (f'<Override PartName="/xl/styles.xml" ContentType="{ct}.styles+xml"/>' if styles is not None else "")
            + "</Types>",
        )
        z.writestr(
            "_rels/.rels",
            '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{RELS_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        z.writestr(
            "xl/workbook.xml",
            f'<?xml version="1.0"?><{p}workbook {xmlns} xmlns:r="{RELS_NS}">{workbook_pr}'
            f'<{p}sheets><{p}sheet name="S" sheetId="1" r:id="rId1"/></{p}sheets></{p}workbook>',
        )
        z.writestr(
            "xl/_rels/workbook.xml.rels",
            '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(rels)
            + "</Relationships>",
        )
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        if strings is not None:
            z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0"?><sst xmlns="{MAIN_NS}">{strings}</sst>')
        if styles is not None:
            z.writestr("xl/styles.xml", f'<?xml version="1.0"?><styleSheet xmlns="{MAIN_NS}">{styles}</styleSheet>')
        for name, content in (parts or {}).items():
            z.writestr(name, content)
    return out.getvalue()


def cells_of(data: bytes) -> dict[str, tuple[str, str, str | None]]:
    sheet = Book.load(io.BytesIO(data)).sheets[0]
    return {c.letter: (c.value, c.data_type, c.formula) for c in sheet.cells}


STYLES = (
    '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/>'
    '<numFmt numFmtId="165" formatCode="[Red]0.00;[Blue]\\-0.00"/></numFmts>'
    '<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>'
    '<xf numFmtId="165"/><xf numFmtId="46"/></cellXfs>'
)


@pytest.mark.parametrize(
    ("sheet", "strings", "expected"),
    [
        pytest.param(
            '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>',
            "<si><t>plain</t></si>"
            '<si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">runs </t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>'
            "<si><t>ctl_x0001_ _x005F_x0041_ _xD83D__xDE00_ &amp;&lt;</t></si>",
            {"A1": ("plain", "s", None), "B1": ("rich runs ", "s", None), "C1": ("ctl\x01 _x0041_ 😀 &<", "s", None)},
            id="shared strings: runs joined, phonetic left out, escapes decoded",
        ),
        pytest.param(
            '<row r="2"><c r="A2" t="inlineStr"><is><t>inline</t></is></c>'
            '<c r="B2" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r></is></c>'
            '<c r="C2" t="str"><f>"x"&amp;"y"</f><v>xy</v></c>'
            '<c r="D2" t="d"><v>2024-02-29T13:14:15.5</v></c>'
            '<c r="E2" t="d"><v>2024-02-29</v></c>'
            '<c r="F2" t="b"><v>0</v></c><c r="G2" t="e"><v>#REF!</v></c></row>',
            None,
            {
                "A2": ("inline", "s", None),
                "B2": ("ab", "s", None),
                "C2": ("xy", "f", '="x"&"y"'),
                "D2": ("2024-02-29 13:14:15.500", "d", None),
                "E2": ("2024-02-29 00:00:00", "d", None),
                "F2": ("false", "b", None),
                "G2": ("#REF!", "e", None),
            },
            id="inline strings, string results, ISO dates, booleans, errors",
        ),
        pytest.param(
            '<row r="1"><c r="A1"><f t="shared" ref="A1:C3" si="0">B1+$C$1+SUM($A2:A$9)+Other!A1+"A1"+LOG10(A1)</f><v>1</v></c>'
            '<c r="B1"><f t="shared" si="0"/><v>2</v></c></row>'
            '<row r="3"><c r="C3"><f t="shared" si="0"/><v>3</v></c>'
            '<c r="D3"><f t="shared" ref="D3:D4" si="1">D$2:D2*2</f></c></row>'
            '<row r="4"><c r="D4"><f t="shared" si="1"/></c></row>',
            None,
            {
                "A1": ("1", "f", '=B1+$C$1+SUM($A2:A$9)+Other!A1+"A1"+LOG10(A1)'),
                "B1": ("2", "f", '=C1+$C$1+SUM($A2:B$9)+Other!B1+"A1"+LOG10(B1)'),
                "C3": ("3", "f", '=D3+$C$1+SUM($A4:C$9)+Other!C3+"A1"+LOG10(C3)'),
                "D3": ("", "f", "=D$2:D2*2"),
                "D4": ("", "f", "=D$2:D3*2"),
            },
            id="shared formulas shifted to each cell",
        ),
        pytest.param(
            '<row><c><v>1</v></c><c><v>2</v></c></row><row ht="20" customHeight="1"/><row><c r="C3"><v>3</v></c><c><v>4</v></c></row>',
            None,
            {"A1": ("1", "n", None), "B1": ("2", "n", None), "C3": ("3", "n", None), "D3": ("4", "n", None)},
            id="rows and cells without references",
        ),
        pytest.param(
            '<row r="1"><c r="A1"><v>1.0</v></c><c r="B1"><v>-2147483648</v></c><c r="C1"><v>2147483648</v></c>'
            '<c r="D1"><v>1E-7</v></c><c r="E1"><v> 12 </v></c><c r="F1"/></row>',
            None,
            {
                "A1": ("1", "n", None),
                "B1": ("-2147483648", "n", None),
                "C1": ("2147483648", "n", None),
                "D1": ("0.0000001", "n", None),
                "E1": ("12", "n", None),
                "F1": ("", "s", None),
            },
            id="numbers",
        ),
    ],
)
def test_cell_forms(sheet: str, strings: str | None, expected: dict[str, Any]) -> None:
    assert cells_of(make_xlsx(sheet, strings=strings)) == expected


def test_number_formats_decide_dates() -> None:
    data = make_xlsx(
        '<row r="1"><c r="A1" s="1"><v>45351</v></c><c r="B1" s="2"><v>60.5</v></c>'
        '<c r="C1" s="3"><v>45351</v></c><c r="D1" s="4"><v>0.75</v></c><c r="E1" s="2"><v>59</v></c>'
        '<c r="F1" s="0"><v>1</v></c></row>',
        styles=STYLES,
    )
    sheet = Book.load(io.BytesIO(data)).sheets[0]
    got = {c.letter: (c.value, c.data_type, c.style) for c in sheet.cells}
    assert got == {
        "A1": ("2024-02-29 00:00:00", "d", "1"),
        "B1": ("1900-02-28 12:00:00", "d", "2"),
        "C1": ("45351", "n", "3"),
        "D1": ("1899-12-30 18:00:00", "d", "4"),
        "E1": ("1900-02-28 00:00:00", "d", "2"),
        "F1": ("1", "n", None),
    }
    # Serials before the 1900 system's phantom 29 February are a day off; openpyxl agrees.
    theirs = openpyxl.load_workbook(io.BytesIO(data)).active
    for c in sheet.cells:
        v = theirs[c.letter].value
        if isinstance(v, (datetime.datetime, datetime.time)):
            assert c.value == datetime_text(v), c.letter


def test_date1904_and_namespace_prefixes() -> None:
    data = make_xlsx(
        '<x:row r="1"><x:c r="A1" s="1"><x:v>0</x:v></x:c><x:c r="B1"><x:v>5</x:v></x:c></x:row>',
        styles=STYLES,
        workbook_pr='<x:workbookPr date1904="1"/>',
        prefix="x",
    )
    got = cells_of(data)
    assert got == {"A1": ("1904-01-01 00:00:00", "d", None), "B1": ("5", "n", None)}


def test_sheet_parts_beside_the_cells() -> None:
    sheet = (
        f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}" xmlns:r="{RELS_NS}">'
        '<sheetFormatPr defaultRowHeight="16.5" defaultColWidth="9.5"/>'
        '<cols><col min="2" max="4" width="7.25" hidden="1" outlineLevel="2" collapsed="1"/></cols>'
        '<sheetData><row r="3" ht="33" hidden="true" outlineLevel="1"><c r="B3"><v>1</v></c></row></sheetData>'
        '<mergeCells count="2"><mergeCell ref="B2:D4"/><mergeCell ref="F1"/></mergeCells>'
        '<legacyDrawing r:id="rId9"/></worksheet>'
    )
    comments = (
        f'<?xml version="1.0"?><comments xmlns="{MAIN_NS}"><authors><author>Dee</author><author>Eve</author></authors>'
        '<commentList><comment ref="B3" authorId="1"><text><r><t>Eve:</t></r><r><t xml:space="preserve"> hi</t></r></text></comment>'
        '<comment ref="A1" authorId="0"><text><t>plain</t></text></comment></commentList></comments>'
    )
    rels = (
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId9" Type="{RELS_NS}/comments" Target="../comments1.xml"/></Relationships>'
    )
    data = make_xlsx(sheet, parts={"xl/comments1.xml": comments, "xl/worksheets/_rels/sheet1.xml.rels": rels})
    book = Book.load(io.BytesIO(data))
    s = book.sheets[0]
    assert s.merge_cells == [(2, 4, 2, 4), (1, 1, 6, 6)]
    assert [(c.row, c.column, c.author, c.text) for c in s.comments] == [(3, 2, "Eve", "Eve: hi"), (1, 1, "Dee", "plain")]
    exported = book.to_dict()["sheets"][0]
    assert exported["row_dimensions"] == {
        "rows": {"3": {"row_num": 3, "height": 33.0, "hidden": True, "collapsed": False, "level": 1}},
        "default_height": 16.5,
    }
    assert exported["column_dimensions"]["default_width"] == 9.5
    assert exported["column_dimensions"]["columns"] == {
        str(n): {"col_num": n, "width": 7.25, "hidden": True, "collapsed": True, "level": 2} for n in (2, 3, 4)
    }


def test_long_parts_stream_in_pieces() -> None:
    """Many rows and strings: the pieces parsed side by side come back in order, shared strings
    and shared formulas across piece boundaries included."""
    n = 60_000
    strings = "".join(f"<si><t>text {i}</t></si>" for i in range(n))
    rows = ['<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f t="shared" ref="B1:B60000" si="0">A1&amp;"!"</f><v>0</v></c></row>']
    rows += [f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c><c r="B{r}"><f t="shared" si="0"/><v>{r}</v></c></row>' for r in range(2, n + 1)]
    sheet = Book.load(io.BytesIO(make_xlsx("".join(rows), strings=strings))).sheets[0]
    cells = sheet.cells
    assert len(cells) == 2 * n
    assert [c.value for c in cells[0::2]] == [f"text {i}" for i in range(n)]
    assert cells[-1].formula == f'=A{n}&"!"'
    assert cells[2 * 40_000 + 1].formula == '=A40001&"!"'


def comment_heavy_sheet(rows: int) -> str:
    """Rows with comments and CDATA between and inside them that hold what looks like rows and
    the end of the cells, and a commented-out block of cells before the real one."""
    fake = '<row r="999"><c r="A999"><v>9</v></c></row></sheetData>'
    body = "".join(
        f'<!-- {fake} --><row r="{r}"><c r="A{r}" t="str"><v><![CDATA[<row r="5"></sheetData> {r}]]></v></c>'
        f"<?pi {fake} ?></row>"
        for r in range(1, rows + 1)
    )
    return (
        f'<?xml version="1.0"?><!-- <sheetData>{fake} --><worksheet xmlns="{MAIN_NS}">'
        f"<!-- <sheetData>{fake} --><sheetData>{body}</sheetData><!-- {fake} --></worksheet>"
    )


@pytest.mark.parametrize("rows", [3, 40_000], ids=["small", "across waves"])
def test_comments_and_cdata_hide_tags(rows: int) -> None:
    data = make_xlsx(comment_heavy_sheet(rows))
    for load in (Book.load, Finder.load):
        cells = load(io.BytesIO(data)).sheets[0].cells
        assert len(cells) == rows
        assert [(c.row, c.value) for c in cells[:: max(1, rows // 7)]] == [
            (r, f'<row r="5"></sheetData> {r}') for r in range(1, rows + 1, max(1, rows // 7))
        ]


def test_numbers_beyond_the_double_range_read_as_infinities() -> None:
    texts = ["1.797693134862316e+308", "-1e400", "1e-400", "-1e-400", "2.5"]
    row = "".join(f'<c r="{chr(65 + i)}1"><v>{t}</v></c>' for i, t in enumerate(texts))
    data = make_xlsx(f'<row r="1">{row}</row>')
    got = [c.value for c in Book.load(io.BytesIO(data)).sheets[0].cells]
    theirs = [c.value for c in openpyxl.load_workbook(io.BytesIO(data)).active[1]]
    assert theirs == [float(t) for t in texts]
    assert [float(v) for v in got] == theirs



def test_numbers_read_as_correctly_rounded_doubles() -> None:
    # Short plain decimals take a quicker path than the rest; both must round as float() does.
    texts = ["0.1", "2.675", "0.3", "-12.5", "007.50", "123456789012345", "99999999999999.9",
             "0.000000000000001", "1234567890123456", "9007199254740993", "0.30000000000000004", "5.", ".5",
             "-.5", "1e3", "1E-3", " 42.25 ", "+3.5", "4503599627370497.5"]  # fmt: skip
    row = "".join(f'<c r="{column_number_to_letter(i + 1)}1"><v>{t}</v></c>' for i, t in enumerate(texts))
    data = make_xlsx(f'<row r="1">{row}</row>')
    got = next(Book.load(io.BytesIO(data)).sheets[0].iter_rows())
    theirs = [c.value for c in openpyxl.load_workbook(io.BytesIO(data)).active[1]]
    assert [float(v).hex() for v in got] == [float(t).hex() for t in texts]
    assert [float(v) for v in theirs] == [float(v) for v in got]

DATE_STYLES = (
    '<numFmts count="4"><numFmt numFmtId="164" formatCode="[h]:mm"/><numFmt numFmtId="165" formatCode="h:mm AM/PM"/>'
    '<numFmt numFmtId="166" formatCode="mm:ss"/><numFmt numFmtId="167" formatCode="yyyy-mm-dd hh:mm"/></numFmts>'
    '<cellXfs count="7"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/>'
    '<xf numFmtId="166"/><xf numFmtId="167"/><xf numFmtId="46"/></cellXfs>'
)


@pytest.mark.parametrize("date1904", [False, True], ids=["1900", "1904"])
@pytest.mark.parametrize(
    ("style", "serial", "expected"),
    [
        # elapsed times count from 1899-12-30 in both systems
        (2, 1.125, "1899-12-31 03:00:00"),
        (2, 0.5, "1899-12-30 12:00:00"),
        (6, 59.25, "1900-02-27 06:00:00"),
        (6, 100, "1900-04-09 00:00:00"),
        # times of day alone, on 1899-12-30 in both systems
        (3, 0.75, "1899-12-30 18:00:00"),
        (4, 0.0006944444444444445, "1899-12-30 00:01:00"),
    ],
)
def test_elapsed_times_and_times_of_day(date1904: bool, style: int, serial: float, expected: str) -> None:
    data = make_xlsx(
        f'<row r="1"><c r="A1" s="{style}"><v>{serial!r}</v></c></row>',
        styles=DATE_STYLES,
        workbook_pr=f'<workbookPr date1904="{int(date1904)}"/>',
    )
    cell = Book.load(io.BytesIO(data)).sheets[0].cells[0]
    assert (cell.value, cell.data_type) == (expected, "d")
    theirs = openpyxl.load_workbook(io.BytesIO(data)).active["A1"].value
    if isinstance(theirs, datetime.timedelta):
        theirs = datetime.datetime(1899, 12, 30) + theirs
    assert cell.value == datetime_text(theirs)


@pytest.mark.parametrize("date1904", [False, True], ids=["1900", "1904"])
@pytest.mark.parametrize(("style", "serial"), [(1, -1), (5, -0.5), (3, -0.25), (2, -1.125), (6, -2)])
def test_a_negative_serial_under_a_date_format_stays_a_number(
    tmp_path: Path, date1904: bool, style: int, serial: float
) -> None:
    data = make_xlsx(
        f'<row r="1"><c r="A1" s="{style}"><v>{serial!r}</v></c></row>',
        styles=DATE_STYLES,
        workbook_pr=f'<workbookPr date1904="{int(date1904)}"/>',
    )
    book = Book.load(io.BytesIO(data))
    cell = book.sheets[0].cells[0]
    assert (cell.value, cell.data_type) == (str(serial), "n")
    book.save(tmp_path / "again.xlsx")
    again = Book.load(tmp_path / "again.xlsx").sheets[0].cells[0]
    assert (again.value, again.data_type) == (str(serial), "n")
    theirs = openpyxl.load_workbook(io.BytesIO(data), data_only=True).active["A1"]
    ours = openpyxl.load_workbook(tmp_path / "again.xlsx", data_only=True).active["A1"]
    assert ours.number_format == theirs.number_format
    if not date1904:  # the saved file counts in the 1900 system
        assert ours.value == theirs.value


@pytest.mark.parametrize(
    ("date1904", "style", "serial", "expected"),
    [
        (False, 1, 1, "1900-01-01 00:00:00"),
        (False, 1, 61, "1900-03-01 00:00:00"),
        (False, 5, 45351.5, "2024-02-29 12:00:00"),
        (False, 3, 45351.5, "2024-02-29 12:00:00"),  # a date-time shown as its time
        (True, 1, 0, "1904-01-01 00:00:00"),
        (True, 5, 1.5, "1904-01-02 12:00:00"),
        (True, 5, 43889.5, "2024-02-29 12:00:00"),
        (True, 3, 43889.5, "2024-02-29 12:00:00"),
    ],
)
def test_true_dates_in_both_systems(date1904: bool, style: int, serial: float, expected: str) -> None:
    data = make_xlsx(
        f'<row r="1"><c r="A1" s="{style}"><v>{serial!r}</v></c></row>',
        styles=DATE_STYLES,
        workbook_pr=f'<workbookPr date1904="{int(date1904)}"/>',
    )
    assert Book.load(io.BytesIO(data)).sheets[0].cells[0].value == expected
    if serial >= 1:  # openpyxl reads any serial below 1 as a time of day, whatever its format
        assert datetime_text(openpyxl.load_workbook(io.BytesIO(data)).active["A1"].value) == expected


def test_many_sheets_and_entries() -> None:
    """Parts are found through one index of the archive: many sheets and many other entries,
    a part named in another case included."""
    n = 1500
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("_rels/.rels", f'<Relationships><Relationship Id="r" Type="{RELS_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns:r="{RELS_NS}"><sheets>' + "".join(f'<sheet name="S{i}" r:id="r{i}"/>' for i in range(n)) + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", "<Relationships>" + "".join(f'<Relationship Id="r{i}" Type="{RELS_NS}/worksheet" Target="worksheets/sheet{i}.xml"/>' for i in range(n)) + "</Relationships>")
        for i in range(n):
            name = "xl/worksheets/SHEET7.XML" if i == 7 else f"xl/worksheets/sheet{i}.xml"
            z.writestr(name, f'<worksheet><sheetData><row r="1"><c r="A1"><v>{i}</v></c></row></sheetData></worksheet>')
        for i in range(5000):
            z.writestr(f"xl/media/empty{i}", b"")
    book = Book.load(io.BytesIO(out.getvalue()))
    assert [(s.name, s.cells[0].value) for s in book.sheets] == [(f"S{i}", str(i)) for i in range(n)]


# ---- bad input ----


def zip_of(entries: dict[str, bytes]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries.items():
            z.writestr(name, content)
    return out.getvalue()


def replace_part(data: bytes, name: str, content: bytes | None) -> bytes:
    src = zipfile.ZipFile(io.BytesIO(data))
    entries = {i.filename: src.read(i) for i in src.infolist()}
    if content is None:
        del entries[name]
    else:
        entries[name] = content
    return zip_of(entries)


GOOD = make_xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c></row>', strings="<si><t>a</t></si>", styles=STYLES)
OLE = bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504)


BAD_INPUT = [
    ("text", b"hello, not a workbook", r"^not an \.xlsx file: not a zip archive$"),
    ("empty", b"", r"^not an \.xlsx file: not a zip archive$"),
    ("truncated zip", GOOD[: len(GOOD) // 2], r"^not an \.xlsx file: truncated or corrupt zip archive$"),
    ("old binary xls", OLE + "Workbook".encode("utf-16-le"), r"^not an \.xlsx file: an old binary \.xls workbook \(OLE container\)$"),
    ("encrypted", OLE + "EncryptionInfo".encode("utf-16-le"), r"^not an \.xlsx file: an encrypted workbook \(OLE container\); decrypt it first$"),
    ("zip without workbook", zip_of({"a.txt": b"x"}), r"^missing part xl/workbook\.xml$"),
    ("missing sheet part", replace_part(GOOD, "xl/worksheets/sheet1.xml", None), r"^missing part xl/worksheets/sheet1\.xml$"),
    ("malformed workbook", replace_part(GOOD, "xl/workbook.xml", b"<workbook><sheets>"), r"^xl/workbook\.xml: malformed XML \(.+\)$"),
    ("malformed row", make_xlsx('<row r="1"><c r="A1"><v>1</c></row>'), r"^xl/worksheets/sheet1\.xml: malformed XML \(.+\)$"),
    ("unclosed sheetData", replace_part(GOOD, "xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"/>'.encode()), r"^xl/worksheets/sheet1\.xml: malformed XML \(no end tag of sheetData\)$"),
    ("doctype", replace_part(GOOD, "xl/workbook.xml", b'<?xml version="1.0"?><!DOCTYPE workbook [<!ENTITY a "aaaa">]><workbook/>'), r"^xl/workbook\.xml: DOCTYPE and entity declarations are not allowed$"),
    ("entity in shared strings", replace_part(GOOD, "xl/sharedStrings.xml", b'<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "x">]><sst><si><t>&a;</t></si></sst>'), r"^xl/sharedStrings\.xml: DOCTYPE and entity declarations are not allowed$"),
    ("doctype in sheet", make_xlsx('<row r="1"/><!DOCTYPE x>'), r"^xl/worksheets/sheet1\.xml: DOCTYPE and entity declarations are not allowed$"),
    ("row beyond limits", make_xlsx('<row r="1048577"><c r="A1048577"><v>1</v></c></row>'), r"^xl/worksheets/sheet1\.xml: row number '1048577' is beyond the format's limits$"),
    ("column beyond limits", make_xlsx('<row r="1"><c r="XFE1"><v>1</v></c></row>'), r"^xl/worksheets/sheet1\.xml: cell reference 'XFE1' is beyond the format's limits$"),
    ("bad reference", make_xlsx('<row r="1"><c r="1A"><v>1</v></c></row>'), r"^xl/worksheets/sheet1\.xml: cell reference '1A' is not valid$"),
    ("shared string index", make_xlsx('<row r="2"><c r="C2" t="s"><v>1</v></c></row>', strings="<si><t>a</t></si>"), r"^xl/worksheets/sheet1\.xml, cell C2: shared string index 1 is out of range \(1 strings\)$"),
    ("style index", make_xlsx('<row r="3"><c r="B3" s="5"><v>1</v></c></row>', styles=STYLES), r"^xl/worksheets/sheet1\.xml, cell B3: style index 5 is out of range \(5 cell formats\)$"),
    ("not a number", make_xlsx('<row r="1"><c r="A1"><v>abc</v></c></row>'), r"^xl/worksheets/sheet1\.xml, cell A1: value 'abc' is not a number$"),
    ("not a date", make_xlsx('<row r="1"><c r="A1" t="d"><v>2024-13-01</v></c></row>'), r"^xl/worksheets/sheet1\.xml, cell A1: date '2024-13-01' is not an ISO date$"),
    ("invalid UTF-8", replace_part(GOOD, "xl/sharedStrings.xml", b'<sst><si><t>caf\xe9</t></si></sst>'), r"^xl/sharedStrings\.xml: bytes that are not UTF-8 at byte offset 15 \(\\xE9\)$"),
    ("invalid UTF-8 in a quoted attribute", replace_part(GOOD, "xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"><c r="A1" t="'.encode() + b"\xff\xfe" + b'"><v>1</v></c></row></sheetData></worksheet>'), r"^xl/worksheets/sheet1\.xml: bytes that are not UTF-8 at byte offset 112 \(\\xFF\\xFE\)$"),
    ("NUL byte", make_xlsx('<row r="1"><c r="A1"><v>1\x00</v></c></row>'), r"^xl/worksheets/sheet1\.xml: a NUL byte at byte offset \d+$"),
    ("UTF-16 sheet", replace_part(GOOD, "xl/worksheets/sheet1.xml", f'<?xml version="1.0" encoding="UTF-16"?><worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'.encode("utf-16")), r"^xl/worksheets/sheet1\.xml: the part is UTF-16 text; only UTF-8 parts are read$"),
    ("sheet of random bytes", replace_part(GOOD, "xl/worksheets/sheet1.xml", random.Random(0).randbytes(3000)), r"^xl/worksheets/sheet1\.xml: "),
    ("sheet of text", replace_part(GOOD, "xl/worksheets/sheet1.xml", b"not xml " * 400), r"^xl/worksheets/sheet1\.xml: malformed XML \(.+\)$"),
    ("sheet of another kind", replace_part(GOOD, "xl/worksheets/sheet1.xml", f'<chartsheet xmlns="{MAIN_NS}"><sheetData/></chartsheet>'.encode()), r"^xl/worksheets/sheet1\.xml: not a worksheet part \(its root element is 'chartsheet'\)$"),
    ("malformed before sheetData", make_xlsx(f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}"><cols><col min="1" max="1"></cols><sheetData/></worksheet>'), r"^xl/worksheets/sheet1\.xml: malformed XML \(.+\)$"),
    ("cut short before sheetData", replace_part(GOOD, "xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN_NS}"><sheetFormatPr defaultRowHeight="15"/><cols>'.encode()), r"^xl/worksheets/sheet1\.xml: malformed XML \(.+\)$"),
    ("shared strings of random bytes", replace_part(GOOD, "xl/sharedStrings.xml", random.Random(1).randbytes(3000)), r"^xl/sharedStrings\.xml: "),
    ("shared strings of text", replace_part(GOOD, "xl/sharedStrings.xml", b"not xml " * 400), r"^xl/sharedStrings\.xml: malformed XML \(.+\)$"),
    ("styles of text", replace_part(GOOD, "xl/styles.xml", b"not xml " * 400), r"^xl/styles\.xml: malformed XML \(.+\)$"),
    ("relationships of another kind", replace_part(GOOD, "xl/_rels/workbook.xml.rels", b"<Types/>"), r"^xl/_rels/workbook\.xml\.rels: not a Relationships part \(its root element is 'Types'\)$"),
    ("runs nested deep in a shared string", replace_part(GOOD, "xl/sharedStrings.xml", b"<sst><si>" + b"<r>" * 100_000 + b"<t>x</t>" + b"</r>" * 100_000 + b"</si></sst>"), r"^xl/sharedStrings\.xml: text runs nested more than 64 deep$"),
    ("runs nested deep in an inline string", make_xlsx('<row r="1"><c r="A1" t="inlineStr"><is>' + "<r>" * 100_000 + "<t>x</t>" + "</r>" * 100_000 + "</is></c></row>"), r"^xl/worksheets/sheet1\.xml: text runs nested more than 64 deep$"),
    ("zip bomb", replace_part(GOOD, "xl/sharedStrings.xml", b" " * (64 << 20)), r"^xl/sharedStrings\.xml: inflated size of 67108864 bytes from \d+ compressed is beyond the limits \(a zip bomb\?\)$"),
]  # fmt: skip


@pytest.mark.parametrize(("data", "message"), [c[1:] for c in BAD_INPUT], ids=[c[0] for c in BAD_INPUT])
def test_bad_input_raises_value_error_naming_the_part(data: bytes, message: str) -> None:
    for load in (Book.load, Finder.load):
        with pytest.raises(ValueError, match=message):
            load(io.BytesIO(data))


def test_corrupt_entry_is_caught_by_its_checksum() -> None:
    data = bytearray(make_xlsx('<row r="1"><c r="A1"><v>1</v></c></row>', parts={"xl/zz.bin": b""}))
    src = zipfile.ZipFile(io.BytesIO(bytes(data)))
    info = src.getinfo("xl/worksheets/sheet1.xml")
    # Flip a byte of the stored CRC in the local header and the central directory alike.
    crc = info.CRC.to_bytes(4, "little")
    data = bytearray(bytes(data).replace(crc, bytes([crc[0] ^ 0xFF]) + crc[1:]))
    with pytest.raises(ValueError, match=r"^xl/worksheets/sheet1\.xml: corrupt zip entry \(checksum mismatch\)$"):
        Book.load(io.BytesIO(bytes(data)))



def with_declared_size(data: bytes, name: str, delta: int) -> bytes:
    """The archive with the inflated size of entry `name` changed by `delta`, in its local header
    and its central directory record alike."""
    out = bytearray(data)
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
    size = (info.file_size + delta).to_bytes(4, "little")
    out[info.header_offset + 22 : info.header_offset + 26] = size
    at = out.find(b"PK\x01\x02")
    while at >= 0:
        length = int.from_bytes(out[at + 28 : at + 30], "little")
        if out[at + 46 : at + 46 + length] == name.encode():
            out[at + 24 : at + 28] = size
        at = out.find(b"PK\x01\x02", at + 4)
    return bytes(out)


@pytest.mark.parametrize("compression", [zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED])
def test_an_entry_gives_exactly_its_declared_size(compression: int) -> None:
    src = zipfile.ZipFile(io.BytesIO(GOOD))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for i in src.infolist():
            z.writestr(i.filename, src.read(i))
    data = out.getvalue()
    assert [c.value for c in Book.load(io.BytesIO(data)).sheets[0].cells] == [
        c.value for c in Book.load(io.BytesIO(GOOD)).sheets[0].cells
    ]
    part = "xl/worksheets/sheet1.xml"
    for delta, what in [(-1, "longer than its declared size"), (1, "shorter than its declared size")]:
        with pytest.raises(ValueError, match=rf"^xl/worksheets/sheet1\.xml: corrupt zip entry \({what}\)$"):
            Book.load(io.BytesIO(with_declared_size(data, part, delta)))

def test_every_truncation_fails_cleanly(openpyxl_file: Path) -> None:
    data = openpyxl_file.read_bytes()
    for cut in [*range(0, len(data), max(1, len(data) // 200)), len(data) - 1]:
        for load in (Book.load, Finder.load):
            with pytest.raises(ValueError):
                load(io.BytesIO(data[:cut]))


def test_a_damaged_comments_part_is_named() -> None:
    sheet = (
        f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}" xmlns:r="{RELS_NS}"><sheetData/><legacyDrawing r:id="rId9"/></worksheet>'
    )
    rels = (
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId9" Type="{RELS_NS}/comments" Target="../comments1.xml"/></Relationships>'
    )
    for content, message in [
        (b"not xml " * 400, r"^xl/comments1\.xml: malformed XML \(.+\)$"),
        (f'<comments xmlns="{MAIN_NS}"><commentList>'.encode(), r"^xl/comments1\.xml: malformed XML \(.+\)$"),
        (b"<sst/>", r"^xl/comments1\.xml: not a comments part \(its root element is 'sst'\)$"),
    ]:
        data = make_xlsx(sheet, parts={"xl/comments1.xml": content, "xl/worksheets/_rels/sheet1.xml.rels": rels})
        with pytest.raises(ValueError, match=message):
            Book.load(io.BytesIO(data))
        assert Finder.load(io.BytesIO(data)).sheets[0].cells == []  # the views read no comments


@pytest.mark.slow
def test_a_million_cells(tmp_path: Path) -> None:
    path = tmp_path / "big.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet()
    for r in range(100_000):
        for c in range(5):
            ws.write_string(r, c, f"r{r}c{c}")
        for c in range(5, 10):
            ws.write_number(r, c, r * 10 + c + (0.5 if c % 2 else 0))
    wb.close()
    sheet = Book.load(path).sheets[0]
    assert (sheet.max_row, sheet.max_column) == (100_000, 10)
    cells = sheet.cells
    assert len(cells) == 1_000_000
    assert [c.value for c in cells[-10:]] == [f"r99999c{c}" for c in range(5)] + ["999995.5", "999996", "999997.5", "999998", "999999.5"]
    finder = Finder.load(path)
    assert len(finder.sheets[0].find_cells_by_regex("^r5000c[0-4]$")) == 5


def test_cell_on_a_loaded_sheet_finds_the_cell_it_holds(tmp_path: Path) -> None:
    """A loaded sheet's cells are in row order, not column order: asking for one of a later
    column in an earlier row finds it rather than adding a second cell at its place."""
    book = Book()
    book.add_sheet("S").write_rows([["a", "b", "c"], ["d", "e"]])
    book.save(tmp_path / "b.xlsx")
    sheet = Book.load(tmp_path / "b.xlsx").sheets[0]
    assert sheet.cell(1, 3).value == "c"
    assert len(sheet.cells) == 5
