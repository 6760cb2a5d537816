"""Book.save and Service.save: every feature read back by two independent readers (openpyxl and
python-calamine), the format's limits refused before anything is written, file-object targets,
and what a failure leaves behind."""

from __future__ import annotations

import io
import os
import stat
import threading
import zipfile
from datetime import datetime
from pathlib import Path
from typing import Any

import openpyxl
from openpyxl.utils.escape import unescape
import pytest
from plexa import Book, Service, Sheet
from python_calamine import CalamineWorkbook, SheetVisibleEnum


def saved(book: Book | Service, tmp_path: Path, **kwargs: Any) -> Path:
    path = tmp_path / "out.xlsx"
    book.save(path, **kwargs)
    return path


def sheet_xml(path: Path, part: str = "xl/worksheets/sheet1.xml") -> str:
    with zipfile.ZipFile(path) as z:
        return z.read(part).decode()


def calamine_rows(path: Path | io.BytesIO, name: str) -> list[list[Any]]:
    wb = CalamineWorkbook.from_path(str(path)) if isinstance(path, Path) else (
        CalamineWorkbook.from_filelike(path))
    return wb.get_sheet_by_name(name).to_python(skip_empty_area=False)


# ---- values ---------------------------------------------------------------------------------

# Texts that XML cannot hold as they are, or that look like the format's own escapes.
AWKWARD_TEXTS = ["nul\x00here", "bell\x07 and \x1f", "a_x0041_b", "_x005F_", "_x00e9_", "tab\tline\nret\r"]


def test_texts_read_back_exactly_whatever_they_hold(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("T")
    for r, text in enumerate(AWKWARD_TEXTS, 1):
        sheet.cell(r, 1).value = text
    assert [sheet.cell(r, 1).value for r in range(1, len(AWKWARD_TEXTS) + 1)] == AWKWARD_TEXTS
    path = saved(book, tmp_path)
    assert [row[0] for row in calamine_rows(path, "T")] == AWKWARD_TEXTS
    # openpyxl leaves the escapes of inline strings as they are written: decoded, they are the texts.
    ws = openpyxl.load_workbook(path)["T"]
    got = [unescape(ws.cell(r, 1).value) for r in range(1, len(AWKWARD_TEXTS) + 1)]
    assert got == AWKWARD_TEXTS


DOUBLES = [
    0.1 + 0.2,
    1e308 * 1.7976931348623157 / 1e308,
    1.7976931348623157e308,
    5e-324,
    2.0**53 + 2,
    1 / 3,
    -123456.78901234567,
    2.2250738585072014e-308,
    1e22,
    1e-7,
]


def test_every_double_reads_back_as_the_same_double(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("N")
    for i, d in enumerate(DOUBLES, start=1):
        sheet.cell(i, 1).set_value_number(d)
    sheet.cell(len(DOUBLES) + 1, 1).set_value_number(-0.0)
    path = saved(book, tmp_path)
    ws = openpyxl.load_workbook(path)["N"]
    rows = calamine_rows(path, "N")
    for i, d in enumerate(DOUBLES, start=1):
        assert ws.cell(i, 1).value == d
        assert float(rows[i - 1][0]) == d
    # The library writes a negative zero as 0 (nor has the spreadsheet program one).
    assert ws.cell(len(DOUBLES) + 1, 1).value == 0
    assert rows[len(DOUBLES)][0] == 0


@pytest.mark.parametrize(
    ("text", "expected", "openpyxl_type"),
    [
        ("hello", "hello", "s"),
        ("ünïcødé 日本 😀", "ünïcødé 日本 😀", "s"),
        ("  spaced  ", "  spaced  ", "s"),
        ("line\nbreak\ttab", "line\nbreak\ttab", "s"),
        ("<&>\"'", "<&>\"'", "s"),
        ("42", 42, "n"),
        ("-2147483648", -2147483648, "n"),
        ("1.5", 1.5, "n"),
        ("true", True, "b"),
        ("FALSE", False, "b"),
        # The format has no numbers for these: they are written as their text form.
        ("nan", "NaN", "s"),
        ("inf", "inf", "s"),
        ("-infinity", "-inf", "s"),
    ],
)
def test_value_kinds(tmp_path: Path, text: str, expected: Any, openpyxl_type: str) -> None:
    book = Book()
    book.add_sheet("V").cell(2, 3, text)
    path = saved(book, tmp_path)
    cell = openpyxl.load_workbook(path)["V"]["C2"]
    assert (cell.value, cell.data_type) == (expected, openpyxl_type)
    assert type(cell.value) is type(expected)
    # calamine reads every number as a float.
    got = calamine_rows(path, "V")[1][2]
    assert got == expected and isinstance(got, float if openpyxl_type == "n" else type(expected))


def test_dates_are_serials_with_a_date_time_format(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("D")
    stamps = [
        datetime(2024, 3, 1, 8, 5, 9),
        datetime(1900, 1, 1),
        datetime(1900, 2, 28, 23, 59, 59),
        datetime(1900, 3, 1),
        datetime(9999, 12, 31, 23, 59, 59),
        datetime(2021, 6, 15, 12, 30, 45, 250000),
    ]
    for i, stamp in enumerate(stamps, start=1):
        sheet.cell(i, 1).set_value_datetime(stamp)
    # Before 1900 the format has no date serial: the text form is written.
    sheet.cell(10, 1).set_value_datetime(datetime(1899, 12, 31, 1, 2, 3))
    path = saved(book, tmp_path)
    ws = openpyxl.load_workbook(path)["D"]
    rows = calamine_rows(path, "D")
    for i, stamp in enumerate(stamps, start=1):
        assert ws.cell(i, 1).value == stamp
        assert ws.cell(i, 1).number_format == "yyyy-mm-dd hh:mm:ss"
        # calamine gives a date where the time is midnight.
        assert rows[i - 1][0] == (stamp if stamp.time() != datetime.min.time() else stamp.date())
    assert ws.cell(10, 1).value == "1899-12-31 01:02:03"
    assert rows[9][0] == "1899-12-31 01:02:03"


def test_empty_cells_are_written_with_or_without_a_style(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("E")
    sheet.cell(1, 1, "x")
    sheet.cell(3, 3)
    sheet.cell(5, 5).style = "fill"
    path = saved(book, tmp_path, styles={"fill": {"bg_color": "#FFFF00"}})
    ws = openpyxl.load_workbook(path)["E"]
    assert ws.max_row == 5 and ws.max_column == 5
    assert ws["E5"].value is None and ws["E5"].fill.fgColor.rgb == "FFFFFF00"
    assert '<c r="C3"/>' in sheet_xml(path)
    assert [(c.row, c.column, c.value) for c in Book.load(path).sheets[0].cells] == [
        (1, 1, "x"), (3, 3, ""), (5, 5, "")]


def test_formulas_keep_their_values_as_cached_results(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("F")
    cases = [("3", "=1+2", 3), ("0.30000000000000004", "=0.1+0.2", 0.1 + 0.2), ("text", '="te"&"xt"', "text"),
             ("TRUE", "=1=1", True)]
    for i, (value, formula, _) in enumerate(cases, start=1):
        cell = sheet.cell(i, 1, value)
        cell.formula = formula
    path = saved(book, tmp_path)
    formulas = openpyxl.load_workbook(path)["F"]
    cached = openpyxl.load_workbook(path, data_only=True)["F"]
    rows = calamine_rows(path, "F")
    for i, (_, formula, result) in enumerate(cases, start=1):
        assert formulas.cell(i, 1).value == formula
        assert cached.cell(i, 1).value == result
        assert rows[i - 1][0] == result


def test_a_sheet_of_many_pieces_at_every_level(tmp_path: Path) -> None:
    # Enough cells for many pieces, deflated apart and joined; rows without cells carry records
    # between and after them.
    book = Book()
    sheet = book.add_sheet("P")
    rows = 20_000
    for r in range(1, rows + 1):
        if r % 1000:
            sheet.cell(r, 1).set_value_text(f"text {r % 97}")
            sheet.cell(r, 2).set_value_number(r / 7)
        else:
            sheet.set_height_row(r, 30)
    sheet.set_height_row(rows + 5, 12)
    sizes = []
    for level in range(10):
        path = saved(book, tmp_path, compresslevel=level)
        with zipfile.ZipFile(path) as z:
            assert z.testzip() is None  # every part's checksum
            kind = z.getinfo("xl/worksheets/sheet1.xml").compress_type
            assert kind == (zipfile.ZIP_STORED if level == 0 else zipfile.ZIP_DEFLATED)
        assert book.to_dict() == Book.load(path).to_dict()  # a whole number loads as an integer
        sizes.append(path.stat().st_size)
    assert sizes[0] > 4 * sizes[1] and sizes[1] > sizes[9]
    got = calamine_rows(path, "P")
    assert got[998] == ["text 29", 999 / 7] and got[999] == ["", ""] and len(got) == rows - 1


@pytest.mark.parametrize(
    ("level", "error", "message"),
    [
        (-1, ValueError, "compresslevel must be 0 to 9, not -1"),
        (10, ValueError, "compresslevel must be 0 to 9, not 10"),
        ("6", TypeError, "argument 'compresslevel'"),
    ],
)
def test_bad_compresslevels(tmp_path: Path, level: Any, error: type[Exception], message: str) -> None:
    book = Book()
    book.add_sheet("T")
    with pytest.raises(error) as info:
        book.save(tmp_path / "x.xlsx", compresslevel=level)
    assert str(info.value).startswith(message)
    assert os.listdir(tmp_path) == []


# ---- sheets ---------------------------------------------------------------------------------


def test_sheets_in_order_with_states_and_the_first_visible_active(tmp_path: Path) -> None:
    book = Book()
    for name, state in [("Hidden", "hidden"), ("Very", "veryHidden"), ("Shown", "visible"),
                        ("Also", "visible")]:
        book.add_sheet(name, state).cell(1, 1, name)
    path = saved(book, tmp_path)
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Hidden", "Very", "Shown", "Also"]
    assert [ws.sheet_state for ws in wb] == ["hidden", "veryHidden", "visible", "visible"]
    assert wb.active.title == "Shown"
    meta = CalamineWorkbook.from_path(str(path)).sheets_metadata
    assert [(m.name, m.visible) for m in meta] == [
        ("Hidden", SheetVisibleEnum.Hidden),
        ("Very", SheetVisibleEnum.VeryHidden),
        ("Shown", SheetVisibleEnum.Visible),
        ("Also", SheetVisibleEnum.Visible),
    ]


def test_service_saves_its_sheets(tmp_path: Path) -> None:
    service = Service(None)
    service._add_sheet("Report").cell(1, 1, "7")
    path = saved(service, tmp_path)
    assert calamine_rows(path, "Report") == [[7]]


def test_merges_comments_and_sizes(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("M")
    sheet.cell(2, 2, "top-left")
    sheet.add_merge_cells(2, 3, 2, 4)  # B2:D3
    sheet.add_merge_cells(9, 6, 3, 1)  # reversed: A6:C9
    sheet.add_comment(1, 1, "note", "Ann")
    sheet.add_comment(4, 5, "second\nline", "Bob")
    sheet.set_height_row(2, 33.5)
    sheet.set_hidden_row(5, True)
    sheet.set_width_column(2, 30)
    sheet.set_width_column(3, 12.5)
    sheet.set_hidden_column(4, True)
    path = saved(book, tmp_path)
    ws = openpyxl.load_workbook(path)["M"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A6:C9", "B2:D3"]
    assert ws["B2"].value == "top-left"
    assert (ws["A1"].comment.text, ws["A1"].comment.author) == ("note", "Ann")
    assert (ws["E4"].comment.text, ws["E4"].comment.author) == ("second\nline", "Bob")
    assert ws.row_dimensions[2].height == 33.5
    assert ws.row_dimensions[5].hidden
    assert ws.sheet_format.defaultRowHeight == 20.0
    assert ws.column_dimensions["B"].width == 30
    assert ws.column_dimensions["C"].width == 12.5
    assert ws.column_dimensions["D"].hidden
    # The sheet's defaults are the sheet's, with no record added for other rows and columns.
    assert (ws.sheet_format.defaultColWidth, ws.sheet_format.defaultRowHeight) == (22.5, 20)
    xml = sheet_xml(path)
    assert xml.count("<col ") == 3 and xml.count(" ht=") == 2
    ranges = CalamineWorkbook.from_path(str(path)).get_sheet_by_name("M").merged_cell_ranges
    assert sorted(ranges) == [((1, 1), (2, 3)), ((5, 0), (8, 2))]


def test_a_merge_of_whole_columns(tmp_path: Path) -> None:
    # Read by calamine only: openpyxl makes an object for every cell of a merged range.
    book = Book()
    sheet = book.add_sheet("W")
    sheet.cell(1, 8, "wide")
    sheet.add_merge_cells(1, 1048576, 8, 16384)
    path = saved(book, tmp_path)
    sheet_data = CalamineWorkbook.from_path(str(path)).get_sheet_by_name("W")
    assert sheet_data.merged_cell_ranges == [((0, 7), (1048575, 16383))]


def test_styles(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("S")
    sheet.cell(1, 1, "head").style = "hdr"
    sheet.cell(2, 1, "1234.5").style = "money"
    sheet.cell(3, 1).set_value_datetime(datetime(2024, 1, 2))
    sheet.cell(3, 1).style = "day"
    sheet.cell(4, 1, "plain").style = "not in the mapping"
    styles = {
        "hdr": {"bold": True, "italic": True, "underline": 1, "font_name": "Arial", "font_size": 14,
                "font_color": "red", "bg_color": "#D9E1F2", "align": "center", "valign": "vcenter",
                "text_wrap": True, "border": 1, "border_color": "#000080", "rotation": 45, "locked": False, "hidden": True},
        "money": {"num_format": "#,##0.00"},
        "day": {"num_format": "dd/mm/yyyy", "bold": True, "indent": 2},
    }
    path = saved(book, tmp_path, styles=styles)
    ws = openpyxl.load_workbook(path)["S"]
    a1 = ws["A1"]
    assert (a1.font.b, a1.font.i, a1.font.u, a1.font.name, a1.font.sz) == (True, True, "single", "Arial", 14)
    assert a1.font.color.rgb == "FFFF0000"
    assert (a1.fill.fill_type, a1.fill.fgColor.rgb) == ("solid", "FFD9E1F2")
    assert (a1.alignment.horizontal, a1.alignment.vertical, a1.alignment.wrap_text) == ("center", "center", True)
    assert a1.alignment.textRotation == 45
    assert ws["A3"].alignment.indent == 2
    assert a1.border.left.style == "thin" and a1.border.left.color.rgb == "FF000080"
    assert (a1.protection.locked, a1.protection.hidden) == (False, True)
    assert (ws["A2"].value, ws["A2"].number_format) == (1234.5, "#,##0.00")
    assert (ws["A3"].value, ws["A3"].number_format, ws["A3"].font.b) == (datetime(2024, 1, 2), "dd/mm/yyyy", True)
    assert (ws["A4"].font.b, ws["A4"].number_format) == (False, "General")
    assert calamine_rows(path, "S")[1][0] == 1234.5


@pytest.mark.parametrize(
    ("styles", "error", "message"),
    [
        ({"h": {"blod": True}}, ValueError, "style 'h': unknown format property 'blod'"),
        ({"h": {"bold": "yes"}}, ValueError, "style 'h', property 'bold': expected True or False, got 'yes'"),
        ({"h": {"bold": 2}}, ValueError, "style 'h', property 'bold': expected True or False, got 2"),
        ({"h": {"bold": 1}}, ValueError, "style 'h', property 'bold': expected True or False, got 1"),
        ({"h": {"font_size": 0}}, ValueError, "style 'h', property 'font_size': expected a number from 1 to 409, got 0"),
        ({"h": {"font_color": "#12345"}}, ValueError, "style 'h', property 'font_color': expected a color: '#RRGGBB', a name such as 'red', 'theme:N' with an optional ':tint', or 'auto', got '#12345'"),
        ({"h": {"bg_color": None}}, ValueError, "style 'h', property 'bg_color': expected a color: '#RRGGBB', a name such as 'red', 'theme:N' with an optional ':tint', or 'auto', got None"),
        ({"h": {"align": "middle"}}, ValueError, "style 'h', property 'align': expected one of left, center, right, fill, justify, center_across, distributed, top, vcenter, bottom, vjustify, vdistributed, got 'middle'"),
        ({"h": {"valign": "left"}}, ValueError, "style 'h', property 'valign': expected one of top, vcenter, bottom, vjustify, vdistributed, got 'left'"),
        ({"h": {"border": 14}}, ValueError, "style 'h', property 'border': expected a border style 0..13, got 14"),
        ({"h": {"rotation": 91}}, ValueError, "style 'h', property 'rotation': expected an angle from -90 to 90, or 270, got 91"),
        ({"h": {"underline": 3}}, ValueError, "style 'h', property 'underline': expected 0, 1, 2, 33 or 34, got 3"),
        ({"h": {"indent": 2**70}}, ValueError, "style 'h', property 'indent': expected an int from 0 to 250, got 1180591620717411303424"),
        ({"h": {"num_format": ""}}, ValueError, "style 'h', property 'num_format': expected a format str such as '0.00', or a built-in format's index 0..255, got ''"),
        ({"h": {1: True}}, ValueError, "style 'h': unknown format property 1"),
        ({1: {"bold": True}}, TypeError, "argument 'styles': style ids are str, not 'int'"),
        ({"h": ["bold"]}, TypeError, "style 'h': expected a dict of format properties, not 'list'"),
        ([("h", {})], TypeError, "argument 'styles': expected a mapping of style ids to dicts of format properties, not 'list'"),
    ],
)
def test_style_errors(tmp_path: Path, styles: Any, error: type[Exception], message: str) -> None:
    book = Book()
    book.add_sheet("S").cell(1, 1, "x")
    with pytest.raises(error) as info:
        book.save(tmp_path / "out.xlsx", styles=styles)
    assert str(info.value) == message
    assert os.listdir(tmp_path) == []


# ---- limits: refused before anything is written ---------------------------------------------


def _cell(row: int, col: int, value: str = "x") -> Any:
    return lambda book: book.add_sheet("L").cell(row, col, value)


def _formula(length: int) -> Any:
    def build(book: Book) -> None:
        book.add_sheet("L").cell(1, 1, "1").formula = "=" + "1" * (length - 1)

    return build


def _merges(*ranges: tuple[int, int, int, int]) -> Any:
    def build(book: Book) -> None:
        sheet = book.add_sheet("L")
        for r in ranges:
            sheet.add_merge_cells(*r)

    return build


def _named(*names: str) -> Any:
    def build(book: Book) -> None:
        for name in names:
            book.add_sheet(name)

    return build


def _sheet_call(method: str, *args: Any) -> Any:
    return lambda book: getattr(book.add_sheet("L"), method)(*args)


NAME_RULE = ("cannot be saved: an .xlsx sheet name has 1 to 31 characters, none of []:*?/\\, "
             "and does not begin or end with an apostrophe")
PLACE_RULE = "an .xlsx file holds rows 1..1048576 and columns 1..16384"


@pytest.mark.parametrize(
    ("build", "message"),
    [
        (_cell(0, 1), f"sheet 'L' cell (row 0, column 1): {PLACE_RULE}"),
        (_cell(1, 0), f"sheet 'L' cell (row 1, column 0): {PLACE_RULE}"),
        (_cell(1048577, 1), f"sheet 'L' cell (row 1048577, column 1): {PLACE_RULE}"),
        (_cell(5, 16385), f"sheet 'L' cell (row 5, column 16385): {PLACE_RULE}"),
        (_cell(3, 2, "é" * 32768), "sheet 'L' cell B3: text of 32768 characters is longer than 32767, the most an .xlsx file holds"),
        (_formula(8193), "sheet 'L' cell A1: formula of 8193 characters is longer than 8192, the most an .xlsx file holds"),
        (_merges((1, 2, 1, 2), (2, 3, 2, 3)), "sheet 'L' merged ranges A1:B2 and B2:C3 overlap, which an .xlsx file does not allow"),
        (_merges((5, 5, 1, 3), (1, 9, 2, 2)), "sheet 'L' merged ranges A5:C5 and B1:B9 overlap, which an .xlsx file does not allow"),
        (_merges((1, 1, 1, 16385)), f"sheet 'L' merged range corner (row 1, column 16385): {PLACE_RULE}"),
        (_sheet_call("add_comment", 0, 1, "t", "a"), f"sheet 'L' comment at (row 0, column 1): {PLACE_RULE}"),
        (_sheet_call("add_comment", 2, 2, "t" * 32768, "a"), "sheet 'L' comment at B2: text of 32768 characters is longer than 32767, the most an .xlsx file holds"),
        (_sheet_call("set_height_row", 1048577, 3.0), "sheet 'L' row 1048577: an .xlsx file holds rows 1..1048576"),
        (_sheet_call("set_width_column", 0, 3.0), "sheet 'L' column 0: an .xlsx file holds columns 1..16384"),
        (_sheet_call("set_height_row", 2, -1.0), "sheet 'L' row 2 height -1 is not one an .xlsx file holds (0 to 409)"),
        (_sheet_call("set_height_row", 2, 409.5), "sheet 'L' row 2 height 409.5 is not one an .xlsx file holds (0 to 409)"),
        (_sheet_call("set_width_column", 3, float("nan")), "sheet 'L' column 3 width NaN is not one an .xlsx file holds (0 to 255)"),
        (_sheet_call("set_width_column", 3, float("inf")), "sheet 'L' column 3 width inf is not one an .xlsx file holds (0 to 255)"),
        (_named("a\0b"), f"sheet name 'a\\0b' {NAME_RULE}"),
        (_named("a" * 32), f"sheet name '{'a' * 32}' {NAME_RULE}"),
        (_named(""), f"sheet name '' {NAME_RULE}"),
        (_named("a/b"), f"sheet name 'a/b' {NAME_RULE}"),
        (_named("'quoted"), f"sheet name ''quoted' {NAME_RULE}"),
        (_named("Data", "dATA"), "sheet names 'Data' and 'dATA' differ only in case, which an .xlsx file does not allow"),
        (_named("straße", "STRASSE"), "sheet names 'straße' and 'STRASSE' differ only in case, which an .xlsx file does not allow"),
        (lambda book: book.add_sheet("L", "gone"), "sheet 'L' has the state 'gone'; an .xlsx file holds 'visible', 'hidden' or 'veryHidden'"),
        (lambda book: book.add_sheet("L", "hidden"), "a book without a visible sheet cannot be saved: an .xlsx file shows at least one"),
        (lambda book: None, "a book without sheets cannot be saved: an .xlsx file holds at least one"),
    ],
)
def test_limits_are_refused_before_anything_is_written(tmp_path: Path, build: Any, message: str) -> None:
    book = Book()
    build(book)
    target = tmp_path / "report.xlsx"
    target.write_bytes(b"the old report")
    with pytest.raises(ValueError) as info:
        book.save(target)
    assert str(info.value) == message
    assert target.read_bytes() == b"the old report"
    assert os.listdir(tmp_path) == ["report.xlsx"]
    stream = io.BytesIO()
    with pytest.raises(ValueError):
        book.save(stream)
    assert stream.getvalue() == b""


def test_the_longest_texts_and_formulas_that_fit(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("L" * 31)
    sheet.cell(1048576, 16384, "é" * 32767)
    sheet.cell(1, 1, "1").formula = "=" + "1" * 8191
    path = saved(book, tmp_path)
    ws = openpyxl.load_workbook(path, read_only=True)["L" * 31]
    assert ws.max_row == 1048576 and ws.max_column == 16384


# ---- targets --------------------------------------------------------------------------------


def test_targets_str_bytes_pathlike_and_file_objects(tmp_path: Path) -> None:
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    book.save(str(tmp_path / "a.xlsx"))
    book.save(os.fsencode(tmp_path / "b.xlsx"))
    book.save(tmp_path / "c.xlsx")
    stream = io.BytesIO()
    assert book.save(stream) is None
    stream.seek(0)
    assert calamine_rows(stream, "T") == [["v"]]
    assert openpyxl.load_workbook(io.BytesIO(stream.getvalue()))["T"]["A1"].value == "v"
    for name in "abc":
        assert calamine_rows(tmp_path / f"{name}.xlsx", "T") == [["v"]]
    assert sorted(os.listdir(tmp_path)) == ["a.xlsx", "b.xlsx", "c.xlsx"]


class ShortWriter:
    """A raw-style writer that takes at most 1000 bytes a call."""

    def __init__(self) -> None:
        self.data = bytearray()

    def write(self, b: bytes) -> int:
        self.data += b[:1000]
        return min(len(b), 1000)


def test_short_writes_are_continued(tmp_path: Path) -> None:
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    short = ShortWriter()
    book.save(short)
    assert calamine_rows(io.BytesIO(bytes(short.data)), "T") == [["v"]]


class Failing:
    def __init__(self) -> None:
        self.calls = 0

    def write(self, b: bytes) -> int:
        self.calls += 1
        raise RuntimeError("disk on fire")


def test_a_failing_file_object_leaves_nothing(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    target = Failing()
    with pytest.raises(RuntimeError, match="disk on fire"):
        book.save(target)
    assert target.calls == 1
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    ("file", "message"),
    [
        (42, "argument 'file': expected a path (str or os.PathLike) or a binary file object with write(), not 'int'"),
        (None, "argument 'file': expected a path (str or os.PathLike) or a binary file object with write(), not 'NoneType'"),
    ],
)
def test_bad_targets(file: Any, message: str) -> None:
    book = Book()
    book.add_sheet("T")
    with pytest.raises(TypeError) as info:
        book.save(file)
    assert str(info.value) == message


def test_a_save_to_a_file_object_without_its_temporary_file_is_an_oserror(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    missing = tmp_path / "gone"
    monkeypatch.setenv("TMPDIR", str(missing))
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    target = io.BytesIO()
    with pytest.raises(FileNotFoundError) as info:
        book.save(target)
    assert info.value.filename == str(missing)
    assert target.getvalue() == b""


def test_io_errors_are_oserrors_with_the_path(tmp_path: Path) -> None:
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    missing = tmp_path / "no" / "such" / "dir.xlsx"
    with pytest.raises(FileNotFoundError) as info:
        book.save(missing)
    assert info.value.filename == str(missing)
    (tmp_path / "dir.xlsx").mkdir()
    with pytest.raises(IsADirectoryError) as dir_info:
        book.save(tmp_path / "dir.xlsx")
    assert dir_info.value.filename == str(tmp_path / "dir.xlsx")
    assert os.listdir(tmp_path) == ["dir.xlsx"]
    with pytest.raises(ValueError, match="embedded null byte"):
        book.save(str(tmp_path / "a\0b.xlsx"))


def test_targets_that_are_not_regular_files_are_refused(tmp_path: Path) -> None:
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as info:
        book.save(fifo)
    assert info.value.filename == str(fifo) and "not a regular file" in str(info.value)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe.xlsx"]


def test_a_symlink_is_followed_not_replaced(tmp_path: Path) -> None:
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "r.xlsx"
    target.write_bytes(b"old")
    link = tmp_path / "link.xlsx"
    link.symlink_to(target)
    book = Book()
    book.add_sheet("T").cell(1, 1, "new")
    book.save(link)
    assert link.is_symlink() and calamine_rows(target, "T") == [["new"]]
    assert sorted(os.listdir(tmp_path)) == ["link.xlsx", "real"]
    assert os.listdir(tmp_path / "real") == ["r.xlsx"]


def test_the_longest_legal_file_name(tmp_path: Path) -> None:
    path = tmp_path / ("n" * 250 + ".xlsx")
    book = Book()
    book.add_sheet("T").cell(1, 1, "v")
    book.save(path)
    assert calamine_rows(path, "T") == [["v"]]
    assert os.listdir(tmp_path) == [path.name]


def test_save_replaces_an_existing_file_whole(tmp_path: Path) -> None:
    target = tmp_path / "r.xlsx"
    target.write_bytes(b"old")
    book = Book()
    book.add_sheet("T").cell(1, 1, "new")
    book.save(target)
    assert calamine_rows(target, "T") == [["new"]]
    assert oct(target.stat().st_mode & 0o777) == oct(0o666 & ~_umask())
    assert os.listdir(tmp_path) == ["r.xlsx"]


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_save_beside_threads_that_change_the_book(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("T")
    for r in range(1, 2001):
        sheet.cell(r, 1, str(r))
    stop = threading.Event()

    def change() -> None:
        i = 0
        while not stop.is_set():
            i += 1
            sheet.cell(i % 2000 + 1, 2, f"v{i}")
            sheet.set_height_row(i % 50 + 1, 15 + i % 7)
            book.get_sheet_index(0)

    threads = [threading.Thread(target=change) for _ in range(2)]
    for t in threads:
        t.start()
    try:
        for k in range(4):
            book.save(tmp_path / f"{k}.xlsx")
    finally:
        stop.set()
        for t in threads:
            t.join()
    for k in range(4):
        rows = calamine_rows(tmp_path / f"{k}.xlsx", "T")
        assert [row[0] for row in rows] == list(range(1, 2001))


def test_saves_to_file_objects_from_many_threads_at_once() -> None:
    # Each save to a file object goes through a temporary file of its own.
    book = Book()
    sheet = book.add_sheet("T")
    for r in range(1, 3001):
        sheet.cell(r, 1, f"t{r}")
    streams = [io.BytesIO() for _ in range(8)]
    errors: list[BaseException] = []

    def save(stream: io.BytesIO) -> None:
        try:
            for _ in range(3):
                stream.seek(0)
                stream.truncate()
                book.save(stream)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=save, args=(s,)) for s in streams]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for stream in streams:
        stream.seek(0)
        assert [row[0] for row in calamine_rows(stream, "T")] == [f"t{r}" for r in range(1, 3001)]


@pytest.mark.slow
def test_a_million_cells(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("Big")
    for r in range(1, 100_001):
        for c in range(1, 6):
            sheet.cell(r, c, f"t{r}-{c}")
        for c in range(6, 11):
            sheet.cell(r, c, str(r * 10 + c + 0.5))
    path = saved(book, tmp_path)
    rows = calamine_rows(path, "Big")
    assert len(rows) == 100_000 and all(len(row) == 10 for row in rows)
    assert rows[0][:6] == ["t1-1", "t1-2", "t1-3", "t1-4", "t1-5", 16.5]
    assert rows[-1][4:] == ["t100000-5", 1000006.5, 1000007.5, 1000008.5, 1000009.5, 1000010.5]
