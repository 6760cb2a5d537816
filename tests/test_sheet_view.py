"""How a sheet is shown, printed and sized: frozen panes, filters, row and column styles, outline
levels, links, tab colours, print setup and autofit. Each is read back by openpyxl (and
python-calamine where it reads it), loaded from files openpyxl and XlsxWriter wrote, kept by
copies and pickling, and kept out of the JSON export."""

from __future__ import annotations

import copy
import pickle
from pathlib import Path

import openpyxl
import pytest
import xlsxwriter
from plexa import Book, Sheet


def report(book: Book) -> Sheet:
    """A sheet that uses every feature."""
    book.styles = {"money": {"num_format": "#,##0.00"}, "head": {"bold": True}}
    s = book.add_sheet("Report 1")
    for c, name in enumerate(["Name", "Amount", "Link"], 1):
        s.cell(1, c).set_value_text(name)
    for r in range(2, 6):
        s.cell(r, 1).set_value_text(f"item {r}")
        s.cell(r, 2).set_value_number(r * 1000.5)
    s.cell(2, 3).set_value_text("site")
    s.cell(2, 3).set_hyperlink("https://example.com/a?b=1&c=2", tooltip="Open it")
    s.cell(3, 3).set_value_text("mail")
    s.cell(3, 3).hyperlink = "mailto:someone@example.com"
    s.cell(4, 3).set_hyperlink("#'Report 1'!A1")
    s.freeze_panes(2, 1)
    s.autofilter(1, 1, 5, 3)
    s.set_column_style(2, 2, "money")
    s.set_row_style(1, "head")
    s.set_level_row(3, 1)
    s.set_level_row(4, 2)
    s.set_collapsed_row(5, True)
    s.set_level_column(3, 1)
    s.set_tab_color("#FF8800")
    s.print_setup(landscape=True, paper=9, fit_to_width=1, repeat_rows=(1, 1),
                  margins=(0.5, 0.6, 1.0, 1.1))
    s.autofit(1, 1)
    return s


def view_of(s: Sheet) -> dict[str, object]:
    return {
        "freeze": s.freeze_panes(), "filter": s.autofilter(), "tab": s.tab_color,
        "print": s.get_print_setup(),
        "styles": ([s.get_style_by_column(c) for c in (1, 2, 3)], s.get_style_by_row(1)),
        "levels": ([s.get_level_by_row(r) for r in range(1, 6)], s.get_collapsed_by_row(5),
                   s.get_level_by_column(3)),
        "links": [(c.letter, c.hyperlink, c.hyperlink_tooltip) for c in s.cells if c.hyperlink],
    }


def test_getters_show_what_was_set(book: Book) -> None:
    s = report(book)
    assert view_of(s) == {
        "freeze": (2, 1), "filter": (1, 1, 5, 3), "tab": "#FF8800",
        "print": {"landscape": True, "paper": 9, "fit_to_width": 1, "repeat_rows": (1, 1),
                  "margins": (0.5, 0.6, 1.0, 1.1)},
        "styles": ([None, "money", None], "head"),
        "levels": ([0, 0, 1, 2, 0], True, 1),
        "links": [("C2", "https://example.com/a?b=1&c=2", "Open it"),
                  ("C3", "mailto:someone@example.com", None), ("C4", "#'Report 1'!A1", None)],
    }
    assert s.get_width_by_column(1) == round((35 + 5) / 7, 2)  # "item 5": 35 pixels, margins 5
    s.freeze_panes(1, 1)
    assert s.freeze_panes() is None


def test_json_export_is_unchanged_by_view_data() -> None:
    plain, viewed = Book(), Book()
    for b in (plain, viewed):
        s = b.add_sheet("S")
        s.cell(1, 1, "x")
        s.set_height_row(2, 30)
    s = viewed.sheets[0]
    s.freeze_panes(2, 2)
    s.autofilter(1, 1, 1, 1)
    s.set_column_style(1, 5, "a")
    s.set_row_style(7, "b")
    s.set_level_row(9, 3)
    s.set_collapsed_column(4, True)
    s.set_tab_color("#000000")
    s.print_setup(landscape=True)
    s.cell(1, 1).set_hyperlink("http://x.org")
    assert viewed.to_json() == plain.to_json()
    assert viewed.to_dict() == plain.to_dict()


def test_openpyxl_and_calamine_read_every_feature(book: Book, tmp_path: Path) -> None:
    report(book)
    path = tmp_path / "report.xlsx"
    book.save(path)
    wb = openpyxl.load_workbook(path)
    ws = wb["Report 1"]
    assert ws.freeze_panes == "A2"
    assert ws.auto_filter.ref == "A1:C5"
    assert ws.sheet_properties.tabColor.rgb == "FFFF8800"
    assert ws.page_setup.orientation == "landscape"
    assert str(ws.page_setup.paperSize) == "9"
    assert str(ws.page_setup.fitToWidth) == "1" and ws.sheet_properties.pageSetUpPr.fitToPage
    assert ws.print_title_rows == "$1:$1"
    assert (ws.page_margins.left, ws.page_margins.right, ws.page_margins.top,
            ws.page_margins.bottom) == (0.5, 0.6, 1.0, 1.1)
    assert ws["C2"].hyperlink.target == "https://example.com/a?b=1&c=2"
    assert ws["C2"].hyperlink.tooltip == "Open it"
    assert ws["C3"].hyperlink.target == "mailto:someone@example.com"
    assert ws["C4"].hyperlink.location == "'Report 1'!A1"
    # Column and row formats, and the cells without their own taking them.
    assert ws.column_dimensions["B"].number_format == "#,##0.00"
    assert ws["B3"].number_format == "#,##0.00"
    assert ws.row_dimensions[1].s and ws["A1"].font.b
    assert [ws.row_dimensions[r].outline_level for r in (3, 4)] == [1, 2]
    assert ws.row_dimensions[5].collapsed
    assert ws.column_dimensions["C"].outline_level == 1
    assert ws.column_dimensions["A"].width == pytest.approx(book.sheets[0].get_width_by_column(1))
    calamine = pytest.importorskip("python_calamine")
    rows = calamine.CalamineWorkbook.from_path(str(path)).get_sheet_by_name("Report 1").to_python()
    assert rows[1][:2] == ["item 2", 2001.0]


def test_load_reads_back_plexa_own_file(book: Book, tmp_path: Path) -> None:
    s = report(book)
    book.save(tmp_path / "r.xlsx")
    again = Book.load(tmp_path / "r.xlsx").sheets[0]
    want = view_of(s)
    got = view_of(again)
    # Styles come back as the file's format numbers, resolved through the loaded book's styles.
    loaded = Book.load(tmp_path / "r.xlsx")
    col_style, row_style = view_of(loaded.sheets[0])["styles"]  # type: ignore[misc]
    assert loaded.styles[col_style[1]]["num_format"] == "#,##0.00"
    assert loaded.styles[row_style]["bold"] is True
    want.pop("styles"), got.pop("styles")
    assert got == want
    assert again.get_width_by_column(1) == s.get_width_by_column(1)


def test_load_reads_openpyxl_file(tmp_path: Path) -> None:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "head"
    ws["B2"] = "link"
    ws["B2"].hyperlink = "https://example.org/x"
    ws.freeze_panes = "B3"
    ws.auto_filter.ref = "A1:D9"
    ws.sheet_properties.tabColor = "1072BA"
    ws.page_setup.orientation = "landscape"
    ws.page_setup.paperSize = 9
    ws.print_title_rows = "1:2"
    ws.row_dimensions[4].outline_level = 2
    ws.column_dimensions["C"].outline_level = 1
    wb.save(tmp_path / "o.xlsx")
    s = Book.load(tmp_path / "o.xlsx").sheets[0]
    assert s.freeze_panes() == (3, 2)
    assert s.autofilter() == (1, 1, 9, 4)
    assert s.tab_color == "#1072BA"
    setup = s.get_print_setup()
    assert setup is not None
    assert (setup["landscape"], setup["paper"], setup["repeat_rows"]) == (True, 9, (1, 2))
    assert s.cell(2, 2).hyperlink == "https://example.org/x"
    assert (s.get_level_by_row(4), s.get_level_by_column(3)) == (2, 1)


def test_load_reads_xlsxwriter_file(tmp_path: Path) -> None:
    wb = xlsxwriter.Workbook(str(tmp_path / "x.xlsx"))
    ws = wb.add_worksheet("Data")
    money = wb.add_format({"num_format": "0.00"})
    ws.write_row(0, 0, ["a", "b", "c"])
    ws.write_url(1, 0, "ftp://example.net/f", string="f", tip="a file")
    ws.write_url(2, 0, "internal:Data!C3")
    ws.freeze_panes(1, 0)
    ws.autofilter(0, 0, 9, 2)
    ws.set_column(1, 1, 12, money)
    ws.set_row(5, None, None, {"level": 1, "hidden": False})
    ws.set_tab_color("#00FF00")
    ws.set_landscape()
    ws.fit_to_pages(1, 0)
    ws.repeat_rows(0)
    ws.set_margins(left=0.25)
    wb.close()
    loaded = Book.load(tmp_path / "x.xlsx")
    s = loaded.sheets[0]
    assert s.freeze_panes() == (2, 1)
    assert s.autofilter() == (1, 1, 10, 3)
    assert s.tab_color == "#00FF00"
    assert (s.cell(2, 1).hyperlink, s.cell(2, 1).hyperlink_tooltip) == ("ftp://example.net/f",
                                                                          "a file")
    assert s.cell(3, 1).hyperlink == "#Data!C3"
    style = s.get_style_by_column(2)
    assert style is not None and loaded.styles[style]["num_format"] == "0.00"
    assert s.get_level_by_row(6) == 1
    setup = s.get_print_setup()
    assert setup is not None
    assert (setup["landscape"], setup["fit_to_width"], setup["repeat_rows"]) == (True, 1, (1, 1))
    assert setup["margins"][0] == 0.25


def test_copies_and_pickling_keep_the_view(book: Book) -> None:
    s = report(book)
    want = view_of(s)
    assert view_of(pickle.loads(pickle.dumps(book)).sheets[0]) == want
    assert view_of(copy.deepcopy(book).sheets[0]) == want
    assert view_of(copy.copy(book).sheets[0]) == want
    # A copied sheet keeps everything; its view is its own from then on.
    copied = book.copy_sheet(s)
    assert view_of(copied) == want
    copied.freeze_panes(3, 3)
    assert s.freeze_panes() == (2, 1)


Bad = list[tuple[str, dict[str, object], str, str]]
BAD: Bad = [
    ("freeze_panes", {"row": 0, "col": 1}, "row", "row 0 is outside the sheet's rows 1..1048576"),
    ("freeze_panes", {"row": 2}, "col", "is needed with the others"),
    ("freeze_panes", {"row": 2, "col": 16385}, "col", "column 16385 is outside"),
    ("autofilter", {"first_row": 3, "first_col": 1, "last_row": 2, "last_col": 1}, "last_row",
     "is before first_row"),
    ("autofilter", {"first_row": 1, "first_col": 1, "last_row": 1048577, "last_col": 1},
     "last_row", "outside"),
    ("set_column_style", {"first_col": 3, "last_col": 2, "style": "a"}, "last_col", "before"),
    ("set_row_style", {"row": 0, "style": "a"}, "row", "outside"),
    ("set_level_row", {"row_num": 1, "val": 8}, "val", "outline level 8 is not 0..7"),
    ("set_level_column", {"col_num": 0, "val": 1}, "col_num", "outside"),
    ("set_collapsed_row", {"row_num": 1048577, "val": True}, "row_num", "outside"),
    ("set_tab_color", {"color": "red"}, "color", "'red' is not '#RRGGBB'"),
    ("print_setup", {"paper": 0}, "paper", "paper size 0 is not 1..118"),
    ("print_setup", {"fit_to_width": 0}, "fit_to_width", "0 pages is not 1..32767"),
    ("print_setup", {"repeat_rows": (2, 1)}, "repeat_rows", "the last row is before the first"),
    ("print_setup", {"repeat_rows": (1,)}, "repeat_rows", "expected 2 items"),
    ("print_setup", {"margins": (1, 1, 1, -1)}, "margins", "is not from 0 to under 49"),
    ("autofit", {"first_col": 0}, "first_col", "outside"),
    ("autofit", {"min_width": 10, "max_width": 5}, "max_width", "is not min_width..255"),
]


@pytest.mark.parametrize(("method", "kwargs", "name", "message"), BAD,
                         ids=[f"{b[0]}-{b[2]}" for b in BAD])
def test_bad_arguments_change_nothing(sheet: Sheet, method: str, kwargs: dict[str, object],
                                      name: str, message: str) -> None:
    sheet.cell(1, 1, "x")
    before = (sheet.freeze_panes(), sheet.autofilter(), sheet.get_print_setup(),
              sheet.tab_color, sheet.get_width_by_column(1), sheet.get_level_by_row(1))
    with pytest.raises(ValueError, match=rf"^argument '{name}': .*{message}"):
        getattr(sheet, method)(**kwargs)
    assert before == (sheet.freeze_panes(), sheet.autofilter(), sheet.get_print_setup(),
                      sheet.tab_color, sheet.get_width_by_column(1), sheet.get_level_by_row(1))


@pytest.mark.parametrize(("url", "tooltip", "name", "message"), [
    ("javascript:alert(1)", None, "url", "is not an http, https, ftp or mailto: link"),
    ("file:///etc/passwd", None, "url", "is not an http"),
    ("http://", None, "url", "names nothing"),
    ("#", None, "url", "names no place"),
    ("https://x.org/" + "a" * 2066, None, "url", "2080 characters is longer than the 2079"),
    ("https://x.org", "t" * 256, "tooltip", "256 characters is longer than the 255"),
])
def test_bad_links_are_refused(sheet: Sheet, url: str, tooltip: str | None, name: str,
                               message: str) -> None:
    cell = sheet.cell(1, 1, "x")
    with pytest.raises(ValueError, match=f"^argument '{name}': .*{message}"):
        cell.set_hyperlink(url, tooltip)
    assert cell.hyperlink is None
    with pytest.raises(ValueError, match="^argument 'val': "):
        cell.hyperlink = "javascript:x"
    cell.set_hyperlink("HTTPS://x.org/" + "é" * 2065)  # 2079 characters, the most
    assert cell.hyperlink is not None


def test_autofit_measures_texts_numbers_and_bounds(sheet: Sheet) -> None:
    sheet.cell(1, 1).set_value_text("i" * 10)
    sheet.cell(2, 1).set_value_text("W" * 10)
    sheet.cell(1, 2).set_value_text("short\n" + "longer line here")
    sheet.cell(1, 3).set_value_number(1 / 3)
    sheet.cell(1, 4).set_value_text("x" * 400)
    sheet.cell(1, 5).set_value_text("日本語")
    sheet.set_width_column(6, 7)
    sheet.autofit(max_width=100)
    w = [sheet.get_width_by_column(c) for c in range(1, 7)]
    assert w[0] > 15  # the wide W's decide
    assert 10 < w[1] < 16  # the longest line
    assert 11 < w[2] < 14  # 0.333333333, as General shows it
    assert w[3] == 100
    assert 6 < w[4] < 8  # three wide characters, two digits each
    assert w[5] == 7  # no cells: untouched
    sheet.autofit(2, 2, min_width=30)
    assert sheet.get_width_by_column(2) == 30


def test_autofit_on_many_cells_matches_one_by_one(sheet: Sheet) -> None:
    sheet.write_rows([[f"{'x' * (r % 37)}", r * 10] for r in range(60_000)])
    sheet.autofit()
    assert sheet.get_width_by_column(1) == pytest.approx((36 * 6 + 5) / 7, abs=0.01)  # x: 6 pixels


@pytest.mark.slow
def test_libreoffice_opens_a_finished_report(book: Book, tmp_path: Path) -> None:
    """LibreOffice, headless, opens a report using every feature, shows its values and saves it
    again as .xlsx; the filter, links, tab colour, print setup and outline survive. (A headless
    conversion has no window, so it writes no frozen pane of its own.)"""
    import shutil
    import subprocess

    exe = shutil.which("soffice")
    if exe is None:
        pytest.fail("soffice is missing: scripts/test.sh --run-slow installs libreoffice-calc-nogui")
    report(book)
    book.save(tmp_path / "report.xlsx")

    def soffice(*args: str) -> None:
        subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path}/profile", "--headless",
                        *args], cwd=tmp_path, check=True, capture_output=True, timeout=600)

    soffice("--convert-to", "csv", "--outdir", str(tmp_path / "csv"), str(tmp_path / "report.xlsx"))
    lines = (tmp_path / "csv" / "report.csv").read_text(encoding="utf-8").splitlines()
    assert lines[0] == "Name,Amount,Link"
    assert lines[1].startswith("item 2,") and lines[1].endswith(",site")
    soffice("--convert-to", "xlsx", "--outdir", str(tmp_path / "again"),
            str(tmp_path / "report.xlsx"))
    again = Book.load(tmp_path / "again" / "report.xlsx").sheets[0]
    assert again.autofilter() == (1, 1, 5, 3)
    assert again.tab_color == "#FF8800"
    assert again.cell(2, 3).hyperlink == "https://example.com/a?b=1&c=2"
    assert again.cell(3, 3).hyperlink == "mailto:someone@example.com"
    setup = again.get_print_setup()
    assert setup is not None
    assert (setup["landscape"], setup["paper"], setup["repeat_rows"]) == (True, 9, (1, 1))
    assert [again.get_level_by_row(r) for r in (3, 4)] == [1, 2]
