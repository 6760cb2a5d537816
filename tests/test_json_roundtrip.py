"""Book.from_json / Book.from_dict as the inverse of the export, and the path each malformed
document names. Pickling and copying: tests/test_pickle.py."""

from __future__ import annotations

import json
import math
import pickle
from datetime import datetime
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from conftest import featured_book
from plexa import Book, Sheet


def same_document(a: str, b: str) -> None:
    """Equal documents: the row and column records compared as sets (their order is free)."""
    assert json.loads(a) == json.loads(b)


def test_featured_book_round_trips() -> None:
    b = featured_book()
    text = b.to_json()
    back = Book.from_json(text)
    same_document(back.to_json(), text)
    assert isinstance(back, Book)
    assert Book.from_json(back.to_json()).to_json() == back.to_json()
    same_document(Book.from_dict(b.to_dict()).to_json(), text)


def test_kinds_come_back() -> None:
    back = Book.from_json(featured_book().to_json())
    s = back.sheets[0]
    cells = {c.letter: c for c in s.cells}
    assert cells["B1"].is_value_integer and cells["B1"].value == "42"
    assert cells["C1"].is_value_numeric and cells["C1"].value == "-0"
    assert cells["E1"].is_value_numeric and math.isnan(float(cells["E1"].value))
    assert cells["A2"].is_value_bool
    assert cells["B2"].is_value_datetime and cells["B2"].value == "2024-03-01 09:30:00.250"
    assert cells["D2"].value == "0012345" and not cells["D2"].is_value_integer
    assert (cells["A3"].formula, cells["A3"].data_type, cells["A3"].hidden_value) == ("=A1+1", "f", "")
    assert cells["B3"].is_value_integer and cells["B3"].data_type == "s"
    assert cells["A1"].style == "bold"
    assert s.get_height_by_row(2) == 31.5 and s.get_hidden_by_row(7)
    assert s.get_width_by_column(3) != s.get_width_by_column(3)  # not finite: null, read back as NaN
    assert [(c.row, c.column, c.text, c.author) for c in s.comments] == [(3, 2, "check", "ann"), (3, 2, "again", "")]
    assert s.merge_cells == [(1, 2, 1, 3), (5, 2, 4, 1)]
    assert [(x.name, x.sheet_state) for x in back.sheets] == [("Totals ✓", "visible"), ("hidden one", "hidden"), ("Sheet 3", "visible")]


def test_signatures() -> None:
    assert Book.from_json.__text_signature__ == "($type, text)"
    assert Book.from_dict.__text_signature__ == "($type, doc)"
    assert Book.from_json(text='{"sheets":[]}').to_json() == '{"sheets":[]}'
    assert Book().from_json('{"sheets":[]}').sheets == []
    with pytest.raises(TypeError, match="^argument 'text': "):
        Book.from_json(b'{"sheets":[]}')
    with pytest.raises(TypeError, match=r"takes exactly 1 argument|missing|argument"):
        Book.from_json()


def test_keys_in_any_order_and_optional_texts_left_out() -> None:
    text = (
        '{"sheets":[{"comments":[{"text":"t","author":"a","column":2,"row":1}],'
        '"column_dimensions":{"default_width":22.5,"columns":{"3":{"level":0,"collapsed":false,'
        '"hidden":true,"width":9.0,"col_num":3}}},"row_dimensions":{"default_height":20.0},'
        '"cells":[{"data_type":"n","value":1.5,"column":1,"row":1},'
        '{"value":"2024-01-02T03:04:05.123456789","data_type":"d","row":1,"column":2}],'
        '"merge_cells":[[1,1,1,2]],"sheet_state":"visible","name":"x"}]}'
    )
    s = Book.from_json(text).sheets[0]
    assert [c.value for c in s.cells] == ["1.5", "2024-01-02 03:04:05.123456789"]
    assert s.get_hidden_by_column(3) and s.get_width_by_column(3) == 9.0


def sheet_doc(**override: Any) -> dict[str, Any]:
    d: dict[str, Any] = {
        "name": "A",
        "sheet_state": "visible",
        "merge_cells": [],
        "cells": [{"row": 1, "column": 1, "value": None, "data_type": "s"}],
        "row_dimensions": {"default_height": 20.0},
        "column_dimensions": {"default_width": 22.5},
        "comments": [],
    }
    d.update(override)
    return d


def cell(**override: Any) -> dict[str, Any]:
    c: dict[str, Any] = {"row": 1, "column": 1, "value": "v", "data_type": "s"}
    c.update(override)
    return {k: v for k, v in c.items() if v is not ...}


ROW = {"row_num": 2, "height": 20.0, "hidden": False, "collapsed": False, "level": 0}

MALFORMED = [
    ('{"sheets":[', "document: not valid JSON ("),
    ('{"sheets":[]} x', "document: not valid JSON ("),
    ('{"sheets":[],"sheets":[]}', 'document: repeated key "sheets"'),
    ("[]", "document: expected an object"),
    ("{}", 'document: missing key "sheets"'),
    ('{"sheets":[],"extra":1}', 'document: unknown key "extra"'),
    ('{"sheets":{}}', "sheets: expected an array"),
    ({"sheets": [sheet_doc(), 5]}, "sheets[1]: expected an object"),
    ({"sheets": [sheet_doc(name=None)]}, "sheets[0].name: expected a string"),
    ({"sheets": [{k: v for k, v in sheet_doc().items() if k != "comments"}]}, 'sheets[0]: missing key "comments"'),
    ({"sheets": [sheet_doc(merge_cells=[[1, 2, 3]])]}, "sheets[0].merge_cells[0]: expected 4 numbers: start row, end row, start column, end column"),
    ({"sheets": [sheet_doc(merge_cells=[[1, 2, 3, 4, 5]])]}, "sheets[0].merge_cells[0][4]: expected 4 numbers: start row, end row, start column, end column"),
    ({"sheets": [sheet_doc(merge_cells=[[1, 2, 65536, 4]])]}, "sheets[0].merge_cells[0][2]: expected an integer from 0 to 65535"),
    ({"sheets": [sheet_doc(), sheet_doc(), sheet_doc(cells=[cell(column=c) for c in range(17)] + [cell(row=-1)])]}, "sheets[2].cells[17].row: expected an integer from 0 to 4294967295"),
    ({"sheets": [sheet_doc(cells=[cell(row=2**32)])]}, "sheets[0].cells[0].row: expected an integer from 0 to 4294967295"),
    ({"sheets": [sheet_doc(cells=[cell(row=1.0)])]}, "sheets[0].cells[0].row: expected an integer from 0 to 4294967295"),
    ({"sheets": [sheet_doc(cells=[cell(column="A")])]}, "sheets[0].cells[0].column: expected an integer from 0 to 65535"),
    ({"sheets": [sheet_doc(cells=[cell(value=[1])])]}, "sheets[0].cells[0].value: expected a string, number, true, false or null"),
    ({"sheets": [sheet_doc(cells=[cell(value=2**53 + 1, data_type="n")])]}, "sheets[0].cells[0].value: the integer fits neither 32 bits nor a double exactly"),
    ({"sheets": [sheet_doc(cells=[cell(value="2024-02-30T00:00:00", data_type="d")])]}, 'sheets[0].cells[0].value: expected a date-time such as "2024-03-01T09:30:00" (the data type is "d")'),
    ({"sheets": [sheet_doc(cells=[cell(data_type=...)])]}, 'sheets[0].cells[0]: missing key "data_type"'),
    ({"sheets": [sheet_doc(cells=[cell(formula=1)])]}, "sheets[0].cells[0].formula: expected a string"),
    ({"sheets": [sheet_doc(cells=[cell(style=1)])]}, 'sheets[0].cells[0]: unknown key "style"'),
    ({"sheets": [sheet_doc(cells=[cell(), cell(column=2), cell()])]}, "sheets[0].cells[2]: a second cell at the same row and column"),
    ({"sheets": [sheet_doc(cells=[cell(column=2), cell(), cell(column=2)])]}, "sheets[0].cells[2]: a second cell at the same row and column"),
    ({"sheets": [sheet_doc(row_dimensions={})]}, 'sheets[0].row_dimensions: missing key "default_height"'),
    ({"sheets": [sheet_doc(row_dimensions={"default_height": "20"})]}, "sheets[0].row_dimensions.default_height: expected a number or null"),
    ({"sheets": [sheet_doc(row_dimensions={"rows": {"x": ROW}, "default_height": 20.0})]}, 'sheets[0].row_dimensions.rows["x"]: expected a row number from 0 to 4294967295 as the key'),
    ({"sheets": [sheet_doc(row_dimensions={"rows": {"3": ROW}, "default_height": 20.0})]}, 'sheets[0].row_dimensions.rows["3"].row_num: does not match the number of its key'),
    ({"sheets": [sheet_doc(row_dimensions={"rows": {"2": {**ROW, "hidden": 0}}, "default_height": 20.0})]}, 'sheets[0].row_dimensions.rows["2"].hidden: expected true or false'),
    ({"sheets": [sheet_doc(row_dimensions={"rows": {"2": {**ROW, "level": -1}}, "default_height": 20.0})]}, 'sheets[0].row_dimensions.rows["2"].level: expected an integer from 0 to 4294967295'),
    ({"sheets": [sheet_doc(column_dimensions={"columns": {"65536": ROW}, "default_width": 1.0})]}, 'sheets[0].column_dimensions.columns["65536"]: expected a column number from 0 to 65535 as the key'),
    ({"sheets": [sheet_doc(column_dimensions={"columns": {"2": ROW}, "default_width": 1.0})]}, 'sheets[0].column_dimensions.columns["2"]: unknown key "row_num"'),
    ({"sheets": [sheet_doc(comments=[{"row": 1, "column": 1, "author": "a"}])]}, 'sheets[0].comments[0]: missing key "text"'),
    ({"sheets": [sheet_doc(comments=[{"row": 1, "column": 1, "author": None, "text": ""}])]}, "sheets[0].comments[0].author: expected a string"),
]


@pytest.mark.parametrize(("doc", "message"), MALFORMED)
def test_malformed_document_names_its_path(doc: str | dict[str, Any], message: str) -> None:
    text = doc if isinstance(doc, str) else json.dumps(doc)
    with pytest.raises(ValueError) as info:
        Book.from_json(text)
    assert str(info.value).startswith(message) if message.endswith("(") else str(info.value) == message
    if isinstance(doc, dict):
        with pytest.raises(ValueError) as info:
            Book.from_dict(doc)
        assert str(info.value) == message


def test_duplicate_row_record_key() -> None:
    text = json.dumps({"sheets": [sheet_doc(row_dimensions={"rows": {"2": ROW}, "default_height": 20.0})]})
    text = text.replace('"rows": {', '"rows": {"2": ' + json.dumps(ROW) + ", ")
    with pytest.raises(ValueError, match=r'^sheets\[0\]\.row_dimensions\.rows\["2"\]: a second record for this number$'):
        Book.from_json(text)


def test_from_dict_refuses_what_json_cannot_hold() -> None:
    with pytest.raises(TypeError):
        Book.from_dict({"sheets": [sheet_doc(name={1})]})


# ---- the property: any book the API can make comes back whole ----

texts = st.text(max_size=20)
rows = st.integers(0, 2**32 - 1) | st.integers(0, 6)
cols = st.integers(0, 65535) | st.integers(0, 6)
finite_or_not = st.floats(allow_nan=True, allow_infinity=True)
datetimes = st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31))

cell_actions = st.one_of(
    st.tuples(st.just("cell"), texts),
    st.tuples(st.just("fetch"), st.none()),
    st.tuples(st.just("text"), texts),
    st.tuples(st.just("number"), finite_or_not),
    st.tuples(st.just("integer"), st.integers(-(2**31), 2**31 - 1)),
    st.tuples(st.just("bool"), st.booleans()),
    st.tuples(st.just("datetime"), datetimes),
    st.tuples(st.just("formula"), texts),
    st.tuples(st.just("style"), texts),
    st.tuples(st.just("hidden_value"), texts),
)
sheet_actions = st.one_of(
    st.tuples(st.just("cell"), rows, cols, st.lists(cell_actions, max_size=3)),
    st.tuples(st.just("merge"), rows, rows, cols, cols),
    st.tuples(st.just("height"), rows, finite_or_not),
    st.tuples(st.just("hide_row"), rows, st.booleans()),
    st.tuples(st.just("width"), cols, finite_or_not),
    st.tuples(st.just("hide_column"), cols, st.booleans()),
    st.tuples(st.just("comment"), rows, cols, texts, texts),
    st.tuples(st.just("rows"), st.lists(st.lists(st.none() | texts | st.integers(-(2**53), 2**53) | st.floats() | st.booleans() | datetimes, max_size=4), max_size=4)),
)
books = st.lists(st.tuples(texts, st.sampled_from(["visible", "hidden", "veryHidden", ""]), st.lists(sheet_actions, max_size=12), st.booleans()), max_size=3)


def apply_cell(c: Any, action: str, arg: Any, sheet: Sheet) -> None:
    if action == "cell":
        sheet.cell(c.row, c.column, arg)
    elif action == "fetch":
        sheet.cell(c.row, c.column)
    elif action in ("formula", "style", "hidden_value"):
        setattr(c, action, arg)
    else:
        getattr(c, "set_value_" + action)(arg)


def build(spec: list[Any]) -> Book:
    b = Book()
    for name, state, actions, copy_it in spec:
        s = b.add_sheet(name, state)
        for a in actions:
            kind, *args = a
            if kind == "cell":
                c = s.cell(args[0], args[1])
                for action, arg in args[2]:
                    apply_cell(c, action, arg, s)
            elif kind == "merge":
                s.add_merge_cells(*args)
            elif kind == "height":
                s.set_height_row(*args)
            elif kind == "hide_row":
                s.set_hidden_row(*args)
            elif kind == "width":
                s.set_width_column(*args)
            elif kind == "hide_column":
                s.set_hidden_column(*args)
            elif kind == "comment":
                s.add_comment(*args)
            else:
                s.write_rows(args[0], row=1, col=1)
        if copy_it:
            b.copy_sheet(s)
    return b


def cell_facts(b: Book) -> list[Any]:
    """Per cell what the document cannot blur: kinds apart from the two documented cases."""
    facts = []
    for s in b.sheets:
        for c in s.cells:
            # A string is a date-time only under "d"; null is NaN only under "n".
            datetime_kind = c.is_value_datetime if c.data_type == "d" else None
            facts.append(
                (c.row, c.column, c.formula, c.style, c.hidden_value, c.data_type,
                 c.is_value_integer, c.is_value_bool, datetime_kind)
            )
    return facts


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(books)
def test_round_trip_property(spec: list[Any]) -> None:
    b = build(spec)
    text = b.to_json()
    back = Book.from_json(text)
    assert back.to_json() == text  # the row and column records are written in number order
    assert cell_facts(back) == cell_facts(b)
    same_document(pickle.loads(pickle.dumps(b)).to_json(), text)
