"""Makes the tests' corpus: .xlsx files that other programs wrote, with many cell formats,
merged ranges, sizes, comments, sheet states and formulas.

    python tools/make_corpus.py [FOLDER]     (default: build/corpus)

openpyxl and XlsxWriter write one workbook each; LibreOffice (`soffice --headless`) opens each
of them and saves it again as its own .xlsx. The files go into a subfolder named after this
script's contents, so a changed script makes a fresh corpus and an unchanged one is reused.
Nothing here is committed: the folder is a cache.
"""

from __future__ import annotations

import hashlib
import shutil
import subprocess
import sys
import tempfile
from datetime import datetime, time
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


def _libreoffice(sources: list[Path], folder: Path) -> list[Path]:
    """Each source opened and saved by LibreOffice, as "<name>-lo.xlsx"."""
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
            check=True, capture_output=True, timeout=300)
        for src in sources:
            out = Path(tmp) / "out" / f"{src.stem}-lo.xlsx"
            if not out.exists():
                raise RuntimeError(f"LibreOffice did not save {out.name}")
            made.append(Path(shutil.copy(out, folder / out.name)))
    return made


def make_corpus(base: Path = ROOT / "build" / "corpus") -> list[Path]:
    """The corpus files, made unless this script's version of them is there already."""
    digest = hashlib.sha256(Path(__file__).read_bytes()).hexdigest()[:12]
    folder = base / digest
    done = folder / "done"
    if done.exists():
        return sorted(folder.glob("*.xlsx"))
    base.mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(dir=base))
    try:
        written = [tmp / "openpyxl.xlsx", tmp / "xlsxwriter.xlsx"]
        _openpyxl_book(written[0])
        _xlsxwriter_book(written[1])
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
