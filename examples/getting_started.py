"""A first report: rows from a database (sqlite3 here) into a styled .xlsx file."""

import sqlite3
import sys
import tempfile
from pathlib import Path

from plexa import Book

db = sqlite3.connect(":memory:")
db.execute("create table orders (region text, product text, units integer, price real)")
db.executemany(
    "insert into orders values (?, ?, ?, ?)",
    [("North", "bolts", 120, 0.25), ("North", "nuts", 80, 0.1), ("South", "bolts", 64, 0.25),
     ("South", "washers", 300, 0.05), ("East", "nuts", 45, 0.1)],
)

book = Book()
sheet = book.add_sheet("Orders")
header = ("region", "product", "units", "price", "amount")
sheet.write_rows([header])
rows = db.execute("select region, product, units, price, units * price from orders order by 1, 2")
written = sheet.write_rows(rows, row=2)
last = sheet.max_row
total = sheet.cell(last + 1, 5)
total.set_value_number(db.execute("select sum(units * price) from orders").fetchone()[0])
total.formula = f"=SUM(E2:E{last})"  # after the value: setting a value clears the formula
for col in range(1, len(header) + 1):
    sheet.cell(1, col).style = "header"
    sheet.set_width_column(col, 14)
for r in range(2, last + 2):
    sheet.cell(r, 5).style = "money"

out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.mkdtemp()) / "orders.xlsx"
book.save(out, styles={"header": {"bold": True, "bg_color": "#D9E1F2"},
                       "money": {"num_format": "#,##0.00"}})
print(f"{written} cells from the database, total {total.value} ({total.formula})")
print(f"saved {out} ({out.stat().st_size} bytes)")
print(Book.load(out).get_sheet_name("Orders").get_value_cell(2, 1))
