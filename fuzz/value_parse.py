"""Fuzz target: the value parse through the cell value setter. Any text is accepted; its text form
parses back to itself; integer texts become Integer exactly when they fit in 32 bits; the cell
exports as JSON that reads back."""

from __future__ import annotations

import json
import re

from common import check, fuzz

import atheris
from plexa import Book

INTEGER = re.compile(r"[+-]?[0-9]+")


def test_one_input(data: bytes) -> None:
    text = atheris.FuzzedDataProvider(data).ConsumeUnicodeNoSurrogates(len(data))
    book = Book()
    cell = book.add_sheet("s").cell(1, 1)
    cell.value = text
    shown = cell.value
    check(cell.data_type in ("s", "n", "b", "d"), "data type")
    again = book.add_sheet("t").cell(1, 1, shown)
    # Number -0 reads "-0", which parses as Integer 0: the one text form that is not a fixed point.
    check(again.value == shown or shown == "-0", f"{text!r} reads {shown!r}, then {again.value!r}")
    if INTEGER.fullmatch(text):
        fits = -(2**31) <= int(text) < 2**31
        check(cell.is_value_integer == fits, f"integer {text!r}")
        check(not fits or int(shown) == int(text), f"integer {text!r} shown as {shown!r}")
    if text == "":
        check(cell.is_value_empty, "empty")
    exported = json.loads(book.to_json())["sheets"][0]["cells"][0]["value"]
    if cell.data_type == "s":
        check(exported == (shown or None), f"exported {exported!r} for {shown!r}")
    elif cell.is_value_integer:
        check(exported == int(shown), f"exported {exported!r} for {shown!r}")


if __name__ == "__main__":
    fuzz(test_one_input)
