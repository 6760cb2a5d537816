"""Bulk input: write_rows from database rows and Python values, write_arrow from a data frame."""

import datetime
import decimal
import sqlite3

from plexa import Book

book = Book()
sheet = book.add_sheet("Orders")

db = sqlite3.connect(":memory:")
db.row_factory = sqlite3.Row
db.execute("create table orders (id integer, zip text, units integer, price real, day text)")
db.executemany("insert into orders values (?, ?, ?, ?, ?)",
               [(1, "0012345", 120, 0.25, "2026-12-01"), (2, "0054321", 80, 0.1, "2026-12-02")])

# Values go by type and are never parsed: "0012345" stays a text.
sheet.write_rows([("id", "zip", "units", "price", "day")])
n = sheet.write_rows(db.execute("select * from orders"), row=2)
print(f"{n} cells from sqlite3.Row objects; zip {sheet.get_value_cell(2, 2)!r} is text:",
      sheet.cell(2, 2).data_type == "s")

# Python values: bool, int, float, date, datetime, Decimal; None writes no cell.
values = (True, 2**40, 1.5, datetime.date(2026, 12, 14), decimal.Decimal("2.50"), None)
n = sheet.write_rows([values], row=5)
print(f"{n} cells:", [c.data_type for c in sheet.find_cells_range_rows(5, 5)],
      [sheet.get_value_cell(5, c) for c in range(1, 6)])

# A call that fails names the cell and writes nothing.
try:
    sheet.write_rows([("fine", "fine"), ("fine", object())], row=7)
except TypeError as error:
    print("refused:", error, "| row 7 untouched:", sheet.get_value_cell(7, 1) == "")

# write_arrow takes any object with the Arrow PyCapsule interface: polars, pandas, pyarrow, ...
try:
    import pyarrow as pa
except ImportError:
    print("pyarrow is not installed: write_arrow skipped")
else:
    table = pa.table({"id": [1, 2, None], "zip": ["0012345", "0054321", "0099999"],
                      "when": [datetime.datetime(2026, 12, 14, 9, 30)] * 3})
    frame = book.add_sheet("Frame")
    n = frame.write_arrow(table)
    print(f"write_arrow: {n} cells; header {[frame.get_value_cell(1, c) for c in (1, 2, 3)]}, "
          f"row 4 id (a null) written: {frame.find_value_by_coords(4, 1) is not None}")
