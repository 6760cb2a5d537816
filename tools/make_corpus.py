"""Makes the tests' corpus: .xlsx files that other programs wrote, with many cell formats,
merged ranges, sizes, comments, sheet states and formulas.

    python tools/make_corpus.py [FOLDER]     (default: build/corpus)

openpyxl and XlsxWriter write two hand-made workbooks and a set of generated ones (seeded, so the
same files each time: sheets in every state, texts in many scripts and with characters that need
escapes, numbers, dates, times, booleans, formulas with their results, formats, merges, sizes,
outlines, comments, either date system, shared and inline strings, rich text). LibreOffice
(`soffice --headless`, one call for all) opens each of them and saves it again as its own .xlsx,
when it is installed. The files go into a subfolder named after this script's contents, so a
changed script makes a fresh corpus and an unchanged one is reused. Nothing here is committed:
the folder is a cache.
"""

from __future__ import annotations

import hashlib
import random
import shutil
import subprocess
import sys
import tempfile
from datetime import date, datetime, time, timedelta
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# What the cells show, one a column: numbers, texts, dates, times, booleans.
VALUES = [1234.5678, "text", datetime(2024, 3, 1, 8, 5, 9), 0.25, True, 42]

NUMBER_FORMATS = ["General", "0.00", "#,##0", "0%", "yyyy-mm-dd", "mm-dd-yy", "h:mm:ss", "@",
                  '#,##0.00 "EUR";[Red]-#,##0.00', "0.00E+00", "[h]:mm", 'dd"."mm"."yyyy hh:mm']


def _openpyxl_book(path: Path) -> None:
    from openpyxl import Workbook
    from openpyxl.comments import Comment
    from openpyxl.styles import Alignment, Border, Color, Font, PatternFill, Protection, Side

    theme = Color(theme=4, tint=-0.249977111117893)
    fonts = [Font(name="Arial", sz=9), Font(b=True, i=True, color="FFFF0000"),
             Font(u="double", color=theme), Font(u="singleAccounting", strike=True),
             Font(vertAlign="superscript", name="Times New Roman", sz=14, family=1),
             Font(vertAlign="subscript", color=Color(theme=1)), Font(u="single", sz=8.5),
             Font(name="Courier New", b=True, color=Color(indexed=12))]
    fills = [PatternFill(), PatternFill("solid", fgColor="FFFFFF00"),
             PatternFill("darkGrid", fgColor="FF0000FF", bgColor="FF00FF00"),
             PatternFill("solid", fgColor=Color(theme=5, tint=0.3999755851924192)),
             PatternFill("lightGray", fgColor=Color(indexed=10)), PatternFill("gray125")]
    thin = Side("thin", color="FF000000")
    borders = [Border(), Border(left=thin, right=Side("thick"), top=Side("dashed", color=theme),
                                bottom=Side("double", color="FF336699")),
               Border(diagonal=Side("thin", color="FFFF0000"), diagonalUp=True, diagonalDown=True),
               Border(bottom=Side("mediumDashDotDot")), Border(left=thin, right=thin, top=thin, bottom=thin)]
    alignments = [Alignment(), Alignment(horizontal="center", vertical="top", wrap_text=True),
                  Alignment(horizontal="right", indent=2), Alignment(text_rotation=45),
                  Alignment(text_rotation=135), Alignment(text_rotation=255),
                  Alignment(shrink_to_fit=True, vertical="center"),
                  Alignment(horizontal="centerContinuous"),
                  Alignment(horizontal="distributed", vertical="justify")]
    protections = [Protection(), Protection(locked=False), Protection(hidden=True)]

    wb = Workbook()
    ws = wb.active
    ws.title = "Formats"
    for r in range(1, 61):
        for c, value in enumerate(VALUES, 1):
            cell = ws.cell(r, c, value)
            k = r * 7 + c
            cell.font = fonts[k % len(fonts)]
            cell.fill = fills[(k // 2) % len(fills)]
            cell.border = borders[(k // 3) % len(borders)]
            cell.alignment = alignments[(k // 5) % len(alignments)]
            cell.number_format = NUMBER_FORMATS[k % len(NUMBER_FORMATS)]
            cell.protection = protections[(k // 11) % len(protections)]
    _layout(ws, Comment)
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "hidden"
    hidden.sheet_state = "hidden"
    very = wb.create_sheet("Very hidden")
    very["B2"] = 2.5
    very.sheet_state = "veryHidden"
    wb.save(path)


def _layout(ws, comment) -> None:  # type: ignore[no-untyped-def]
    """Merges, sizes, comments and formulas below and beside the formatted cells."""
    ws.merge_cells("H1:J2")
    ws.merge_cells("H4:H8")
    ws.row_dimensions[3].height = 30
    ws.row_dimensions[5].hidden = True
    ws.column_dimensions["B"].width = 25
    ws.column_dimensions["D"].hidden = True
    ws["A1"].comment = comment("a note", "someone")
    ws["C7"].comment = comment("two\nlines", "else")
    ws["L1"] = "=SUM(A1:A10)"
    ws["L2"] = '=IF(A1>0,"yes","no")'
    ws["L3"] = "=A1*2"


def _xlsxwriter_book(path: Path) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Formats")
    props = [
        {"bold": True, "font_color": "#9C0006", "bg_color": "#FFC7CE"},
        {"italic": True, "underline": 2, "font_name": "Arial", "font_size": 10},
        {"num_format": "#,##0.00", "border": 1, "border_color": "#FF0000"},
        {"num_format": "dd/mm/yyyy hh:mm", "align": "center", "valign": "vcenter"},
        {"pattern": 6, "fg_color": "#00FF00", "bg_color": "#0000FF"},
        {"left": 2, "right": 5, "top": 7, "bottom": 13, "left_color": "#123456"},
        {"diag_type": 3, "diag_border": 1, "diag_color": "#00FFFF"},
        {"text_wrap": True, "indent": 1, "align": "left"},
        {"rotation": -30, "shrink": True},
        {"rotation": 270},
        {"font_strikeout": True, "font_script": 1, "num_format": 10},
        {"font_script": 2, "locked": False, "hidden": True},
        {"align": "center_across", "underline": 33},
        {"align": "justify", "valign": "vjustify", "reading_order": 2},
        {"num_format": "0.000%", "font_color": "#3366FF", "bg_color": "#F2F2F2", "bold": True},
    ]
    formats = [wb.add_format(p) for p in props]
    for r in range(60):
        for c, value in enumerate(VALUES):
            fmt = formats[(r * 7 + c) % len(formats)]
            if isinstance(value, datetime):
                ws.write_datetime(r, c, value, fmt)
            else:
                ws.write(r, c, value, fmt)
    ws.merge_range("H1:J2", "merged", formats[0])
    ws.set_row(2, 30)
    ws.set_row(4, None, None, {"hidden": True})
    ws.set_column("B:B", 25)
    ws.write_comment("A1", "a note", {"author": "someone"})
    ws.write_formula("L1", "=SUM(A1:A10)", None, 0)
    ws.write_datetime(70, 0, datetime.combine(datetime(1899, 12, 31), time(6, 30)))
    hidden = wb.add_worksheet("Hidden")
    hidden.write("A1", "hidden")
    hidden.hide()
    wb.close()


# ---- generated workbooks -------------------------------------------------------------------

# Seeds of the generated books: each writer makes one book per seed. The first seed of each makes
# a larger sheet (several thousand cells), the others a few hundred cells a sheet.
SEEDS = range(10)

WORDS = ["alpha", "Grüße", "日本語のテキスト", "emoji 😀 here", "  padded  ", "two\nlines", "a & b < c",
         'quote "q"', "tab\there", "x_y", "_x0041_ looks escaped", "Ünïcödé", "Ελληνικά", "עברית",
         "line\r\nbreak", "", "#N/A like", "=not a formula", "0123", "1e5 text"]
# Characters that XML cannot hold: XlsxWriter writes them as _xHHHH_ escapes (openpyxl refuses them).
CONTROLS = ["bell\x07", "\x01start", "nul\x00inside", "esc\x1bape"]
SHEET_NAMES = ["Data", "Résumé", "Bob's sheet", "数据", "Sheet with a long name 31 chars", "Q1-Q4",
               "1234", "x", "Über & Co", "Ω"]
FORMULAS = [("=SUM(A1:A5)", 15), ('=IF(A1>0,"yes","no")', "yes"), ("=A1*2", 2.5), ("=TRUE()", True),
            ('=""', ""), ("=PI()", 3.141592653589793), ('=CONCATENATE("a","_x0041_")', "a_x0041_"),
            ("=1/0", "#DIV/0!"), ("=$A$1+B$2+$C3", 7), ("=AVERAGE(B:B)", 0.5)]


def _value(rng: random.Random, escapes: bool) -> object:
    k = rng.randrange(12)
    if k < 3:
        texts = WORDS + (CONTROLS if escapes else [])
        return rng.choice(texts) + (str(rng.randrange(100)) if rng.random() < 0.5 else "")
    if k < 5:
        return rng.choice([rng.uniform(-1e6, 1e6), rng.random(), 1e-300, -2.5e10, 0.1 + 0.2, 1e20])
    if k < 7:
        return rng.choice([rng.randrange(-1000, 1000), 2**31, -(2**31) - 1, 0, 2**53])
    if k == 7:
        return rng.random() < 0.5
    if k == 8:
        return datetime(1900, 1, 1) + timedelta(days=rng.randrange(1, 70000), seconds=rng.randrange(86400))
    if k == 9:
        return date(1950, 1, 1) + timedelta(days=rng.randrange(40000))
    if k == 10:
        return time(rng.randrange(24), rng.randrange(60), rng.randrange(60))
    return None


def _regions(rng: random.Random, rows: int, cols: int) -> list[tuple[int, int, int, int]]:
    """Merged ranges below the cells, side by side, never overlapping: (top, left, bottom, right)."""
    out = []
    left = 1
    for _ in range(rng.randrange(0, 5)):
        w, h = rng.randrange(1, 4), rng.randrange(1, 4)
        if w == h == 1:
            w = 2
        top = rows + 3 + rng.randrange(3)
        out.append((top, left, top + h - 1, left + w - 1))
        left += w + rng.randrange(1, 3)
    return out


def _generated_openpyxl(path: Path, seed: int) -> None:
    from openpyxl import Workbook
    from openpyxl.comments import Comment
    from openpyxl.styles import Alignment, Border, Color, Font, PatternFill, Protection, Side
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    rng = random.Random(seed)
    wb = Workbook()
    if rng.random() < 0.3:
        wb.epoch = CALENDAR_MAC_1904
    sides = ["thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
             "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"]
    colours = ["FF000000", "FFFF0000", "FF00B050", "FF0070C0", Color(theme=rng.randrange(10)),
               Color(theme=4, tint=-0.5), Color(indexed=rng.randrange(8, 64))]
    names = rng.sample(SHEET_NAMES, rng.randrange(1, 4))
    for n, name in enumerate(names):
        ws = wb.active if n == 0 else wb.create_sheet()
        ws.title = name
        if n:
            ws.sheet_state = rng.choice(["visible", "hidden", "veryHidden"])
        rows = 400 if seed == 0 and n == 0 else rng.randrange(10, 40)
        cols = 12 if seed == 0 and n == 0 else rng.randrange(3, 12)
        for r in range(1, rows + 1):
            for c in range(1, cols + 1):
                value = _value(rng, escapes=False)
                if value is None and rng.random() < 0.7:
                    continue
                cell = ws.cell(r, c, value)
                if rng.random() < 0.6:
                    cell.font = Font(name=rng.choice(["Arial", "Calibri", "Times New Roman", "Courier New"]),
                                     sz=rng.choice([8, 9, 10.5, 11, 14, 20]), b=rng.random() < 0.3,
                                     i=rng.random() < 0.2, strike=rng.random() < 0.1,
                                     u=rng.choice([None, None, "single", "double", "singleAccounting"]),
                                     vertAlign=rng.choice([None, None, None, "superscript", "subscript"]),
                                     color=rng.choice(colours))
                if rng.random() < 0.3:
                    cell.fill = PatternFill(rng.choice(["solid", "darkGrid", "lightGray", "gray125", "lightTrellis"]),
                                            fgColor=rng.choice(colours), bgColor=rng.choice(colours))
                if rng.random() < 0.3:
                    cell.border = Border(**{s: Side(rng.choice(sides), color=rng.choice(colours))
                                            for s in rng.sample(["left", "right", "top", "bottom"], rng.randrange(1, 5))})
                if rng.random() < 0.3:
                    cell.alignment = Alignment(
                        horizontal=rng.choice([None, "left", "center", "right", "fill", "justify", "distributed"]),
                        vertical=rng.choice([None, "top", "center", "bottom", "justify"]),
                        wrap_text=rng.random() < 0.3, shrink_to_fit=rng.random() < 0.1,
                        indent=rng.choice([0, 0, 1, 3]), text_rotation=rng.choice([0, 0, 30, 90, 120, 180, 255]))
                if rng.random() < 0.5:
                    cell.number_format = rng.choice(NUMBER_FORMATS)
                if rng.random() < 0.1:
                    cell.protection = Protection(locked=rng.random() < 0.5, hidden=rng.random() < 0.5)
                if rng.random() < 0.04:
                    cell.comment = Comment(rng.choice(WORDS) or "note", rng.choice(["ann", "Bö", "", "x_y"]))
        for _ in range(rng.randrange(0, 4)):
            f, _result = rng.choice(FORMULAS)
            ws.cell(rng.randrange(1, rows + 1), cols + 1, f)
        for top, left, bottom, right in _regions(rng, rows, cols):
            ws.cell(top, left, "merged")
            ws.merge_cells(start_row=top, start_column=left, end_row=bottom, end_column=right)
        for r in rng.sample(range(1, rows + 1), min(rows, 4)):
            d = ws.row_dimensions[r]
            d.height = rng.choice([None, 12.75, 30, 0, 409])
            d.hidden = rng.random() < 0.3
            d.outlineLevel = rng.randrange(0, 3)
        for c in rng.sample(range(1, cols + 1), min(cols, 3)):
            d = ws.column_dimensions[chr(64 + c)]
            d.width = rng.choice([5, 13.5, 40, 0.5])
            d.hidden = rng.random() < 0.3
            d.outlineLevel = rng.randrange(0, 3)
        if rng.random() < 0.4:
            ws.sheet_format.defaultRowHeight = rng.choice([12, 18.75, 25])
            ws.sheet_format.customHeight = True
        if rng.random() < 0.4:
            ws.sheet_format.defaultColWidth = rng.choice([5.5, 12, 20])
    wb.save(path)


def _generated_xlsxwriter(path: Path, seed: int) -> None:
    import xlsxwriter

    rng = random.Random(1000 + seed)
    big = seed == 0
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": big or rng.random() < 0.3,
                                         "date_1904": rng.random() < 0.3})
    colours = ["#000000", "#FF0000", "#00B050", "#0070C0", "#FFC7CE", "#9C0006", "#F2F2F2"]

    def random_format() -> object:
        p: dict[str, object] = {}
        if rng.random() < 0.5:
            p.update(font_name=rng.choice(["Arial", "Calibri", "Georgia"]), font_size=rng.choice([8, 10, 11, 16]))
        for key in ("bold", "italic", "font_strikeout", "text_wrap", "shrink"):
            if rng.random() < 0.15:
                p[key] = True
        if rng.random() < 0.2:
            p["underline"] = rng.choice([1, 2, 33, 34])
        if rng.random() < 0.1:
            p["font_script"] = rng.choice([1, 2])
        if rng.random() < 0.3:
            p["font_color"] = rng.choice(colours)
        if rng.random() < 0.3:
            p.update(pattern=rng.randrange(1, 19), fg_color=rng.choice(colours), bg_color=rng.choice(colours))
        if rng.random() < 0.3:
            p["border"] = rng.randrange(1, 14)
            p["border_color"] = rng.choice(colours)
        if rng.random() < 0.1:
            p.update(diag_type=rng.randrange(1, 4), diag_border=rng.randrange(1, 14), diag_color=rng.choice(colours))
        if rng.random() < 0.3:
            p["align"] = rng.choice(["left", "center", "right", "fill", "justify", "center_across", "distributed"])
        if rng.random() < 0.3:
            p["valign"] = rng.choice(["top", "vcenter", "bottom", "vjustify", "vdistributed"])
        if rng.random() < 0.1:
            p["rotation"] = rng.choice([-90, -45, 30, 90, 270])
        if rng.random() < 0.1:
            p["indent"] = rng.randrange(1, 4)
        if rng.random() < 0.4:
            p["num_format"] = rng.choice(NUMBER_FORMATS + [14, 22, 45, 46, 10, 3])
        if rng.random() < 0.1:
            p.update(locked=False, hidden=rng.random() < 0.5)
        return wb.add_format(p) if p else None

    formats = [random_format() for _ in range(12)]
    bold = wb.add_format({"bold": True, "font_color": "#FF0000"})
    names = rng.sample(SHEET_NAMES, rng.randrange(1, 4))
    for n, name in enumerate(names):
        ws = wb.add_worksheet(name)
        if n and rng.random() < 0.5:
            ws.very_hidden() if rng.random() < 0.5 else ws.hide()
        rows = 500 if big and n == 0 else rng.randrange(10, 40)
        cols = 10 if big and n == 0 else rng.randrange(3, 12)
        if rng.random() < 0.4:
            ws.set_default_row(rng.choice([12, 20, 30]), hide_unused_rows=rng.random() < 0.2)
        levels = {r: rng.randrange(0, 3) for r in rng.sample(range(rows), min(rows, 4))}
        for r in range(rows):
            if r in levels:  # row formats first: in constant memory mode a row is written once left
                ws.set_row(r, rng.choice([None, 9, 24, 60]), rng.choice(formats),
                           {"level": levels[r], "hidden": rng.random() < 0.3})
            for c in range(cols):
                fmt = rng.choice(formats)
                value = _value(rng, escapes=True)
                k = rng.random()
                if value is None:
                    if rng.random() < 0.2:
                        ws.write_blank(r, c, None, fmt or bold)
                elif k < 0.04:
                    f, result = rng.choice(FORMULAS)
                    ws.write_formula(r, c, f, fmt, result)
                elif k < 0.06 and isinstance(value, str) and value:
                    ws.write_rich_string(r, c, "rich ", bold, value, " end")
                elif isinstance(value, (datetime, date, time)):
                    ws.write_datetime(r, c, value, fmt or wb.add_format({"num_format": "yyyy-mm-dd hh:mm"}))
                elif isinstance(value, float) and rng.random() < 0.1:
                    ws.write_number(r, c, -abs(value) - 1, wb.add_format({"num_format": "yyyy-mm-dd"}))
                else:
                    ws.write(r, c, value, fmt)
                if rng.random() < 0.03:
                    ws.write_comment(r, c, rng.choice(WORDS) or "note",
                                     {"author": rng.choice(["ann", "Bö", "x_y", "ctl\x07"])})
        for c in rng.sample(range(cols), min(cols, 3)):
            ws.set_column(c, c, rng.choice([3, 9.5, 30]), None,
                          {"hidden": rng.random() < 0.3, "level": rng.randrange(0, 3)})
        for top, left, bottom, right in _regions(rng, rows, cols):
            ws.merge_range(top - 1, left - 1, bottom - 1, right - 1, "merged", rng.choice(formats))
    wb.close()


def _generated(folder: Path) -> list[Path]:
    made = []
    for seed in SEEDS:
        for stem, write in (("gen-openpyxl", _generated_openpyxl), ("gen-xlsxwriter", _generated_xlsxwriter)):
            path = folder / f"{stem}-{seed}.xlsx"
            write(path, seed)
            made.append(path)
    return made


def _libreoffice(sources: list[Path], folder: Path) -> list[Path]:
    """Each source opened and saved by LibreOffice, as "<name>-lo.xlsx", all in one call."""
    soffice = shutil.which("soffice")
    if soffice is None:
        raise RuntimeError("soffice is missing: scripts/test.sh installs libreoffice-calc-nogui")
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        inputs = Path(tmp) / "in"
        inputs.mkdir()
        for src in sources:
            shutil.copy(src, inputs / f"{src.stem}-lo.xlsx")
        # A profile of its own, so that no other running instance is asked to do the work.
        subprocess.run(
            [soffice, f"-env:UserInstallation=file://{tmp}/profile", "--headless",
             "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(Path(tmp) / "out"),
             *sorted(str(p) for p in inputs.iterdir())],
            check=True, capture_output=True, timeout=900)
        for src in sources:
            out = Path(tmp) / "out" / f"{src.stem}-lo.xlsx"
            if not out.exists():
                raise RuntimeError(f"LibreOffice did not save {out.name}")
            made.append(Path(shutil.copy(out, folder / out.name)))
    return made


def corpus_names() -> list[str]:
    """The names of the files the corpus holds, those LibreOffice saves included."""
    written = ["openpyxl.xlsx", "xlsxwriter.xlsx"] + [
        f"{stem}-{seed}.xlsx" for seed in SEEDS for stem in ("gen-openpyxl", "gen-xlsxwriter")]
    return sorted(written + [n.replace(".xlsx", "-lo.xlsx") for n in written])


def make_corpus(base: Path = ROOT / "build" / "corpus") -> list[Path]:
    """The corpus files, made unless this script's version of them is there already; without
    LibreOffice, those it would save are left out (in a folder of their own)."""
    with_libreoffice = shutil.which("soffice") is not None
    digest = hashlib.sha256(Path(__file__).read_bytes()).hexdigest()[:12]
    folder = base / (digest if with_libreoffice else f"{digest}-without-libreoffice")
    done = folder / "done"
    if done.exists():
        return sorted(folder.glob("*.xlsx"))
    base.mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(dir=base))
    try:
        written = [tmp / "openpyxl.xlsx", tmp / "xlsxwriter.xlsx"]
        _openpyxl_book(written[0])
        _xlsxwriter_book(written[1])
        written += _generated(tmp)
        if with_libreoffice:
            _libreoffice(written, tmp)
        (tmp / "done").touch()
        try:
            tmp.rename(folder)
        except OSError:  # another run made it meanwhile
            shutil.rmtree(tmp)
    finally:
        if tmp.exists() and not folder.exists():
            shutil.rmtree(tmp, ignore_errors=True)
    return sorted(folder.glob("*.xlsx"))


if __name__ == "__main__":
    for f in make_corpus(*(Path(a) for a in sys.argv[1:2])):
        print(f)
