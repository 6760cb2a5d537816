"""Pickling and copying of a Book: the same book comes back, every cell's value kind and value,
formula, data type, style and hidden value, and every sheet field; a damaged or hostile pickle
raises ValueError."""

from __future__ import annotations

import copy
import json
import math
import pickle
import struct
from collections.abc import Callable
from datetime import datetime
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from conftest import featured_book
from plexa import Book, Service

KINDS = ("empty", "bool", "numeric", "integer", "datetime")


def kind(cell: Any) -> str:
    return next((k for k in KINDS if getattr(cell, f"is_value_{k}")), "text")


def size_text(x: float) -> str:
    return repr(x)  # tells inf from NaN, which the export writes alike (null)


def describe(book: Book) -> list[Any]:
    """Everything a book holds, as far as Python can see it."""
    out = []
    for sheet, doc in zip(book.sheets, json.loads(book.to_json())["sheets"], strict=True):
        rows = doc["row_dimensions"].get("rows", {})
        columns = doc["column_dimensions"].get("columns", {})
        out.append(
            {
                "name": sheet.name,
                "state": sheet.sheet_state,
                "merges": sheet.merge_cells,
                "comments": [(c.row, c.column, c.text, c.author) for c in sheet.comments],
                "rows": {n: (r, size_text(sheet.get_height_by_row(int(n)))) for n, r in rows.items()},
                "columns": {
                    n: (c, size_text(sheet.get_width_by_column(int(n)))) for n, c in columns.items()
                },
                "defaults": (doc["row_dimensions"]["default_height"], doc["column_dimensions"]["default_width"]),
                "cells": [
                    (c.row, c.column, kind(c), c.value, c.formula, c.data_type, c.style, c.hidden_value)
                    for c in sheet.cells
                ],
            }
        )
    return out


def dumps_loads(protocol: int) -> Callable[[Book], Book]:
    return lambda b: pickle.loads(pickle.dumps(b, protocol=protocol))


COPIERS = [dumps_loads(p) for p in range(pickle.HIGHEST_PROTOCOL + 1)] + [copy.copy, copy.deepcopy]
COPIER_IDS = [f"pickle{p}" for p in range(pickle.HIGHEST_PROTOCOL + 1)] + ["copy", "deepcopy"]


def document_book() -> Book:
    """What only a document or a file gives: data type texts of any kind, date-times to the
    nanosecond and leap seconds, collapsed and outline levels, sizes that are not finite."""
    cells = [
        {"row": 1, "column": 1, "value": "2024-03-01T08:05:09.123456789", "data_type": "d"},
        {"row": 1, "column": 2, "value": "2016-12-31T23:59:60.500", "data_type": "d"},
        {"row": 1, "column": 3, "value": 5, "data_type": "weird", "style_id": "7"},
        {"row": 1, "column": 4, "value": None, "data_type": ""},
        {"row": 1, "column": 5, "value": "x", "data_type": "\u00e9"},
        {"row": 1, "column": 6, "value": None, "data_type": "n"},  # NaN
        {"row": 2, "column": 1, "value": 1.5, "formula": "", "data_type": "f", "hidden_value": "h"},
    ]
    dims = {"row_num": 3, "height": None, "hidden": False, "collapsed": True, "level": 7}
    doc = {
        "sheets": [
            {
                "name": "doc",
                "sheet_state": "veryHidden",
                "merge_cells": [[4294967295, 0, 65535, 0]],
                "cells": cells,
                "row_dimensions": {"rows": {"3": dims}, "default_height": None},
                "column_dimensions": {"default_width": 0.0},
                "comments": [],
            }
        ]
    }
    return Book.from_dict(doc)


def issue_book(long_text: bool = True) -> Book:
    """A book using every field, with the values the JSON route changed on its first sheet."""
    b = featured_book()
    s = b.sheets[0]
    s.cell(10, 1).set_value_datetime(datetime(2024, 3, 1, 8, 5))
    s.cell(10, 1)  # the data type becomes "s"; the value stays a date-time
    f = s.cell(10, 2)
    f.set_value_datetime(datetime(2024, 3, 1, 8, 5, 9, 250000))
    f.formula = "=NOW()"  # a formula with a date-time result
    for col, x in enumerate([math.inf, -math.inf, math.nan, -0.0, 5e-324, 1e300], 3):
        s.cell(10, col).set_value_number(x)
    s.cell(11, 1, "x" * (100_000 if long_text else 20)).style = "long"
    s.cell(11, 2).hidden_value = ""
    return b


@pytest.mark.parametrize("copier", COPIERS, ids=COPIER_IDS)
def test_every_kind_and_field_comes_back(copier: Callable[[Book], Book]) -> None:
    b = issue_book()
    back = copier(b)
    assert type(back) is Book and back is not b
    assert describe(back) == describe(b)
    document = document_book()
    assert describe(copier(document)) == describe(document)
    assert document.sheets[0].cells[0].value == "2024-03-01 08:05:09.123456789"
    cells = {c.letter: c for c in back.sheets[0].cells}
    assert (cells["A10"].data_type, kind(cells["A10"]), cells["A10"].value) == ("s", "datetime", "2024-03-01 08:05:00")
    assert (cells["B10"].data_type, kind(cells["B10"]), cells["B10"].formula) == ("f", "datetime", "=NOW()")
    assert [cells[x].value for x in ("C10", "D10", "E10", "F10")] == ["inf", "-inf", "NaN", "-0"]


def test_the_copy_shares_nothing_with_the_original() -> None:
    b = issue_book()
    for other in (pickle.loads(pickle.dumps(b)), copy.deepcopy(b), copy.copy(b)):
        other.sheets[0].cell(10, 1, "changed")
        other.sheets[0].add_comment(1, 1, "x", "y")
        other.add_sheet("more")
        assert kind(b.sheets[0].cell(10, 1)) == "datetime"
        assert len(b.sheets[0].comments) == 2 and len(b.sheets) == 3


def test_a_large_sheet_comes_back() -> None:
    # Enough cells for the snapshot to cut the sheet's cells into several blocks.
    b = Book()
    s = b.add_sheet("big")
    rows = [(f"r{r}", r, r + 0.5, r % 2 == 0, None) for r in range(12_000)]
    s.write_rows(rows)
    s.cell(5000, 2).formula = "=B4999+1"
    back = pickle.loads(pickle.dumps(b))
    assert describe(back) == describe(b)


texts = st.text(st.characters(exclude_categories=["Cs"]), max_size=20)
values = st.one_of(
    st.tuples(st.just("set_value_text"), texts),
    st.tuples(st.just("set_value_number"), st.floats()),
    st.tuples(st.just("set_value_integer"), st.integers(-(2**31), 2**31 - 1)),
    st.tuples(st.just("set_value_bool"), st.booleans()),
    st.tuples(st.just("set_value_datetime"), st.datetimes()),
    st.tuples(st.just("value"), texts),  # the value parse
)
cells = st.lists(
    st.tuples(
        st.integers(0, 40) | st.integers(0, 2**32 - 1),
        st.integers(0, 30) | st.integers(0, 65535),
        values,
        st.none() | texts,  # formula
        st.none() | texts,  # style
        st.none() | texts,  # hidden value
        st.booleans(),  # fetched again without a value: data type "s" unless a formula
    ),
    max_size=40,
)
sheets = st.lists(
    st.tuples(
        texts,
        texts,
        cells,
        st.lists(st.tuples(st.integers(0, 2**32 - 1), st.integers(0, 2**32 - 1), st.integers(0, 65535), st.integers(0, 65535)), max_size=3),
        st.lists(st.tuples(st.integers(0, 2**32 - 1), st.floats(), st.booleans()), max_size=3),
        st.lists(st.tuples(st.integers(0, 2**32 - 1), st.integers(0, 65535), texts, texts), max_size=3),
    ),
    max_size=3,
)


def build(drawn: list[Any]) -> Book:
    b = Book()
    for name, state, cell_list, merges, dims, comments in drawn:
        s = b.add_sheet(name, state)
        for row, col, (setter, value), formula, style, hidden, again in cell_list:
            c = s.cell(row, col)
            if setter == "value":
                c.value = value
            else:
                getattr(c, setter)(value)
            for field, text in (("formula", formula), ("style", style), ("hidden_value", hidden)):
                if text is not None:
                    setattr(c, field, text)
            if again:
                s.cell(row, col)
        for m in merges:
            s.add_merge_cells(*m)
        for n, size, hidden in dims:
            s.set_height_row(n, size)
            s.set_width_column(n & 0xFFFF, size)
            s.set_hidden_row(n, hidden)
        for row, col, text, author in comments:
            s.add_comment(row, col, text, author)
    return b


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sheets)
def test_drawn_books_come_back_the_same(drawn: list[Any]) -> None:
    b = build(drawn)
    expected = describe(b)
    assert describe(pickle.loads(pickle.dumps(b, protocol=pickle.HIGHEST_PROTOCOL))) == expected
    assert describe(copy.deepcopy(b)) == expected


# ---- damaged and hostile snapshots ----------------------------------------------------------


def snapshot(b: Book) -> bytes:
    cls, args, state = b.__reduce__()
    assert cls is Book and args == ()
    return state


def varint(n: int) -> bytes:
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def text(t: bytes) -> bytes:
    return varint(len(t)) + t


def document(*sections: tuple[int, bytes], version: int = 1) -> bytes:
    rest = b"".join(struct.pack("<IQ", tag, len(body)) + body for tag, body in sections)
    return b"PXBK" + struct.pack("<IQ", version, len(rest)) + rest


def one_sheet(*blocks: tuple[int, bytes], rows: bytes = varint(0), name: bytes = b"S") -> tuple[int, bytes]:
    """The sheets section of one sheet whose cells come in `blocks` of (cells, bytes)."""
    head = varint(1) + text(name) + text(b"visible") + varint(0)
    dims = struct.pack("<d", 20.0) + rows + struct.pack("<d", 22.5) + varint(0)
    table = varint(sum(n for n, _ in blocks)) + varint(len(blocks))
    table += b"".join(varint(n) + varint(len(body)) for n, body in blocks)
    return 1, head + dims + varint(0) + table + b"".join(body for _, body in blocks)


def cell(gap: int, head: int, payload: bytes = b"") -> bytes:
    return varint(gap) + bytes([head]) + payload


GOOD = cell(65537, 1, text(b"hi"))  # A1 holding "hi"


def test_the_hand_made_document_reads() -> None:
    # The builders below write what the reader expects: a fault in each case is the only one.
    b = Book()
    # Each block counts its keys from 0: B1 is key 65538 alone, one past A1 after it.
    b.__setstate__(document(one_sheet((1, GOOD), (1, cell(65538, 3, struct.pack("<i", -4))))))
    assert [(c.letter, kind(c), c.value) for c in b.sheets[0].cells] == [("A1", "text", "hi"), ("B1", "integer", "-4")]
    assert snapshot(b) == document(one_sheet((2, GOOD + cell(0, 3, struct.pack("<i", -4)))))


HOSTILE = [
    (b"", "not a book snapshot"),
    (b"PXB", "not a book snapshot"),
    (b"JSON{}\x00\x00", "not a book snapshot"),
    (document(version=2), "version 2, which this build does not read"),
    (document(version=0), "version 0"),
    (document((9, b"")), "at byte 16: an unknown section 9"),
    (document() + b"\x00", "at byte 8: a length that is not that of the rest"),
    (document(one_sheet(), one_sheet()), "a second section 1"),
    (document(one_sheet())[:-1], "at byte 8: a length that is not that of the rest"),
    (b"PXBK" + struct.pack("<IQIQ", 1, 12, 1, 100), "at byte 28: cut short"),
    (document((1, one_sheet()[1] + b"\x00")), "more bytes than section 1 holds"),
    (document((1, varint(2**40))), "a count of 1099511627776 beyond the bytes left"),
    (document((1, b"\xff" * 11)), "a number beyond 64 bits"),
    (document(one_sheet(name=b"\xff")), "a text that is not UTF-8"),
    (document(one_sheet(name=b"\xed\xa0\x80")), "a text that is not UTF-8"),  # a surrogate
    (document(one_sheet((1, cell(0, 6)))), "an unknown value kind"),
    (document(one_sheet((1, cell(0, 0x80)))), "unknown flags in a cell"),
    (document(one_sheet((1, cell(0, 4, b"\x02")))), "a boolean other than 0 or 1"),
    (document(one_sheet((1, cell(0, 5, struct.pack("<iBBBBBI", 2023, 2, 29, 0, 0, 0, 0))))), "not a valid date and time"),
    (document(one_sheet((1, cell(0, 5, struct.pack("<iBBBBBI", 2024, 1, 1, 0, 0, 58, 10**9))))), "not a valid date and time"),
    (document(one_sheet((1, cell(2**48, 0)))), "a cell beyond the last row and column"),
    (document(one_sheet((2, cell(2**48 - 1, 0) + cell(0, 0)))), "a cell beyond the last row and column"),
    (document(one_sheet((1, GOOD + GOOD))), "more bytes than the cells of the block take"),
    (document(one_sheet((4, GOOD))), "a block too short for its cells"),
    (document(one_sheet((2, cell(1, 0) + cell(0, 0)), (1, cell(1, 0)))), "a block whose cells do not follow those before it"),
    (document(one_sheet((0, b""))), "blocks that do not hold the count of cells"),
    (document(one_sheet(rows=varint(2) + (struct.pack("<Id", 5, 1.0) + b"\x00" + bytes(4)) * 2)), "records out of order"),
    (document(one_sheet(rows=varint(1) + struct.pack("<Id", 5, 1.0) + b"\x04" + bytes(4))), "unknown flags in a row or column record"),
]


@pytest.mark.parametrize(("data", "message"), HOSTILE)
def test_hostile_snapshots_raise_value_error(data: bytes, message: str) -> None:
    b = Book()
    with pytest.raises(ValueError, match="^(damaged book snapshot at byte [0-9]+: )?.*" + message):
        b.__setstate__(data)
    assert b.sheets == []


class Forged:
    """Pickles as a Book whose snapshot is `data`."""

    def __init__(self, data: bytes) -> None:
        self.data = data

    def __reduce__(self) -> tuple[Any, ...]:
        return (Book, (), self.data)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_forged_pickle_raises_value_error(protocol: int) -> None:
    with pytest.raises(ValueError, match="a text that is not UTF-8"):
        pickle.loads(pickle.dumps(Forged(document(one_sheet(name=b"\xc0\x80"))), protocol))


def test_every_cut_and_every_changed_byte_fails_cleanly() -> None:
    data = snapshot(issue_book(long_text=False))
    for n in range(len(data)):
        with pytest.raises(ValueError):
            Book().__setstate__(data[:n])
    # A changed byte either reads as some other book or is refused; it never crashes.
    for i in range(len(data)):
        for flip in (0x01, 0x80, 0xFF):
            back = Book()
            try:
                back.__setstate__(data[:i] + bytes([data[i] ^ flip]) + data[i + 1 :])
            except ValueError:
                continue
            describe(back)


def test_setstate_is_for_an_empty_book_and_bytes() -> None:
    data = snapshot(issue_book())
    b = Book()
    b.add_sheet("kept")
    with pytest.raises(ValueError, match="^a book that has sheets takes no snapshot$"):
        b.__setstate__(data)
    assert [s.name for s in b.sheets] == ["kept"]
    for wrong in (bytearray(data), memoryview(data), data.decode("latin-1"), None):
        with pytest.raises(TypeError, match=f"^argument 'state': expected bytes, not '{type(wrong).__name__}'$"):
            Book().__setstate__(wrong)
    assert Book.__setstate__.__text_signature__ == "($self, state)"


def test_handles_still_refuse_pickling() -> None:
    b = issue_book()
    s = b.sheets[0]
    for obj in (s, s.cells[0], s.comments[0], Service(None)):
        with pytest.raises(TypeError, match=r"^cannot pickle 'plexa\.\w+' object$"):
            pickle.dumps(obj)
        with pytest.raises(TypeError):
            copy.deepcopy(obj)
