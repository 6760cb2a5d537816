"""Cell formats: `styles` read from files other programs wrote, kept on the book, written back by
`save` and checked; and the corpus of such files (tools/make_corpus.py) read, saved and read
again, its formats compared by openpyxl."""

from __future__ import annotations

import copy
import datetime
import pickle
from pathlib import Path
from typing import Any

import openpyxl
from openpyxl.styles.colors import COLOR_INDEX
import pytest
import xlsxwriter
from make_corpus import corpus_names, make_corpus
from plexa import Book, Service

CORPUS = corpus_names()


@pytest.fixture(scope="session")
def corpus() -> dict[str, Path]:
    return {p.name: p for p in make_corpus()}


def received(corpus: dict[str, Path], name: str) -> Path:
    if name not in corpus:
        pytest.skip(f"{name} is saved by LibreOffice, which is not installed")
    return corpus[name]


# ---- what openpyxl reads of a cell's format ---------------------------------------------------


def color(c: Any) -> Any:
    """A colour as shown: RGB without its alpha, a palette entry as its RGB, a theme colour with
    its tint; none for no colour, the automatic one and the system's."""
    if c is None or c.type == "auto" or (c.type == "indexed" and c.indexed >= 64):
        return None
    if c.type == "theme":
        return ("theme", c.theme, round(c.tint, 12))
    rgb = COLOR_INDEX[c.indexed] if c.type == "indexed" else c.rgb
    return rgb[-6:].upper()


def look(cell: Any, default_font: str) -> dict[str, Any]:
    """The cell's font, fill, border, alignment, number format and protection, with a value
    left out and its default alike (an absent wrap and wrapText="0" show the same; a font
    without a name shows the default font, one without a scheme as one with scheme "none")."""
    f, a, b, p = cell.font, cell.alignment, cell.border, cell.protection
    fill = cell.fill
    pattern = getattr(fill, "patternType", None) or "none"
    sides = {}
    for name in ("left", "right", "top", "bottom", "diagonal"):
        side = getattr(b, name)
        sides[name] = (side.style, color(side.color)) if side is not None and side.style else None
    return {
        "font": (f.name or default_font, float(f.sz or 11), bool(f.b), bool(f.i), f.u if f.u != "none" else None,
                 bool(f.strike), f.vertAlign if f.vertAlign != "baseline" else None,
                 color(f.color), bool(f.outline), bool(f.shadow), bool(f.condense),
                 bool(f.extend), f.family or None, f.scheme if f.scheme != "none" else None),
        "fill": (pattern, color(fill.fgColor) if pattern != "none" else None,
                 color(fill.bgColor) if pattern not in ("none", "solid") else None),
        "border": (sides, bool(b.diagonalUp) and bool(sides["diagonal"]),
                   bool(b.diagonalDown) and bool(sides["diagonal"])),
        "alignment": (a.horizontal or "general", a.vertical or "bottom", bool(a.wrap_text),
                      bool(a.shrink_to_fit), int(a.indent or 0), int(a.textRotation or 0),
                      int(a.readingOrder or 0)),
        "number_format": cell.number_format,
        "protection": (p.locked is not False, bool(p.hidden)),
    }


def without_style_ids(doc: dict[str, Any]) -> dict[str, Any]:
    for sheet in doc["sheets"]:
        for cell in sheet["cells"]:
            cell.pop("style_id", None)
    return doc


# ---- the corpus -------------------------------------------------------------------------------


@pytest.mark.parametrize("name", CORPUS)
def test_a_received_file_saved_and_loaded_is_the_same_book(
    corpus: dict[str, Path], tmp_path: Path, name: str
) -> None:
    book = Book.load(received(corpus, name))
    book.save(tmp_path / name)
    again = Book.load(tmp_path / name)
    assert without_style_ids(again.to_dict()) == without_style_ids(book.to_dict())
    assert again.styles[""] == book.styles[""]


# The generated files hold numbers beyond the dates under date formats, which openpyxl warns of.
@pytest.mark.filterwarnings("ignore:Cell .* is marked as a date")
@pytest.mark.parametrize("name", CORPUS)
def test_every_cell_format_survives_load_and_save(
    corpus: dict[str, Path], tmp_path: Path, name: str
) -> None:
    original = openpyxl.load_workbook(received(corpus, name))
    Book.load(corpus[name]).save(tmp_path / name)
    saved = openpyxl.load_workbook(tmp_path / name)
    assert original.sheetnames == saved.sheetnames
    # The file's default font: what cells without a format of their own show.
    assert color(saved._fonts[0].color) == color(original._fonts[0].color)
    assert (saved._fonts[0].name, saved._fonts[0].sz) == (original._fonts[0].name, original._fonts[0].sz)
    checked = 0
    for ws in original.worksheets:
        other = saved[ws.title]
        for row in ws.iter_rows():
            for cell in row:
                assert look(other[cell.coordinate], saved._fonts[0].name) == look(
                    cell, original._fonts[0].name), f"{ws.title}!{cell.coordinate}"
                checked += 1
    assert checked >= 50


# ---- reading ----------------------------------------------------------------------------------

# XlsxWriter's properties, and what Book.styles reads of the file it wrote: the same names, colours
# as '#RRGGBB', an all-sides border by its sides, alignments by their first names.
READ_CASES = [
    ({"bold": True, "italic": True, "font_color": "#9c0006"}, {"bold": True, "italic": True, "font_color": "#9C0006"}),
    ({"font_name": "Arial", "font_size": 9.5, "underline": 34, "font_strikeout": True, "font_script": 1},
     {"font_name": "Arial", "font_size": 9.5, "underline": 34, "font_strikeout": True, "font_script": 1}),
    ({"num_format": "#,##0.00;[Red]-0"}, {"num_format": "#,##0.00;[Red]-0"}),
    ({"num_format": 14}, {"num_format": 14}),
    ({"bg_color": "#FFC7CE"}, {"pattern": 1, "bg_color": "#FFC7CE"}),
    ({"pattern": 7, "fg_color": "red", "bg_color": "blue"}, {"pattern": 7, "fg_color": "#FF0000", "bg_color": "#0000FF"}),
    ({"border": 2, "border_color": "#123456"},
     {"left": 2, "right": 2, "top": 2, "bottom": 2, "left_color": "#123456", "right_color": "#123456",
      "top_color": "#123456", "bottom_color": "#123456"}),
    ({"diag_type": 2, "diag_border": 4, "diag_color": "#00FFFF"}, {"diag_type": 2, "diag_border": 4, "diag_color": "#00FFFF"}),
    ({"align": "centre_across", "valign": "vcenter", "text_wrap": True},
     {"align": "center_across", "valign": "vcenter", "text_wrap": True}),
    ({"align": "right", "indent": 3}, {"align": "right", "indent": 3}),
    ({"rotation": -30, "shrink": True, "reading_order": 2}, {"rotation": -30, "shrink": True, "reading_order": 2}),
    ({"rotation": 270, "valign": "top"}, {"rotation": 270, "valign": "top"}),
    ({"locked": False, "hidden": True}, {"locked": False, "hidden": True}),
]


def test_loaded_styles_name_the_formats_as_the_writer_that_made_them(tmp_path: Path) -> None:
    path = tmp_path / "formats.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("F")
    for r, (props, _) in enumerate(READ_CASES):
        ws.write(r, 0, r, wb.add_format(props))
    ws.write(len(READ_CASES), 0, "plain")
    wb.close()
    book = Book.load(path)
    cells = book.get_sheet_index(0).cells
    styles = book.styles
    assert styles[""] == {"font_name": "Calibri", "font_size": 11.0, "font_color": "theme:1",
                          "font_family": 2, "font_scheme": "minor"}
    got = [styles[c.style] for c in cells[: len(READ_CASES)]]
    assert got == [expected for _, expected in READ_CASES]
    assert cells[-1].style is None
    # Only the ids the cells carry, and the default.
    assert set(styles) == {""} | {c.style for c in cells if c.style}


def test_theme_and_palette_colours_read_as_the_file_has_them(tmp_path: Path) -> None:
    from openpyxl.styles import Color, Font, PatternFill

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"].font = Font(color=Color(theme=4, tint=-0.25))
    ws["A2"].fill = PatternFill("solid", fgColor=Color(indexed=10))
    ws["A3"].font = Font(color=Color(indexed=64))  # the system's colour: shown as the automatic one
    for r in (1, 2, 3):
        ws.cell(r, 1).value = r
    wb.save(tmp_path / "c.xlsx")
    book = Book.load(tmp_path / "c.xlsx")
    cells = book.get_sheet_index(0).cells
    assert book.styles[cells[0].style]["font_color"] == "theme:4:-0.25"
    assert book.styles[cells[1].style]["bg_color"] == "#FF0000"
    assert book.styles[cells[2].style]["font_color"] == "auto"


# ---- the property -----------------------------------------------------------------------------


@pytest.mark.parametrize("holder", [Book, lambda: Service(None)])
def test_styles_start_empty_and_are_replaced_by_assignment(holder: Any) -> None:
    owner = holder()
    assert owner.styles == {}
    given = {"h": {"bold": True, "font_color": "red"}, "": {"font_name": "Arial"}}
    owner.styles = given
    read = owner.styles
    assert read == given
    read["h"]["bold"] = False  # a copy: the book keeps its own
    assert owner.styles == given
    with pytest.raises(AttributeError):
        del owner.styles


@pytest.mark.parametrize(
    ("styles", "error", "message"),
    [
        ({"h": {"bold": 1}}, ValueError, "style 'h', property 'bold': expected True or False, got 1"),
        ({"h": {"font_color": "theme:x"}}, ValueError, "style 'h', property 'font_color': expected a color: '#RRGGBB', a name such as 'red', 'theme:N' with an optional ':tint', or 'auto', got 'theme:x'"),
        ({"h": {"font_scheme": "body"}}, ValueError, "style 'h', property 'font_scheme': expected one of minor, major, none, got 'body'"),
        ({"h": {"pattern": 19}}, ValueError, "style 'h', property 'pattern': expected a pattern 0..18, got 19"),
        ({"h": {"blod": True}}, ValueError, "style 'h': unknown format property 'blod'"),
        ({1: {}}, TypeError, "styles: style ids are str, not 'int'"),
        ([("h", {})], TypeError, "styles: expected a mapping of style ids to dicts of format properties, not 'list'"),
    ],
)
def test_assigning_bad_styles_is_refused_and_keeps_the_old(styles: Any, error: type[Exception], message: str) -> None:
    book = Book()
    book.styles = {"ok": {"italic": True}}
    with pytest.raises(error) as info:
        book.styles = styles
    assert str(info.value) == message
    assert book.styles == {"ok": {"italic": True}}


def test_save_writes_the_books_styles_and_the_argument_overrides_them(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("S")
    for c, style in enumerate(["a", "b", "c"], 1):
        sheet.cell(1, c, "x").style = style
    book.styles = {"a": {"bold": True}, "b": {"italic": True}}
    book.save(tmp_path / "out.xlsx", styles={"b": {"font_size": 20}, "c": {"num_format": "0.0"}})
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["S"]
    assert (ws["A1"].font.b, ws["B1"].font.i, ws["B1"].font.sz, ws["C1"].number_format) == (True, False, 20, "0.0")
    assert book.styles == {"a": {"bold": True}, "b": {"italic": True}}  # the argument is not kept


def test_a_default_format_of_the_books_own_is_the_files(tmp_path: Path) -> None:
    book = Book()
    sheet = book.add_sheet("S")
    sheet.cell(1, 1, "plain")
    sheet.cell(2, 1, "big").style = "big"
    book.styles = {"": {"font_name": "Arial", "font_size": 10}, "big": {"font_size": 16}}
    book.save(tmp_path / "out.xlsx")
    wb = openpyxl.load_workbook(tmp_path / "out.xlsx")
    ws = wb["S"]
    assert (wb._fonts[0].name, wb._fonts[0].sz) == ("Arial", 10)
    assert (ws["A1"].font.name, ws["A1"].font.sz, ws["A2"].font.name, ws["A2"].font.sz) == ("Arial", 10, "Arial", 16)


@pytest.mark.parametrize(
    ("properties", "message"),
    [
        ({"num_format": "0" * 256}, "style 'long', property 'num_format': a format code of 256 characters is longer than 255, the most an .xlsx file holds"),
        ({"font_name": "é" * 32}, "style 'long', property 'font_name': a font name of 32 characters is longer than 31, the most an .xlsx file holds"),
    ],
)
def test_formats_beyond_the_files_limits_are_refused_when_saving(tmp_path: Path, properties: dict[str, Any], message: str) -> None:
    book = Book()
    book.add_sheet("S").cell(1, 1, "x")
    book.styles = {"long": properties}
    with pytest.raises(ValueError) as info:
        book.save(tmp_path / "out.xlsx")
    assert str(info.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda b: pickle.loads(pickle.dumps(b))])
def test_styles_survive_copies_and_pickling(duplicate: Any) -> None:
    book = Book()
    book.add_sheet("S").cell(1, 1, "x").style = "h"
    book.styles = {"": {"font_name": "Arial"}, "h": {"bold": True, "font_size": 9.5, "indent": 2, "font_color": "theme:4:-0.25"}}
    assert duplicate(book).styles == book.styles
    assert duplicate(Book()).styles == {}


def test_damaged_styles_in_a_pickle_are_refused() -> None:
    book = Book()
    book.styles = {"h": {"bold": True}}
    state = bytearray(book.__reduce__()[2])
    flag = state.rindex(b"bold") + 4 + 1  # after the name, its kind byte, then the flag
    state[flag] = 7
    with pytest.raises(ValueError, match="a flag of 7"):
        Book().__setstate__(bytes(state))


@pytest.mark.parametrize(("name", "forged", "message"), [
    (b"bold", b"bXld", "style 'h': unknown format property 'bXld'"),
    (b"italic", b"border", "style 'h', property 'border': expected .*, got True"),
    (b"font_size", b"font_name", r"style 'h', property 'font_name': expected .*, got 9\.5"),
])
def test_a_forged_style_property_in_a_pickle_is_refused(name: bytes, forged: bytes, message: str) -> None:
    book = Book()
    book.add_sheet("S").cell(1, 1, "x").style = "h"
    book.styles = {"h": {"bold": True, "italic": True, "font_size": 9.5}}
    state = book.__reduce__()[2].replace(name, forged)
    with pytest.raises(ValueError, match=message):
        Book().__setstate__(state)
    made, args, _ = book.__reduce__()
    with pytest.raises(ValueError, match=message):
        pickle.loads(pickle.dumps(Forged(made, args, state)))


class Forged:
    """Pickles as a book given a forged state."""

    def __init__(self, made: Any, args: Any, state: bytes) -> None:
        self.made, self.args, self.state = made, args, state

    def __reduce__(self) -> tuple[Any, ...]:
        return (self.made, self.args, self.state)


@pytest.mark.parametrize("fmt, value, shown", [
    ("[h]:mm", "1900-02-10 00:00:00", datetime.timedelta(days=42)),
    ("[h]:mm:ss", "1899-12-31 03:00:00", datetime.timedelta(hours=27)),
    ("yyyy-mm-dd", "1900-02-10 00:00:00", datetime.datetime(1900, 2, 10)),
])
def test_elapsed_times_and_early_dates_count_by_their_format(
    tmp_path: Path, fmt: str, value: str, shown: Any
) -> None:
    book = Book()
    cell = book.add_sheet("S").cell(1, 1, value)
    cell.style = "t"
    book.save(tmp_path / "t.xlsx", styles={"t": {"num_format": fmt}})
    assert openpyxl.load_workbook(tmp_path / "t.xlsx")["S"]["A1"].value == shown
    again = Book.load(tmp_path / "t.xlsx").get_sheet_name("S").cell(1, 1)
    assert (again.value, again.is_value_datetime) == (value, True)
