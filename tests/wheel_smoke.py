"""A short run of an installed plexa: build a workbook, read a range, search it, export it, save it.

Run it with the interpreter plexa is installed in, from outside the checkout. It checks its own
results and prints one JSON line: where the extension was loaded from, whether the search ran,
and every shared library the process has mapped (so a caller can see which copies were used).
"""

from __future__ import annotations

import io
import json
import zipfile

import plexa
from plexa import Book, Sheet

ROWS = 300


def build() -> Book:
    book = Book()
    sheet = book.add_sheet("Stock")
    sheet.cell(1, 1, "Item")
    sheet.cell(1, 2, "Units")
    for row in range(2, ROWS + 1):
        sheet.cell(row, 1, f"item {row}")
        sheet.cell(row, 2, str(row * 3))
    return book


def check_ranges(sheet: Sheet) -> None:
    block = sheet.get_cells_by_range(10, 12, 2, 2)
    assert [(c.row, c.column, c.value, c.is_value_integer) for c in block] == [
        (10, 2, "30", True),
        (11, 2, "33", True),
        (12, 2, "36", True),
    ]
    column = sheet.get_cells_by_range(start_col=2, end_col=2)
    assert [c.row for c in column] == list(range(1, ROWS + 1))


def check_search(sheet: Sheet) -> None:
    found = sheet.find_cells_by_str("item 7")
    assert [(c.row, c.column) for c in found] == [(7, 1)]
    assert [c.row for c in sheet.find_cells_by_regex("^item 1[0-2]$")] == [10, 11, 12]


def check_export(book: Book) -> None:
    document = json.loads(book.to_json())
    assert document == book.to_dict()
    (sheet,) = document["sheets"]
    assert sheet["name"] == "Stock"
    assert len(sheet["cells"]) == 2 * ROWS
    assert sheet["cells"][-1] == {"row": ROWS, "column": 2, "value": 3 * ROWS, "data_type": "n"}


def check_save(book: Book) -> None:
    stream = io.BytesIO()
    book.save(stream)
    with zipfile.ZipFile(stream) as archive:
        sheet = archive.read("xl/worksheets/sheet1.xml").decode()
    assert f'<c r="B{ROWS}"><v>{3 * ROWS}</v></c>' in sheet


def mapped_libraries() -> list[str]:
    with open("/proc/self/maps", encoding="utf-8") as maps:
        fields = (line.split(maxsplit=5) for line in maps)
        return sorted({f[5].strip() for f in fields if len(f) == 6 and ".so" in f[5]})


def main() -> None:
    book = build()
    sheet = book.get_sheet_index(0)
    assert sheet is not None
    check_ranges(sheet)
    check_search(sheet)
    check_export(book)
    check_save(book)
    assert Book.from_json(book.to_json()).to_json() == book.to_json()
    report = {
        "extension": plexa._plexa.__file__,
        "libraries": mapped_libraries(),
    }
    print(json.dumps(report))


if __name__ == "__main__":
    main()
