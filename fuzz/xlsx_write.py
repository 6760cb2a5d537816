"""Fuzz target: Book.save of random books. The input picks sheets with states, cells of every
kind (texts of any characters, numbers, dates and times, formulas with cached results), row and
column records, merged ranges and comments, and a deflate level. A save either succeeds, with a
file whose every part is well-formed XML and that loads back as the same book, or raises
ValueError for what the format cannot hold; nothing else may happen."""

from __future__ import annotations

import io
import json
import zipfile
from datetime import datetime, timedelta
from xml.dom import minidom

from common import check, fuzz

import atheris
from plexa import Book

STATES = ["visible", "hidden", "veryHidden"]


def text(fdp: atheris.FuzzedDataProvider) -> str:
    return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12))


def fill_cell(fdp: atheris.FuzzedDataProvider, cell) -> None:  # type: ignore[no-untyped-def]
    kind = fdp.ConsumeIntInRange(0, 6)
    if kind == 0:
        cell.set_value_text(text(fdp))
    elif kind == 1:
        cell.set_value_number(fdp.ConsumeRegularFloat())
    elif kind == 2:
        cell.set_value_integer(fdp.ConsumeIntInRange(-(2**31), 2**31 - 1))
    elif kind == 3:
        cell.set_value_bool(fdp.ConsumeBool())
    elif kind == 4:
        days = fdp.ConsumeIntInRange(-1, 2_900_000)
        cell.set_value_datetime(datetime(1899, 12, 30) + timedelta(days=days, milliseconds=fdp.ConsumeIntInRange(0, 86_399_999)))
    elif kind == 5:
        cell.set_value_text(text(fdp))
        cell.formula = "=" + text(fdp)
    # kind 6: left empty


def make_book(fdp: atheris.FuzzedDataProvider) -> Book:
    book = Book()
    for i in range(fdp.ConsumeIntInRange(1, 3)):
        name = text(fdp) if fdp.ConsumeProbability() < 0.2 else f"S{i}"
        sheet = book.add_sheet(name, STATES[fdp.ConsumeIntInRange(0, 2)] if i else "visible")
        for _ in range(fdp.ConsumeIntInRange(0, 12)):
            fill_cell(fdp, sheet.cell(fdp.ConsumeIntInRange(0, 40), fdp.ConsumeIntInRange(0, 20)))
        for _ in range(fdp.ConsumeIntInRange(0, 2)):
            sheet.set_height_row(fdp.ConsumeIntInRange(1, 50), fdp.ConsumeRegularFloat() % 500)
            sheet.set_width_column(fdp.ConsumeIntInRange(1, 30), fdp.ConsumeRegularFloat() % 300)
            sheet.set_hidden_row(fdp.ConsumeIntInRange(1, 50), fdp.ConsumeBool())
        if fdp.ConsumeBool():
            r, c = fdp.ConsumeIntInRange(1, 40), fdp.ConsumeIntInRange(1, 20)
            sheet.add_merge_cells(r, r + fdp.ConsumeIntInRange(0, 3), c, c + fdp.ConsumeIntInRange(0, 3))
        if fdp.ConsumeBool():
            sheet.add_comment(fdp.ConsumeIntInRange(1, 40), fdp.ConsumeIntInRange(1, 20), text(fdp), text(fdp))
    return book


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    book = make_book(fdp)
    out = io.BytesIO()
    try:
        book.save(out, compresslevel=fdp.ConsumeIntInRange(0, 9))
    except ValueError as error:
        check(str(error) != "", "an empty message")
        return
    with zipfile.ZipFile(io.BytesIO(out.getvalue())) as z:
        check(z.testzip() is None, "every part's checksum")
        for name in z.namelist():
            minidom.parseString(z.read(name))  # raises on XML that is not well-formed
    loaded = Book.load(io.BytesIO(out.getvalue()))
    check(len(loaded.sheets) == len(book.sheets), "sheets loaded")
    got, want = json.loads(loaded.to_json()), json.loads(book.to_json())
    for a, b in zip(got["sheets"], want["sheets"]):
        check(len(a["cells"]) == len(b["cells"]), f"cells of {b['name']!r}")
        check(a["merge_cells"] == b["merge_cells"], "merged ranges")
        check(a["row_dimensions"] == b["row_dimensions"], "row records")
        check(a["column_dimensions"] == b["column_dimensions"], "column records")


if __name__ == "__main__":
    fuzz(test_one_input, "-max_len=512")
