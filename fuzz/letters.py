"""Fuzz target: letter references. A reference either finds the cell that a plain reading of it
names (optional "$", one to three letters, optional "$", digits; the tail ignored; case-folded) or
raises ValueError; column letters made from any column number read back as that column."""

from __future__ import annotations

import re

from common import check, fuzz

import atheris
from plexa import Book, column_number_to_letter, get_letter_coordinate

REFERENCE = re.compile(r"\$?([A-Z]{1,3})?\$?([0-9]+)?")

BOOK = Book()
SHEET = BOOK.add_sheet("s")
for _r in (0, 1, 7, 12, 4294967295):
    for _c in (1, 2, 26, 27, 28, 731, 18278):
        SHEET.cell(_r, _c, f"{_r},{_c}")


def expected(reference: str) -> tuple[int, int] | None:
    m = REFERENCE.match(reference.upper())
    assert m is not None
    letters, digits = m.groups()
    if digits is None or int(digits) > 4294967295 or letters is None:
        return None
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(digits), col


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    col = fdp.ConsumeIntInRange(0, 65535)
    row = fdp.ConsumeIntInRange(0, 4294967295)
    letters = column_number_to_letter(col)
    check(get_letter_coordinate(row, col) == f"{letters}{row}", "reference text")
    if 0 < col <= 18278 and (row, col) in {(r, c) for r in (1, 7) for c in (1, 2, 27, 731)}:
        found = SHEET.find_cell_by_letter(f"{letters}{row}")
        check(found is not None and (found.row, found.column) == (row, col), "round trip")

    reference = fdp.ConsumeUnicodeNoSurrogates(32)
    want = expected(reference)
    try:
        found = SHEET.find_cell_by_letter(reference)
    except ValueError:
        check(want is None, f"{reference!r} refused, expected {want}")
        return
    check(want is not None, f"{reference!r} accepted")
    check(found is None or (found.row, found.column) == want, f"{reference!r} found {found}")
    check(found is not None or SHEET.get_value_cell(*want) == "", f"{reference!r} missed")


if __name__ == "__main__":
    fuzz(test_one_input)
