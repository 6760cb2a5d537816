"""Saving as .xlsx: to a path or a file object, with styles, and what the format refuses."""

import io
import tempfile
from pathlib import Path

from plexa import Book

book = Book()
sheet = book.add_sheet("Report")
sheet.write_rows([("Item", "Amount"), ("bolts", 30.0), ("nuts", 8.0)])
for col in (1, 2):
    sheet.cell(1, col).style = "header"
for row in (2, 3):
    sheet.cell(row, 2).style = "money"
sheet.set_width_column(1, 30)
styles = {
    "header": {"bold": True, "bg_color": "#D9E1F2", "border": 1},
    "money": {"num_format": "#,##0.00", "font_color": "red"},
}

path = Path(tempfile.mkdtemp()) / "report.xlsx"
book.save(path, styles=styles)                 # written beside, then moved into place
buffer = io.BytesIO()
book.save(buffer, styles=styles)               # or any binary file object with write()
print(f"saved {path.name}: {path.stat().st_size} bytes; to memory: {len(buffer.getvalue())} bytes")


def overlapping_merges(b: Book) -> None:
    merges = b.add_sheet("Merges")
    merges.add_merge_cells(1, 2, 1, 2)
    merges.add_merge_cells(2, 3, 2, 3)


# The book is checked against the format's limits before anything is written.
for make_bad in (
    lambda b: b.add_sheet("x" * 32),
    lambda b: b.add_sheet("Rows").cell(1_048_577, 1, "too low"),
    overlapping_merges,
):
    bad = Book()
    make_bad(bad)
    try:
        bad.save(io.BytesIO())
    except ValueError as error:
        print("refused:", error)

try:
    book.save(io.BytesIO(), styles={"header": {"boldness": True}})
except ValueError as error:
    print("refused:", error)

# What comes back differs where the format stores things its own way: a width in whole pixels.
sheet.set_width_column(2, 12.5)
book.save(path)
again = Book.load(path).get_sheet_name("Report")
print("width 30 ->", again.get_width_by_column(1), "| width 12.5 ->", again.get_width_by_column(2))
