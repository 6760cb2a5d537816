"""A tour of plexa: build a small workbook, read it back, search it, export it as JSON, and read
sheets made elsewhere (plain dicts, or objects with attributes) through the read-only layer."""

import datetime
import json
import os
import tempfile

import plexa
from plexa import Book, Service, column_number_to_letter, get_letter_coordinate, readable
from plexa.readable import Finder


def coordinates() -> None:
    print(f"plexa {plexa.version()}")
    for col in (1, 26, 27, 703, 16384):
        print(f"  column {col:>5} -> {column_number_to_letter(col)}")
    print(f"  row 10, column 28 -> {get_letter_coordinate(10, 28)}")


def build_book() -> Book:
    book = Book()
    sales = book.add_sheet("Sales")
    sales.cell(1, 1, "Region")
    sales.cell(1, 2, "Units")
    sales.cell(1, 3, "Price")
    rows = [("North", "120", "9.5"), ("South", "80", "12.25"), ("East", "64", "TRUE")]
    for r, (region, units, price) in enumerate(rows, start=2):
        sales.cell(r, 1, region)
        sales.cell(r, 2, units)      # parsed as an Integer
        sales.cell(r, 3, price)      # a Number, or a Bool for "TRUE"
    total = sales.cell(5, 2)
    total.formula = "=SUM(B2:B4)"
    total.style = "bold"
    stamp = sales.cell(6, 1)
    stamp.set_value_datetime(datetime.datetime(2026, 12, 13, 9, 30, 0, 250000))
    sales.add_merge_cells(6, 6, 1, 3)
    sales.add_comment(5, 2, "checked against the ledger", "ann")
    sales.set_width_column(1, 30)
    sales.set_height_row(1, 28.5)
    sales.set_hidden_row(7, True)

    notes = book.add_sheet("Notes", "hidden")
    notes.cell(1, 1, "Quarterly figures, unaudited")
    book.copy_sheet(sales)  # shares the cells, named "Sheet 3"
    return book


def show(book: Book) -> None:
    print(repr(book))
    for sheet in book.sheets:
        print(f"  {sheet!r} state={sheet.sheet_state} max=({sheet.max_row}, {sheet.max_column})")
    sales = book.get_sheet_name("Sales")
    for cell in sales.cells:
        kind = "formula" if cell.is_formula else cell.data_type
        print(f"    {cell.letter:>4} {kind:>7} {cell.value!r}")
    print(f"  B5 formula: {sales.cell(5, 2).formula}, style: {sales.cell(5, 2).style}")
    print(f"  merged: {sales.merge_cells}")
    print(f"  comments: {[(c.coordinate, c.author, c.text) for c in sales.comments]}")
    print(f"  width A: {sales.get_width_by_column(1)}, height 1: {sales.get_height_by_row(1)}")
    print(f"  row 2 in columns 1..2: {[c.value for c in sales.get_cells_by_range(2, 2, 1, 2)]}")


def search(book: Book) -> None:
    sales = book.get_sheet_name("Sales")
    ledger = book.add_sheet("Ledger")
    lines = ["Opening", "rent 1200", "power 310", "Closing", "Opening", "rent 1250", "Closing"]
    for r, text in enumerate(lines, start=1):
        ledger.cell(r, 1, text)
        ledger.cell(r, 2, str(r * 10))
    print("searches:")
    print(f"  the text 'North': {sales.find_cell_by_str('North')!r}")
    print(f"  the pattern '^(north|south)$': {[c.letter for c in sales.find_cells_by_regex('^(north|south)$')]}")
    print(f"  B3 by letter: {sales.find_cell_by_letter('b3').value}")
    print(f"  rows 2 to 3: {[c.letter for c in sales.find_cells_range_rows(2, 3)]}")
    print(f"  markers: {[c.value for c in ledger.find_cells_multi_regex('^opening$', '^closing$')]}")
    band = ledger.find_cells_between_regex("^opening$", "^closing$")
    print(f"  first band: {[c.value for c in band]}")
    try:
        ledger.find_cells_by_regex("rent (")
    except RuntimeError as error:
        print(f"  a bad pattern: {error}")
    ledger.delete_rows(1, 4)  # drop the first band; the rest moves up
    print(f"  after deleting rows 1-4: {[c.value for c in ledger.cells if c.column == 1]}")


def host_cell(row, column, value, data_type="s", formula=None, style_id=None):
    """A cell as another program might hand it over: a dict with the six keys plexa reads."""
    return {"row": row, "column": column, "value": value, "formula": formula,
            "data_type": data_type, "style_id": style_id}


class Tally:
    """A sheet kept as an object: plexa reads its fields as attributes."""

    def __init__(self, name, counts):
        self.name, self.sheet_state, self.merge_cells = name, "visible", [[1, 1, 1, 2]]
        self.cells = [host_cell(1, 1, "Item"), host_cell(1, 2, "Count")]
        for r, (item, n) in enumerate(counts.items(), start=2):
            self.cells += [host_cell(r, 1, item), host_cell(r, 2, n, "n")]


def read_only(book: Book) -> None:
    """Sheets made by other code, read once into plexa's records and searched there."""
    q1 = {"name": "Q1", "sheet_state": "visible", "merge_cells": [[1, 1, 1, 2]], "cells": [
        host_cell(1, 1, "Region"), host_cell(1, 2, "Total"),
        host_cell(2, 1, "North"), host_cell(2, 2, 1180, "n"),
        host_cell(3, 1, "South"), host_cell(3, 2, 962.5, "n"),
        host_cell(4, 2, 2142.5, "f", formula="=SUM(B2:B3)", style_id="bold"),
    ]}
    q2 = {**q1, "name": "Q2", "merge_cells": None,
          "cells": [host_cell(1, 1, "Region"), host_cell(2, 1, "East")]}
    # A book's own export reads back too, once every cell carries "formula" and "style_id".
    exported = book.to_dict()["sheets"][0]
    for cell in exported["cells"]:
        cell.setdefault("formula", None)
        cell.setdefault("style_id", None)
    finder = Finder([q1, q2, Tally("Stock", {"bolts": 40, "nuts": 75}), exported])
    print(f"read-only: {finder!r}: {[s.name for s in finder.sheets]}")
    q1_sheet = finder.find_sheet_by_name("Q1")
    print(f"  {q1_sheet!r}, merged {q1_sheet.merge_cells}, max=({q1_sheet.max_row}, {q1_sheet.max_column})")
    for cell in q1_sheet.cells:
        extra = f" {cell.formula} ({cell.style})" if cell.is_formula else ""
        print(f"    {cell.letter:>3} {cell.data_type:>2} {cell.value!r}{extra}")
    quarters = ["Q1", "Q2"]
    print(f"  the quarters: {[s.name for s in finder.get_sheets_with_names(quarters)]}, "
          f"the others: {[s.name for s in finder.get_sheets_without_names(quarters)]}")
    stock = finder.find_sheet_by_regex("(?i)^stock$")
    print(f"  Stock B3 by coordinates: {stock.find_cell_by_coords(3, 2).value}, "
          f"counts: {stock.find_values_by_col_rows(2, [2, 3])}")
    print(f"  Q1 cells matching 'north|south': {[c.letter for c in q1_sheet.find_cells_by_regex('north|south')]}")
    print(f"  {finder.get_sheet_index(3).name}: {[c.value for c in finder.get_sheet_index(3).find_cells_by_str('North')]}")
    # The functions of plexa.readable search any list of cells: ReadableCells and host cells alike.
    cells = q1_sheet.cells + [host_cell(9, 1, "North (late entry)")]
    print(f"  readable.find_cells_by_regex('^north', ...): "
          f"{[(c.letter, c.value) for c in readable.find_cells_by_regex('^north', cells)]}")


class MonthlyReport(Service):
    """A report service: builds its sheets from whatever its connection provides."""

    def summary_0(self, sheets, /, **kwargs):
        sheet = self._add_sheet(kwargs.get("title", "Summary"))
        for r, (name, value) in enumerate(self._conn_db.items(), start=1):
            sheet.cell(r, 1, name)
            sheet.cell(r, 2, str(value))
        return sheet

    def _fmt_0(self, **kwargs):
        return self.to_json()


def main() -> None:
    coordinates()
    book = build_book()
    show(book)
    search(book)
    document = book.to_json()
    print(f"book JSON: {len(document)} characters, {len(book.to_dict()['sheets'])} sheets")
    print(document[:160] + "...")
    read_only(book)

    report = MonthlyReport({"orders": 42, "returns": 3, "margin": 0.27})
    report.summary_0([], title="December")
    print(repr(report))
    print(json.dumps(json.loads(report._fmt_0()), indent=None))

    # The book as a spreadsheet file; "bold" is the style id the total cell carries.
    path = os.path.join(tempfile.gettempdir(), "plexa-demo.xlsx")
    book.save(path, styles={"bold": {"bold": True, "num_format": "#,##0"}})
    print(f"saved the book as {path}")


if __name__ == "__main__":
    main()
