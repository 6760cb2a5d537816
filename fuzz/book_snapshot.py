"""Fuzz target: reading a book's snapshot (what a pickle of a Book carries). Any bytes either make a
book or raise ValueError, leaving the book without sheets; a book made from them exports, and its
own snapshot reads back to the same snapshot."""

from __future__ import annotations

import math
from datetime import datetime

from common import check, fuzz

import atheris
from plexa import Book


def seed() -> bytes:
    """A snapshot with every kind of field, for the fuzzer to change bytes of."""
    book = Book()
    s = book.add_sheet("seed", "hidden")
    s.cell(1, 1, "text").style = "7"
    s.cell(1, 2, "42").formula = "=1"
    s.cell(1, 3).set_value_number(math.inf)
    s.cell(1, 4).set_value_bool(True)
    s.cell(2, 1).set_value_datetime(datetime(2024, 3, 1, 8, 5, 9, 250))
    s.cell(2, 2).hidden_value = "h"
    s.cell(2, 1)
    s.add_merge_cells(1, 2, 1, 3)
    s.set_height_row(2, 31.5)
    s.set_hidden_column(3, True)
    s.add_comment(1, 1, "note", "ann")
    return book.__reduce__()[2]


SEED = seed()


def snapshot(book: Book) -> bytes:
    state: bytes = book.__reduce__()[2]
    return state


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    if fdp.ConsumeBool():
        # Bytes of the seed overwritten at some place: deep faults, past the header's checks.
        at = fdp.ConsumeIntInRange(0, len(SEED))
        patch = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 16))
        data = SEED[:at] + patch + SEED[at + len(patch) :]
    else:
        data = fdp.ConsumeBytes(fdp.remaining_bytes())
    book = Book()
    try:
        book.__setstate__(data)
    except ValueError:
        check(book.sheets == [], "a refused snapshot left sheets")
        return
    book.to_json()
    again = snapshot(book)
    back = Book()
    back.__setstate__(again)
    check(snapshot(back) == again, "a snapshot read back does not write the same bytes")


if __name__ == "__main__":
    fuzz(test_one_input)
