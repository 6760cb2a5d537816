"""The round-trip law of .xlsx saving: whatever book the format can hold, Book.load of the saved
file is the book that was saved (its JSON document equal, less what the format has no place for:
hidden values and style ids). Checked over random books, with openpyxl and python-calamine reading
the same files."""

from __future__ import annotations

import io
from datetime import datetime, timedelta
from typing import Any

import openpyxl
import pytest
from openpyxl.utils.escape import unescape
from hypothesis import HealthCheck, given, settings, strategies as st
from plexa import Book
from python_calamine import CalamineWorkbook

# Every character a str can hold in UTF-8 (no lone surrogates), the awkward ones often.
texts = st.text(
    st.one_of(
        st.characters(codec="utf-8"),
        st.sampled_from(["\x00", "\x01", "\t", "\n", "\r", "\ufffe", "\uffff", "_", "&", "<", " "]),
    ),
    max_size=12,
) | st.sampled_from(["", " ", "_x0041_", "a\r\nb", "_x005F_"])
# Sheet names: any characters but those a name cannot hold (made unique by a prefix).
names = texts.map(lambda t: "".join(c for c in t if c not in "[]:*?/\\\x00'")[:20])
# Date-times to the millisecond (what a serial keeps): from 1900 on, and times of day alone.
dates = st.datetimes(datetime(1900, 1, 1), datetime(9999, 12, 31, 23, 59, 59)).map(
    lambda d: d.replace(microsecond=d.microsecond // 1000 * 1000))
times = st.integers(0, 86_399_999).map(lambda ms: datetime(1899, 12, 30) + timedelta(milliseconds=ms))
values = st.one_of(
    st.tuples(st.just("text"), texts),
    st.tuples(st.just("number"), st.floats(allow_nan=False, allow_infinity=False)),
    st.tuples(st.just("integer"), st.integers(-(2**31), 2**31 - 1)),
    st.tuples(st.just("bool"), st.booleans()),
    st.tuples(st.just("datetime"), dates | times),
    st.tuples(st.just("empty"), st.none()),
)
cells = st.dictionaries(st.tuples(st.integers(1, 60), st.integers(1, 30)),
                        st.tuples(values, st.none() | texts.map(lambda f: "=" + f)), max_size=40)
sheets = st.fixed_dictionaries({
    "name": names,
    "state": st.sampled_from(["visible", "hidden", "veryHidden"]),
    "cells": cells,
    "heights": st.dictionaries(st.integers(1, 80), st.tuples(st.floats(0, 409), st.booleans()), max_size=5),
    "widths": st.dictionaries(st.integers(1, 40), st.tuples(st.floats(0, 255), st.booleans()), max_size=5),
    "merges": st.lists(st.tuples(st.integers(1, 3), st.integers(1, 3)), max_size=3),
    "comments": st.dictionaries(st.tuples(st.integers(1, 60), st.integers(1, 30)), st.tuples(texts, texts),
                                max_size=3),
})
books = st.lists(sheets, min_size=1, max_size=3)


def build(spec: list[dict[str, Any]]) -> Book:
    book = Book()
    for i, s in enumerate(spec):
        # The first sheet is visible: a file shows at least one.
        sheet = book.add_sheet(f"S{i}{s['name']}", "visible" if i == 0 else s["state"])
        for (row, col), ((kind, value), formula) in s["cells"].items():
            cell = sheet.cell(row, col)
            if kind == "text":
                cell.set_value_text(value)
            elif kind == "number":
                cell.set_value_number(value)
            elif kind == "integer":
                cell.set_value_integer(value)
            elif kind == "bool":
                cell.set_value_bool(value)
            elif kind == "datetime":
                cell.set_value_datetime(value)
            if formula is not None:
                cell.formula = formula
        for row, (height, hidden) in s["heights"].items():
            sheet.set_height_row(row, height)
            sheet.set_hidden_row(row, hidden)
        for col, (width, hidden) in s["widths"].items():
            sheet.set_width_column(col, width)
            sheet.set_hidden_column(col, hidden)
        for k, (rows, cols) in enumerate(s["merges"]):  # side by side, never overlapping
            sheet.add_merge_cells(100, 99 + rows, 4 * k + 1, 4 * k + cols)
        for (row, col), (text, author) in s["comments"].items():
            sheet.add_comment(row, col, text, author)
    return book


def document(book: Book) -> dict[str, Any]:
    """The JSON document less what the format has no place for."""
    doc = book.to_dict()
    for sheet in doc["sheets"]:
        for cell in sheet["cells"]:
            cell.pop("hidden_value", None)
            cell.pop("style_id", None)
    return doc


def readable_by_others(data: bytes, book: Book) -> None:
    wb = openpyxl.load_workbook(io.BytesIO(data))
    doc = book.to_dict()["sheets"]
    names = [s["name"] for s in doc]
    # openpyxl and calamine leave a name's _xHHHH_ escapes as they are.
    assert [unescape(n) for n in wb.sheetnames] == names
    assert [ws.sheet_state for ws in wb] == [s["sheet_state"] for s in doc]
    calamine = CalamineWorkbook.from_filelike(io.BytesIO(data))
    assert [unescape(n) for n in calamine.sheet_names] == names
    for i, (sheet, ws) in enumerate(zip(doc, wb)):
        rows = calamine.get_sheet_by_index(i).to_python(skip_empty_area=False)
        for cell in sheet["cells"]:
            if cell["data_type"] in ("n", "b"):
                where = (sheet["name"], cell["row"], cell["column"])
                assert ws.cell(cell["row"], cell["column"]).value == cell["value"], where
                assert rows[cell["row"] - 1][cell["column"] - 1] == cell["value"], where


# Escapes make a long name longer in the file, which openpyxl warns of.
@pytest.mark.filterwarnings("ignore:Title is more than 31 characters")
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(books, st.sampled_from([0, 1, 6]))
def test_a_saved_book_loads_back_as_itself(spec: list[dict[str, Any]], level: int) -> None:
    book = build(spec)
    out = io.BytesIO()
    book.save(out, compresslevel=level)
    data = out.getvalue()
    assert document(Book.load(io.BytesIO(data))) == document(book)
    readable_by_others(data, book)


# Texts that the writer escapes: controls, U+FFFE and U+FFFF, and what reads as an escape.
ESCAPED = ["a\x01b", "_x0041_", "\ufffe\uffff", "x_x005F_y", "\x1f"]


def test_escaped_names_formulas_cached_texts_and_authors_come_back() -> None:
    book = Book()
    for i, text in enumerate(ESCAPED):
        sheet = book.add_sheet(f"{i}{text}")
        cell = sheet.cell(1, 1, text)
        cell.formula = f'="{text}"'
        sheet.add_comment(1, 1, "note", text)
    out = io.BytesIO()
    book.save(out)
    assert document(Book.load(io.BytesIO(out.getvalue()))) == document(book)
    formulas = openpyxl.load_workbook(io.BytesIO(out.getvalue()))
    cached = openpyxl.load_workbook(io.BytesIO(out.getvalue()), data_only=True)
    assert [unescape(n) for n in formulas.sheetnames] == [f"{i}{t}" for i, t in enumerate(ESCAPED)]
    for text, ws, values in zip(ESCAPED, formulas, cached):
        assert unescape(ws["A1"].value) == f'="{text}"'
        assert unescape(values["A1"].value) == text
        assert unescape(ws["A1"].comment.author) == text
