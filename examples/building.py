"""Building a book: how text values are parsed, exact text, formulas, styles, sizes, merges and
comments, and handles that share one record."""

import datetime

from plexa import DEFAULT_COLUMN_WIDTH, Book

book = Book()
sheet = book.add_sheet("Prices")

# Text given to cell() or Cell.value is parsed into a typed value.
texts = ["120", "2.50", "TRUE", "2024-03-01 08:05:09", "0012345", "North", ""]
for col, text in enumerate(texts, 1):
    cell = sheet.cell(1, col, text)
    print(f"{text!r:24} -> value {cell.value!r:24} data_type {cell.data_type}")

# set_value_text keeps a text exactly; the typed setters store what they are given.
zip_code = sheet.cell(2, 1)
zip_code.set_value_text("0012345")
sheet.cell(2, 2).set_value_integer(7)
sheet.cell(2, 3).set_value_number(3)
sheet.cell(2, 4).set_value_bool(False)
sheet.cell(2, 5).set_value_datetime(datetime.datetime(2026, 12, 14, 9, 30, 0, 250000))
print("typed:", [sheet.get_value_cell(2, c) for c in range(1, 6)])

# A formula keeps the value as its cached result; setting a value clears the formula.
total = sheet.cell(3, 2, "10")
total.formula = "=B1+B2"
print("formula:", total.formula, total.data_type, total.value, total.is_formula)
total.value = "11"
print("after a new value:", total.formula, total.data_type)

# Handles share one record: a change through one shows through every other.
a, b = sheet.cell(1, 6), sheet.cell(1, 6)
a.style = "bold"
print("two handles:", a is b, b.style)

# Sizes, hiding, merges (rows first, then columns) and comments.
sheet.set_width_column(1, 30)
sheet.set_height_row(1, 28.5)
sheet.set_hidden_column(7, True)
sheet.add_merge_cells(4, 4, 1, 3)          # A4:C4: start_row, end_row, start_col, end_col
sheet.add_comment(3, 2, "checked against the ledger", "ann")
print("width A:", sheet.get_width_by_column(1), "width B:", sheet.get_width_by_column(2),
      DEFAULT_COLUMN_WIDTH)
print("merges:", sheet.merge_cells, "comments:",
      [(c.coordinate, c.author, c.text) for c in sheet.comments])

# Deleting rows moves the cells below up; every handle sees its new place.
below = sheet.cell(5, 1, "moves up")
sheet.delete_rows(2, 1)
print("after delete_rows(2, 1):", below.letter, "merges stay:", sheet.merge_cells)
print(repr(sheet), "max_row", sheet.max_row, "max_column", sheet.max_column)
