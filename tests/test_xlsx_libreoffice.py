"""A real spreadsheet program opens what save writes: LibreOffice, headless, converts a saved book
with every feature (100k cells) to CSV, one file a sheet, and back to .xlsx; the values it shows
and the sheets it keeps are compared with the book."""

from __future__ import annotations

import csv
import shutil
import subprocess
from datetime import datetime
from pathlib import Path

import pytest
from plexa import Book

pytestmark = pytest.mark.slow

ROWS = 10_000  # of ten cells: 100k cells


def feature_book() -> tuple[Book, dict[str, list[list[str]]]]:
    """The book, and per visible sheet the texts LibreOffice shows for its first rows."""
    book = Book()
    data = book.add_sheet("Data")
    shown: list[list[str]] = []
    for r in range(1, ROWS + 1):
        row = [f"t{r}", f"ü {r} 日本", str(r), f"{r}.25", "TRUE" if r % 2 else "FALSE"]
        data.cell(r, 1).set_value_text(row[0])
        data.cell(r, 2).set_value_text(row[1])
        data.cell(r, 3).set_value_integer(r)
        data.cell(r, 4).set_value_number(r + 0.25)
        data.cell(r, 5).set_value_bool(r % 2 == 1)
        data.cell(r, 6).set_value_datetime(datetime(2024, 1 + r % 12, 1 + r % 28, r % 24, 5, 9))
        row.append(f"2024-{1 + r % 12:02}-{1 + r % 28:02} {r % 24:02}:05:09")
        formula = data.cell(r, 7, str(r * 2))
        formula.formula = f"=C{r}*2"
        row.append(str(r * 2))
        data.cell(r, 8).set_value_text("")
        row.append("")
        data.cell(r, 9).set_value_text("a&b <c>")
        row.append("a&b <c>")
        data.cell(r, 10).set_value_text("x\ty")
        row.append("x\ty")
        shown.append(row)
    data.add_merge_cells(ROWS + 2, ROWS + 3, 1, 3)
    data.add_comment(1, 1, "a note", "Ann")
    data.set_height_row(2, 30)
    data.set_width_column(2, 40)
    data.set_hidden_column(10, False)
    book.add_sheet("Hidden", "hidden").cell(1, 1).set_value_text("h")
    book.add_sheet("Very", "veryHidden").cell(1, 1).set_value_text("v")
    other = book.add_sheet("Other")
    other.cell(1, 1).set_value_text("second")
    other.cell(2, 2).set_value_number(-1.5)
    return book, {"Data": shown, "Other": [["second", ""], ["", "-1.5"]]}


def soffice(*args: str, cwd: Path) -> None:
    exe = shutil.which("soffice")
    if exe is None:
        pytest.fail("soffice is missing: scripts/test.sh --run-slow installs libreoffice-calc-nogui")
    subprocess.run([exe, f"-env:UserInstallation=file://{cwd}/profile", "--headless", *args],
                   cwd=cwd, check=True, capture_output=True, timeout=600)


def test_libreoffice_shows_and_keeps_what_was_saved(tmp_path: Path) -> None:
    book, shown = feature_book()
    book.save(tmp_path / "book.xlsx")
    # Every sheet to its own CSV (UTF-8, comma, quoted texts, each sheet: the last -1).
    soffice("--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
            "--outdir", str(tmp_path / "csv"), str(tmp_path / "book.xlsx"), cwd=tmp_path)
    for name, rows in shown.items():
        with open(tmp_path / "csv" / f"book-{name}.csv", newline="", encoding="utf-8") as f:
            got = list(csv.reader(f))
        assert [row[: len(rows[0])] for row in got[: len(rows)]] == rows, name
    # Back to .xlsx by LibreOffice, and loaded: the same sheets, states and values.
    soffice("--convert-to", "xlsx", "--outdir", str(tmp_path / "again"), str(tmp_path / "book.xlsx"),
            cwd=tmp_path)
    again = Book.load(tmp_path / "again" / "book.xlsx")
    # LibreOffice has no very hidden sheets of its own: it keeps them hidden.
    assert [(s.name, s.sheet_state) for s in again.sheets] == [
        (s.name, s.sheet_state.replace("veryHidden", "hidden")) for s in book.sheets]
    want = {(c.row, c.column): c.value for c in book.sheets[0].cells if c.value != ""}
    got = {(c.row, c.column): c.value for c in again.sheets[0].cells if c.value != ""}
    assert got == want
    assert again.sheets[0].merge_cells == book.sheets[0].merge_cells
    assert [(c.row, c.column, c.text) for c in again.sheets[0].comments] == [(1, 1, "a note")]
