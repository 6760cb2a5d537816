"""Reading workbooks received from elsewhere: Book.load and Finder.load of an .xlsx file, and
Finder over other code's sheet objects (dicts, or objects with attributes)."""

import io
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from plexa import Book
from plexa.readable import Finder, create_finder, find_cells_by_regex

# A file written by another program (here: made with plexa itself, then read back).
source = Book()
sheet = source.add_sheet("Totals")
sheet.write_rows([("Region", "Units"), ("North", 120), ("South", 80), ("Total", 200)])
path = Path(tempfile.mkdtemp()) / "received.xlsx"
source.save(path)

book = Book.load(path)                          # a writable book: change it and save again
totals = book.get_sheet_name("Totals")
print("Book.load:", repr(totals), [c.value for c in totals.find_cells_by_regex("^total")])

finder = Finder.load(io.BytesIO(path.read_bytes()))   # read-only views, from a file object
view = finder.find_sheet_by_name("Totals")
print("Finder.load:", repr(finder), view.find_values_by_row_cols(2, [1, 2]))


# Other code's objects: anything with these fields as attributes, or dicts with them as keys.
@dataclass
class HostCell:
    row: int
    column: int
    value: object
    formula: str | None = None
    data_type: str = "n"
    style_id: str | None = None


@dataclass
class HostSheet:
    name: str
    cells: list = field(default_factory=list)
    sheet_state: str = "visible"
    merge_cells: list = field(default_factory=list)


objects = HostSheet("Objects", [
    HostCell(1, 1, "Region", data_type="s"),
    HostCell(2, 1, "North", data_type="s"),
    HostCell(2, 2, "120"),                     # parsed: an integer
    HostCell(3, 2, "0012", data_type="s"),     # data_type "s": kept as text
])
as_dicts = {"name": "Dicts", "sheet_state": "hidden", "merge_cells": [(1, 1, 1, 2)],
            "cells": [{"row": 1, "column": 1, "value": "North", "formula": None,
                       "data_type": "s", "style_id": None}]}
finder = create_finder([objects, as_dicts])
first = finder.get_sheet_index(0)
print("host objects:", [s.name for s in finder.sheets],
      "B2 is an integer:", first.find_cell_by_coords(2, 2).is_value_integer,
      "B3 kept as text:", first.get_value_cell(3, 2))
print("by regex:", finder.find_sheet_by_regex("^D").name,
      "without names:", [s.name for s in finder.get_sheets_without_names(["Dicts"])])

# The search functions run over any list of cells: read-only cells or host cells.
mixed = first.cells + as_dicts["cells"]
print("search a list:", [c.letter for c in find_cells_by_regex("north", mixed)])
