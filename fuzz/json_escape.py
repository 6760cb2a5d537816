"""Fuzz target: JSON escaping. Every text written into a book (sheet name and state, cell value,
formula, style, hidden value, comment text and author) comes back equal through json.loads of
to_json; a text that cannot be encoded is refused and changes nothing."""

from __future__ import annotations

import json

from common import check, fuzz

import atheris
from plexa import Book


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    texts = [fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 40)) for _ in range(8)]
    book = Book()
    sheet = book.add_sheet(texts[0], sheet_state=texts[1])
    cell = sheet.cell(1, 1)
    cell.value = texts[2]
    shown = cell.value
    cell.style = texts[3]
    cell.hidden_value = texts[4]
    sheet.add_comment(2, 2, texts[5], texts[6])
    sheet.cell(3, 3).formula = texts[7]
    handle = sheet.cell(1, 1)  # fetching a cell sets a non-formula cell's data type to "s"
    before = book.to_json()
    try:  # may hold a lone surrogate: refused, nothing written
        handle.value = fdp.ConsumeUnicode(8)
    except UnicodeEncodeError:
        check(book.to_json() == before, "a refused text changed the book")
    handle.value = texts[2]

    doc = json.loads(book.to_json())["sheets"][0]
    check((doc["name"], doc["sheet_state"]) == (texts[0], texts[1]), "name and state")
    first, formula_cell = doc["cells"]
    if cell.data_type == "s":
        check(first["value"] == (shown or None), "value")
    check((first["style_id"], first["hidden_value"]) == (texts[3], texts[4]), "style, hidden")
    check(formula_cell["formula"] == texts[7], "formula")
    comment = doc["comments"][0]
    check((comment["text"], comment["author"]) == (texts[5], texts[6]), "comment")


if __name__ == "__main__":
    fuzz(test_one_input)
