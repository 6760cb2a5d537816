"""The JSON document of a book: exact text for small books, value layouts, escaping, fixed orders,
and to_dict as the parsed form of the same text."""

from __future__ import annotations

import json
import math
import random
import struct
from collections.abc import Callable
from datetime import datetime
from decimal import Decimal

import pytest
from plexa import Book, Cell, Service, Sheet


def sheet_json(
    name: str = "A",
    *,
    state: str = "visible",
    merge: str = "[]",
    cells: str = "",
    rows: str = "",
    columns: str = "",
    comments: str = "",
) -> str:
    """The expected text of one sheet; `rows`/`columns` are the members of the maps (or "")."""
    row_dims = ('"rows":{' + rows + "}," if rows else "") + '"default_height":20.0'
    col_dims = ('"columns":{' + columns + "}," if columns else "") + '"default_width":22.5'
    return (
        f'{{"name":"{name}","sheet_state":"{state}","merge_cells":{merge},'
        f'"cells":[{cells}],"row_dimensions":{{{row_dims}}},'
        f'"column_dimensions":{{{col_dims}}},"comments":[{comments}]}}'
    )


def doc(*sheets: str) -> str:
    return '{"sheets":[' + ",".join(sheets) + "]}"


def cell_json(row: int, col: int, value: str, data_type: str) -> str:
    return f'{{"row":{row},"column":{col},"value":{value},"data_type":"{data_type}"}}'


def one_sheet() -> tuple[Book, Sheet]:
    book = Book()
    return book, book.add_sheet("A")


# ---- whole documents ------------------------------------------------------------------------


def test_sample_document_to_the_letter() -> None:
    book, sheet = one_sheet()
    sheet.cell(1, 1, "text")
    sheet.set_height_row(2, 30)
    assert book.to_json() == (
        '{"sheets":[{"name":"A","sheet_state":"visible","merge_cells":[],"cells":[{"row":1,'
        '"column":1,"value":"text","data_type":"s"}],"row_dimensions":{"rows":{"2":{"row_num":2,'
        '"height":30.0,"hidden":false,"collapsed":false,"level":0}},"default_height":20.0},'
        '"column_dimensions":{"default_width":22.5},"comments":[]}]}'
    )


def test_empty_book_and_empty_sheet() -> None:
    book = Book()
    assert book.to_json() == '{"sheets":[]}'
    book.add_sheet("A")
    assert book.to_json() == (
        '{"sheets":[{"name":"A","sheet_state":"visible","merge_cells":[],"cells":[],'
        '"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},'
        '"comments":[]}]}'
    )


def test_sheets_in_list_order_including_copies() -> None:
    book = Book()
    first = book.add_sheet("First")
    first.cell(1, 1, "x")
    first.add_comment(1, 1, "note", "me")
    book.add_sheet("Second", "hidden")
    copy = book.copy_sheet(first)
    # The copy has its own map: a cell added to the source later is not in it, and its own row
    # record is not in the source; the comment is shared, so an edit shows in both.
    first.cell(2, 1, "later")
    copy.set_height_row(3, 12.5)
    first.comments[0].text = "edited"
    x = cell_json(1, 1, '"x"', "s")
    comment = '{"row":1,"column":1,"author":"me","text":"edited"}'
    assert book.to_json() == doc(
        sheet_json("First", cells=x + "," + cell_json(2, 1, '"later"', "s"), comments=comment),
        sheet_json("Second", state="hidden"),
        sheet_json(
            "Sheet 3",
            cells=x,
            rows='"3":{"row_num":3,"height":12.5,"hidden":false,"collapsed":false,"level":0}',
            comments=comment,
        ),
    )


def test_service_exports_like_a_book() -> None:
    book, service = Book(), Service(None)
    for add in (book.add_sheet, service._add_sheet):
        sheet = add("S")
        sheet.cell(2, 2, "1.5")
        sheet.add_merge_cells(1, 1, 1, 2)
    assert service.to_json() == book.to_json()
    assert service.to_dict() == book.to_dict()


def test_large_document_through_buffer_growth() -> None:
    book, sheet = one_sheet()
    expected = []
    for i in range(6000):
        row, col = i // 40 + 1, i % 40 + 1
        sheet.cell(row, col, f"v{i}")
        expected.append(cell_json(row, col, f'"v{i}"', "s"))
    assert book.to_json() == doc(sheet_json(cells=",".join(expected)))


def test_document_sizes_around_buffer_boundaries() -> None:
    # The sheet name moves the document's length across the buffer's first capacities.
    for n in range(0, 400, 3):
        book = Book()
        book.add_sheet("n" * n)
        assert book.to_json() == doc(sheet_json("n" * n))


# ---- cells ----------------------------------------------------------------------------------


def test_coordinates_of_every_width() -> None:
    # Row and column numbers of every length, each written in full.
    book, sheet = one_sheet()
    widths = (0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535)
    coords = [(r, c) for r in (0, 7, 4294967295) for c in widths]
    for row, col in coords:
        sheet.cell(row, col, "x")
    cells = ",".join(cell_json(r, c, '"x"', "s") for r, c in sorted(coords))
    assert book.to_json() == doc(sheet_json(cells=cells))


def test_cells_sorted_by_row_then_column() -> None:
    book, sheet = one_sheet()
    for row, col in [(2, 1), (1, 3), (1, 2)]:
        sheet.cell(row, col, f"{row}-{col}")
    order = [(c["row"], c["column"]) for c in json.loads(book.to_json())["sheets"][0]["cells"]]
    assert order == [(1, 2), (1, 3), (2, 1)]
    # Wide coordinates, and more cells out of order after a first (sorting) export.
    for row, col in [(70000, 1), (1, 65535), (4294967295, 65535), (1, 1)]:
        sheet.cell(row, col, "w")
    order = [(c["row"], c["column"]) for c in json.loads(book.to_json())["sheets"][0]["cells"]]
    assert order == [(1, 1), (1, 2), (1, 3), (1, 65535), (2, 1), (70000, 1), (4294967295, 65535)]


def _formula(c: Cell) -> None:
    c.formula = "=SUM(A1:B2)"


def _style_hidden(c: Cell) -> None:
    c.hidden_value = "h"
    c.style = "bold"


def _all_empty_texts(c: Cell) -> None:
    c.formula = ""
    c.style = ""
    c.hidden_value = ""


def _formula_then_value(c: Cell) -> None:
    c.formula = "=A1"
    c.value = "3"


def _everything(c: Cell) -> None:
    c.style = "s1"
    c.formula = "=1"
    c.hidden_value = "x"


@pytest.mark.parametrize(
    ("setup", "expected"),
    [
        (lambda c: None, '{"row":1,"column":1,"value":"v","data_type":"s"}'),
        (_formula, '{"row":1,"column":1,"value":"v","formula":"=SUM(A1:B2)","data_type":"f"}'),
        (
            _style_hidden,
            '{"row":1,"column":1,"value":"v","data_type":"s","style_id":"bold","hidden_value":"h"}',
        ),
        (
            _all_empty_texts,
            (
                '{"row":1,"column":1,"value":"v","formula":"","data_type":"f","style_id":"",'
                '"hidden_value":""}'
            ),
        ),
        (_formula_then_value, '{"row":1,"column":1,"value":3,"data_type":"n"}'),
        (
            _everything,
            (
                '{"row":1,"column":1,"value":"v","formula":"=1","data_type":"f","style_id":"s1",'
                '"hidden_value":"x"}'
            ),
        ),
    ],
    ids=["plain", "formula", "style-hidden", "empty-texts", "value-clears-formula", "all"],
)
def test_optional_cell_keys(setup: Callable[[Cell], None], expected: str) -> None:
    book, sheet = one_sheet()
    setup(sheet.cell(1, 1, "v"))
    assert book.to_json() == doc(sheet_json(cells=expected))


def _number(x: float) -> Callable[[Cell], None]:
    return lambda c: c.set_value_number(x)


def _dt(*args: int) -> Callable[[Cell], None]:
    return lambda c: c.set_value_datetime(datetime(*args))  # type: ignore[arg-type]


def _text(s: str) -> Callable[[Cell], None]:
    def set_text(c: Cell) -> None:
        c.value = s

    return set_text


@pytest.mark.parametrize(
    ("setup", "value", "data_type"),
    [
        (lambda c: None, "null", "s"),
        (_text(""), "null", "s"),
        (_text("7"), "7", "n"),
        (lambda c: c.set_value_integer(-2147483648), "-2147483648", "n"),
        (_text("2147483647"), "2147483647", "n"),
        (_text("2147483648"), "2147483648.0", "n"),
        (_number(7.0), "7.0", "n"),
        (_number(1e16), "1e+16", "n"),
        (_number(0.000001), "1e-6", "n"),
        (_number(0.00001), "0.00001", "n"),
        (_number(1e15), "1000000000000000.0", "n"),
        (_number(123.456), "123.456", "n"),
        (_number(-0.5), "-0.5", "n"),
        (_number(0.0), "0.0", "n"),
        (_number(-0.0), "-0.0", "n"),
        (_number(1.5e-7), "1.5e-7", "n"),
        (_number(2.5e300), "2.5e+300", "n"),
        (_number(5e-324), "5e-324", "n"),
        (_number(0.1 + 0.2), "0.30000000000000004", "n"),
        (_number(math.nan), "null", "n"),
        (_number(math.inf), "null", "n"),
        (_number(-math.inf), "null", "n"),
        (_text("TRUE"), "true", "b"),
        (lambda c: c.set_value_bool(False), "false", "b"),
        (_dt(2024, 1, 2, 3, 4, 5, 250000), '"2024-01-02T03:04:05.250"', "d"),
        (_dt(2024, 1, 2, 3, 4, 5, 123456), '"2024-01-02T03:04:05.123456"', "d"),
        (_dt(2024, 1, 2, 3, 4, 5, 1), '"2024-01-02T03:04:05.000001"', "d"),
        (_dt(2024, 1, 2, 3, 4, 5), '"2024-01-02T03:04:05"', "d"),
        (_dt(1, 1, 1), '"0001-01-01T00:00:00"', "d"),
        (_text("2024-03-01 09:30:00"), '"2024-03-01T09:30:00"', "d"),
        (_text("hello world"), '"hello world"', "s"),
    ],
)
def test_value_kinds(setup: Callable[[Cell], None], value: str, data_type: str) -> None:
    book, sheet = one_sheet()
    setup(sheet.cell(1, 1))
    assert book.to_json() == doc(sheet_json(cells=cell_json(1, 1, value, data_type)))


def number_rule(d: float) -> str:
    """The number layout, from Python's own shortest round-trip digits."""
    if not math.isfinite(d):
        return "null"
    sign = "-" if math.copysign(1.0, d) < 0 else ""
    if d == 0:
        return sign + "0.0"
    _, digit_tuple, exp = Decimal(repr(abs(d))).as_tuple()
    digits = "".join(map(str, digit_tuple)).rstrip("0")
    e = len(digit_tuple) - 1 + int(exp)  # decimal exponent of the first digit
    n = len(digits)
    if -5 <= e <= 15:
        if e >= n - 1:
            return sign + digits + "0" * (e - n + 1) + ".0"
        if e >= 0:
            return sign + digits[: e + 1] + "." + digits[e + 1 :]
        return sign + "0." + "0" * (-e - 1) + digits
    mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
    return f"{sign}{mantissa}e{'-' if e < 0 else '+'}{abs(e)}"


def test_numbers_match_the_layout_rule() -> None:
    rng = random.Random(20240301)
    edges = [
        1e15,
        9.999999999999999e15,
        1e16,
        1.0000000000000002e16,
        1e-5,
        9.99999e-6,
        1e-6,
        0.000123,
        5e-324,
        2.2250738585072014e-308,
        1.7976931348623157e308,
        2.0**53,
        2.0**53 + 2,
        123456789012345680.0,
        0.1,
        1 / 3,
        100.0,
        1e21,
        1e22,
        1e23,
        12345.678,
        -1e-7,
        -999.0,
    ]
    values = edges + [-x for x in edges]
    # Random bit patterns cover the whole exponent range; random "short" decimals hit the
    # positional forms.
    values += [
        struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(1500)
    ]
    values += [rng.randint(-(10**9), 10**9) / 10 ** rng.randint(0, 12) for _ in range(1500)]
    book, sheet = one_sheet()
    for i, v in enumerate(values):
        sheet.cell(i + 1, 1).set_value_number(v)
    cells = ",".join(cell_json(i + 1, 1, number_rule(v), "n") for i, v in enumerate(values))
    assert book.to_json() == doc(sheet_json(cells=cells))


# ---- escaping -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("text", "escaped"),
    [
        ('"', '\\"'),
        ("\\", "\\\\"),
        ("\b", "\\b"),
        ("\t", "\\t"),
        ("\n", "\\n"),
        ("\f", "\\f"),
        ("\r", "\\r"),
        ("\x00", "\\u0000"),
        ("\x01", "\\u0001"),
        ("\x0b", "\\u000b"),
        ("\x1a", "\\u001a"),
        ("\x1f", "\\u001f"),
        ("/", "/"),
        ("\x7f", "\x7f"),
        (" ~", " ~"),
        ("é", "é"),
        ("\u2028\uffff", "\u2028\uffff"),
        ("😀", "😀"),
        ('a"b\tc\x01é\\', 'a\\"b\\tc\\u0001é\\\\'),
    ],
)
def test_string_escapes(text: str, escaped: str) -> None:
    book = Book()
    book.add_sheet(text)
    expected = doc(sheet_json(escaped))
    assert book.to_json() == expected
    assert book.to_dict()["sheets"][0]["name"] == text


def test_every_string_position_is_escaped() -> None:
    raw, esc = 'q"\n\x02é', 'q\\"\\n\\u0002é'
    book = Book()
    sheet = book.add_sheet(raw, raw)
    cell = sheet.cell(1, 1, raw)
    cell.formula = raw
    cell.style = raw
    cell.hidden_value = raw
    sheet.add_comment(1, 1, raw, raw)
    cells = (
        f'{{"row":1,"column":1,"value":"{esc}","formula":"{esc}","data_type":"f",'
        f'"style_id":"{esc}","hidden_value":"{esc}"}}'
    )
    comments = f'{{"row":1,"column":1,"author":"{esc}","text":"{esc}"}}'
    assert book.to_json() == doc(sheet_json(esc, state=esc, cells=cells, comments=comments))


def _add_sheet(book: Book, sheet: Sheet, s: str) -> None:
    book.add_sheet(s)


def _sheet_state(book: Book, sheet: Sheet, s: str) -> None:
    book.add_sheet("B", s)


def _rename(book: Book, sheet: Sheet, s: str) -> None:
    sheet.name = s


def _cell_value(book: Book, sheet: Sheet, s: str) -> None:
    sheet.cell(1, 1, s)


def _formula_text(book: Book, sheet: Sheet, s: str) -> None:
    sheet.cell(1, 1).formula = s


def _comment(book: Book, sheet: Sheet, s: str) -> None:
    sheet.add_comment(1, 1, "t", s)


@pytest.mark.parametrize(
    "put", [_add_sheet, _sheet_state, _rename, _cell_value, _formula_text, _comment]
)
def test_lone_surrogate_is_refused_before_anything_changes(
    put: Callable[[Book, Sheet, str], None],
) -> None:
    # A str with a lone surrogate has no UTF-8 form; it is refused with the codec's own error
    # and the document stays as it was.
    book, sheet = one_sheet()
    sheet.cell(1, 1, "x")
    before = book.to_json()
    with pytest.raises(UnicodeEncodeError):
        put(book, sheet, "a\ud800b")
    assert book.to_json() == before


@pytest.mark.parametrize(
    ("name", "ascii_only"),
    [("plain", True), ("é", False), ("日本語", False), ("😀x", False), ("\x7f", True)],
)
def test_result_is_a_proper_str(name: str, ascii_only: bool) -> None:
    # ASCII documents are copied straight into a compact str, the others decoded from UTF-8:
    # both must be ordinary strings, equal and hashing equal to one built by Python.
    book = Book()
    book.add_sheet(name)
    text = book.to_json()
    expected = "".join(list(doc(sheet_json(name))))  # a freshly built str
    assert text == expected
    assert hash(text) == hash(expected)
    assert len(text) == len(expected)
    assert text.isascii() is ascii_only
    assert text.encode("utf-8") == expected.encode("utf-8")


def _texts_with(n: int, placed: dict[int, str]) -> list[str]:
    return [placed.get(i, f"v{i}") for i in range(n)]


@pytest.mark.parametrize(
    "texts",
    [
        pytest.param(_texts_with(5000, {4999: "é"}), id="latin-1 in the last cell"),
        pytest.param(_texts_with(5000, {100: "é", 2000: "東京", 4000: "😀"}), id="width rises"),
        pytest.param(_texts_with(3000, {0: "😀", 1: "é"}), id="widest first"),
        pytest.param(_texts_with(50, {10: "é" + "x" * 5000 + "東", 20: "東" * 40000}), id="long"),
        pytest.param(_texts_with(4000, {i: "Zürich 東京 1" for i in range(0, 4000, 10)}), id="tenth"),
        # Large enough for the worker to take pieces over, with the str grown and widened twice
        # while it does.
        pytest.param(
            _texts_with(
                80_000, {30_000: "y" * 300_000, 50_000: "é", 60_000: "東京", 79_999: "😀"}
            ),
            id="large, with the worker",
        ),
        pytest.param(
            _texts_with(80_000, {40_000: "z" * 3_000_000, 70_000: "東京"}),
            id="outgrows the expected size",
        ),
    ],
)
def test_documents_beyond_ascii_match_the_utf8_text(texts: list[str]) -> None:
    # Whatever comes beyond ASCII, and wherever, the str is the document's text exactly, in the
    # narrowest kind (equal hashes and lengths to a str built by Python).
    book, sheet = one_sheet()
    expected = []
    for i, text in enumerate(texts):
        row, col = i // 40 + 1, i % 40 + 1
        sheet.cell(row, col, text)
        expected.append(cell_json(row, col, json.dumps(text, ensure_ascii=False), "s"))
    want = "".join(list(doc(sheet_json(cells=",".join(expected)))))
    got = book.to_json()
    assert got == want
    assert len(got) == len(want) and hash(got) == hash(want)
    assert max(map(ord, got)) == max(map(ord, want))


# ---- merged ranges, dimensions, comments ----------------------------------------------------


def test_merged_ranges_in_insertion_order() -> None:
    book, sheet = one_sheet()
    sheet.add_merge_cells(1, 2, 1, 3)
    sheet.add_merge_cells(5, 5, 2, 2)
    sheet.add_merge_cells(1, 2, 1, 3)
    sheet.add_merge_cells(4294967295, 0, 65535, 0)
    assert book.to_json() == doc(
        sheet_json(merge="[[1,2,1,3],[5,5,2,2],[1,2,1,3],[4294967295,0,65535,0]]")
    )


def test_row_and_column_records_sorted_by_number() -> None:
    book, sheet = one_sheet()
    sheet.set_height_row(10, 1e16)
    sheet.set_height_row(2, 0.1)
    sheet.set_hidden_row(1, True)
    sheet.set_height_row(4294967295, math.nan)
    sheet.set_width_column(12, 8.25)
    sheet.set_hidden_column(3, True)
    sheet.set_width_column(65535, -math.inf)
    sheet.set_width_column(1, 0)

    def rec(num: int, size_key: str, size: str, hidden: bool = False) -> str:
        num_key = "row_num" if size_key == "height" else "col_num"
        flag = "true" if hidden else "false"
        return (
            f'"{num}":{{"{num_key}":{num},"{size_key}":{size},"hidden":{flag},'
            f'"collapsed":false,"level":0}}'
        )

    rows = ",".join(
        [
            rec(1, "height", "20.0", hidden=True),
            rec(2, "height", "0.1"),
            rec(10, "height", "1e+16"),
            rec(4294967295, "height", "null"),
        ]
    )
    columns = ",".join(
        [
            rec(1, "width", "0.0"),
            rec(3, "width", "22.5", hidden=True),
            rec(12, "width", "8.25"),
            rec(65535, "width", "null"),
        ]
    )
    assert book.to_json() == doc(sheet_json(rows=rows, columns=columns))


def test_comments_in_insertion_order_with_edits() -> None:
    book, sheet = one_sheet()
    sheet.add_comment(5, 1, "second", "bob")
    sheet.add_comment(1, 1, "first", "ann")
    comment = sheet.comments[1]
    comment.text = "changed"
    comment.author = ""
    assert book.to_json() == doc(
        sheet_json(
            comments='{"row":5,"column":1,"author":"bob","text":"second"},'
            '{"row":1,"column":1,"author":"","text":"changed"}'
        )
    )


# ---- to_dict --------------------------------------------------------------------------------


def rich_book() -> Book:
    book = Book()
    a = book.add_sheet("Données", "hidden")
    a.cell(1, 1, "7")
    a.cell(1, 2, "7.5")
    a.cell(1, 3, "true")
    a.cell(1, 4, "2024-01-02 03:04:05")
    a.cell(1, 5).set_value_number(math.nan)
    a.cell(2, 1, 't\n"x"').formula = "=A1"
    a.cell(2, 2).style = "s"
    a.set_height_row(2, 30)
    a.set_width_column(3, 1e-7)
    a.add_merge_cells(1, 2, 1, 3)
    a.add_comment(2, 2, "text", "author")
    book.add_sheet("B")
    book.copy_sheet(a)
    return book


def test_to_dict_is_the_parsed_text() -> None:
    book = rich_book()
    d = book.to_dict()
    assert d == json.loads(book.to_json())
    assert d is not book.to_dict()
    first = d["sheets"][0]
    assert [c["value"] for c in first["cells"][:5]] == [7, 7.5, True, "2024-01-02T03:04:05", None]
    assert type(first["cells"][0]["value"]) is int
    assert type(first["cells"][1]["value"]) is float
    assert list(first["row_dimensions"]["rows"]) == ["2"]
    assert list(first["column_dimensions"]["columns"]) == ["3"]
    assert first["row_dimensions"]["rows"]["2"]["height"] == 30.0
    assert [s["name"] for s in d["sheets"]] == ["Données", "B", "Sheet 3"]


def test_to_dict_calls_json_loads_with_the_text(monkeypatch: pytest.MonkeyPatch) -> None:
    book = rich_book()
    seen: list[str] = []
    marker = object()

    def loads(text: str) -> object:
        seen.append(text)
        return marker

    monkeypatch.setattr(json, "loads", loads)
    assert book.to_dict() is marker
    assert seen == [book.to_json()]

    def failing(text: str) -> object:
        raise KeyError("from loads")

    monkeypatch.setattr(json, "loads", failing)
    with pytest.raises(KeyError, match="from loads"):
        book.to_dict()


# ---- calling conventions --------------------------------------------------------------------


@pytest.mark.parametrize("make", [Book, lambda: Service(None)], ids=["Book", "Service"])
@pytest.mark.parametrize("method", ["to_json", "to_dict"])
def test_export_methods_take_no_arguments(make: Callable[[], object], method: str) -> None:
    obj = make()
    cls = type(obj).__name__
    with pytest.raises(
        TypeError, match=rf"^{cls}\.{method}\(\) takes 0 positional arguments but 1 was given$"
    ):
        getattr(obj, method)(1)
    with pytest.raises(
        TypeError, match=rf"^{cls}\.{method}\(\) got an unexpected keyword argument 'x'$"
    ):
        getattr(obj, method)(x=1)


@pytest.mark.parametrize(
    ("method", "receiver", "message"),
    [
        (Book.to_json, Service(None), "'Service' object cannot be cast as 'Book'"),
        (Book.to_dict, object(), "'object' object cannot be cast as 'Book'"),
        (Service.to_json, Book(), "'Book' object cannot be cast as 'Service'"),
        (Service.to_dict, 5, "'int' object cannot be cast as 'Service'"),
    ],
)
def test_receiver_check(method: Callable[[object], object], receiver: object, message: str) -> None:
    with pytest.raises(TypeError) as info:
        method(receiver)
    assert str(info.value) == message
