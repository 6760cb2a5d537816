"""Every search of a sheet over one small sheet, with its answer."""

from plexa import Book

book = Book()
sheet = book.add_sheet("Template")
grid = [
    ["Report", "Q1", "", "x"],
    ["START items", "", "", ""],
    ["bolts", "120", "0.25", ""],
    ["Nuts", "80", "0.1", ""],
    ["END items", "", "", ""],
    ["Total", "200", "", ""],
    ["  total ", "5.0", "TRUE", ""],
]
for r, row in enumerate(grid, 1):
    for c, text in enumerate(row, 1):
        if text:
            sheet.cell(r, c, text)


def refs(found):
    if found is None or isinstance(found, str):
        return found
    return found.letter if hasattr(found, "letter") else [c.letter for c in found]


searches = [
    ("find_cells_by_str", "total"),          # trimmed, exact, case-sensitive
    ("find_cells_by_str", "5"),              # the number 5.0 reads "5"
    ("find_cells_by_str", "true"),           # a boolean reads "true"
    ("find_cells_by_regex", "^total"),       # case-insensitive, anywhere unless anchored
    ("find_cells_by_regex", "(?-i)^TOTAL"),  # an inline flag turns case back on
    ("find_cell_by_regex", "^nuts$"),
    ("find_cell_by_letter", "b3"),
    ("find_value_by_coords", 3, 2),
    ("find_value_by_coords", 9, 9),
    ("find_cells_range_rows", 3, 4),
    ("find_cells_range_cols", 3, 4),
    ("find_cells_for_cols_by_regex", "^\\d+$", 4),   # rows up to 4, every column
    ("find_cells_for_rows_by_regex", "^\\d+$", 2),   # columns up to 2, every row
    ("find_cells_multi_regex", "^start", "^end"),    # the markers: opener, closer, ...
    ("find_cells_between_regex", "^start", "^end"),  # every cell of rows 2..5
]
for name, *args in searches:
    call = f"{name}({', '.join(map(repr, args))})"
    print(f"{call:48} -> {refs(getattr(sheet, name)(*args))}")

try:
    sheet.find_cells_by_regex("(unclosed")
except RuntimeError as error:
    print("a bad pattern:", error)

# A runaway pattern spends its budget on each cell and counts as no match; it does not hang.
sheet.cell(10, 1, "a" * 30 + "b")
print("runaway pattern:", refs(sheet.find_cells_by_regex("(a+)+$")))
