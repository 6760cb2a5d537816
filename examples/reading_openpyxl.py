"""Searching an openpyxl worksheet with plexa: a few lines map its fields to the ones plexa reads."""

from datetime import datetime

import openpyxl

from plexa.readable import Finder


def host_sheet(ws):
    """An openpyxl worksheet as a host sheet: a dict with the keys plexa reads."""
    # openpyxl holds a formula as the cell's value, with data type "f"
    cells = [
        {"row": c.row, "column": c.column,
         "value": None if c.data_type == "f" else c.value,
         "formula": c.value if c.data_type == "f" else None,
         "data_type": c.data_type, "style_id": c.style_id}
        for row in ws.iter_rows() for c in row if c.value is not None
    ]
    merges = [[r.min_row, r.max_row, r.min_col, r.max_col] for r in ws.merged_cells.ranges]
    return {"name": ws.title, "sheet_state": ws.sheet_state, "merge_cells": merges,
            "cells": cells}


wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
ws.append(["Region", "Units", "Shipped"])
ws.append(["North", 120, datetime(2024, 3, 1, 8, 5, 9)])
ws.append(["South", 80, datetime(2024, 3, 2)])
ws.append(["Total", "=SUM(B2:B3)"])
ws.merge_cells("A5:C5")
ws["A5"] = "0012 kept as text"

finder = Finder([host_sheet(s) for s in wb.worksheets])
orders = finder.find_sheet_by_name("Orders")
print(repr(orders), orders.merge_cells)
for cell in orders.find_cells_by_regex("^(north|total|0012)"):
    print(cell.letter, repr(cell.value), cell.data_type)
shipped, total = orders.find_cell_by_letter("C2"), orders.find_cell_by_letter("B4")
print("C2:", shipped.value, shipped.is_value_datetime, "B4:", total.formula)
