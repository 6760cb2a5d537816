"""Fuzz target: host reading. Random host sheets and cells (dicts, dict subclasses with
__missing__, objects with plain attributes, properties or __getattr__) whose fields are missing,
raise, or hold values of every kind (nested and self-referencing lists, lone surrogates, huge
integers, NaN and infinities, subclasses of int, float and str whose own methods must not be
used, objects whose str() is odd or raises) are read through Finder, create_finder and the search
functions of plexa.readable. Every call returns or raises an Exception; a small model of the
reading rules below says which exception, or what every sheet and cell read then holds. The model
reads the same fields the same way, so host code runs for it as it does for the reader."""

from __future__ import annotations

import datetime as dt
import inspect
import re
import sys
from decimal import Decimal
from typing import Any

from common import check, fuzz
from host_objects import host_cell as plain_cell

import atheris
import plexa.readable as readable
from plexa import Book
from plexa.readable import Finder, ReadableCell, ReadableSheet, create_finder

CELL_FIELDS = ("row", "column", "value", "formula", "data_type", "style_id")
SHEET_FIELDS = ("name", "sheet_state", "merge_cells", "cells")
MAX_LIST_DEPTH = 1000  # lists nested deeper end the read in RecursionError

sys.setrecursionlimit(10_000)  # the model follows lists as deep as the reader does


class Boom(Exception):
    pass


class Fail(Exception):
    """The model's word that reading raises `expected`."""

    def __init__(self, expected: type[BaseException]) -> None:
        super().__init__(expected.__name__)
        self.expected = expected


# ---- host objects --------------------------------------------------------------------------------

RAISE = object()  # a field that raises Boom when read


def boom(*_: Any) -> Any:
    raise Boom("host code")


class IntSub(int):
    __index__ = __int__ = __str__ = __repr__ = boom  # the reader takes the number itself


class FloatSub(float):
    __float__ = __str__ = __repr__ = boom


class StrSub(str):
    __str__ = __len__ = __getitem__ = boom  # the reader takes the characters themselves


class ListSub(list[Any]):
    __iter__ = __len__ = __getitem__ = __str__ = boom  # the reader takes the items themselves


class Shown:
    """An object whose str() gives `text`, raises (text None), or is not a str (text 0)."""

    def __init__(self, text: Any) -> None:
        self.text = text

    def __str__(self) -> Any:
        if self.text is None:
            boom()
        return self.text


class Colliding:
    """A dict key that hashes like a field name; once armed, a look-up of that name that
    compares it raises ZeroDivisionError."""

    def __init__(self, name: str) -> None:
        self.name, self.armed = name, False

    def __hash__(self) -> int:
        return hash(self.name)

    def __eq__(self, other: object) -> bool:
        if self.armed:
            raise ZeroDivisionError(self.name)
        return False


def stored(fields: dict[str, Any], name: str, missing: type[Exception]) -> Any:
    """The field of a host object: its value, Boom for RAISE, `missing` when it has none."""
    value = fields.get(name, missing)
    if value is missing:
        raise missing(name)
    if value is RAISE:
        boom()
    return value


class Missing(dict[str, Any]):
    """Fields not stored come from __missing__: a value, Boom, or KeyError."""

    defaults: dict[str, Any] = {}

    def __missing__(self, key: str) -> Any:
        return stored(self.defaults, key, KeyError)


class Attributes:
    """Fields as plain attributes; a missing one raises AttributeError."""


class Properties:
    """Every field a property: a value, Boom, or AttributeError when missing."""

    def __init__(self, fields: dict[str, Any]) -> None:
        self._fields = fields


for _name in CELL_FIELDS + SHEET_FIELDS:
    setattr(
        Properties, _name, property(lambda self, n=_name: stored(self._fields, n, AttributeError))
    )


class Dynamic:
    """Every field from __getattr__."""

    def __init__(self, fields: dict[str, Any]) -> None:
        self.__dict__["_fields"] = fields

    def __getattr__(self, name: str) -> Any:
        return stored(self.__dict__["_fields"], name, AttributeError)


def holder(fdp: atheris.FuzzedDataProvider, fields: dict[str, Any]) -> Any:
    """A host object with these fields (those left out are missing), of a random kind."""
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind == 0:  # an exact dict, its keys in any order, maybe with keys of other kinds
        order = fdp.ConsumeIntListInRange(len(fields), 0, 1000)
        items = [item for _, item in sorted(zip(order, fields.items()), key=lambda p: p[0])]
        extra = fdp.ConsumeIntInRange(0, 3)
        key = Colliding(fdp.PickValueInList([*fields, "row", "cells"]))  # missing ones too
        out: dict[Any, Any] = {key: 0} if extra == 3 else {}
        out.update((k, v) for k, v in items if v is not RAISE)
        if extra == 1:
            out[7] = "a key of another kind"
        elif extra == 2:
            out[StrSub("hidden_value")] = "h"
        key.armed = True
        return out
    if kind == 1:
        mapping = Missing({k: v for k, v in fields.items() if fdp.ConsumeBool()})
        mapping.defaults = {k: v for k, v in fields.items() if k not in mapping}
        return mapping
    if kind == 2:
        obj = Attributes()
        for k, v in fields.items():
            if v is not RAISE:
                setattr(obj, k, v)
        return obj
    return Properties(fields) if kind == 3 else Dynamic(fields)


def nested(depth: int, inner: Any) -> list[Any]:
    out = [inner]
    for _ in range(depth - 1):
        out = [out]
    return out


ODD_FLOATS = [float("nan"), float("inf"), -float("inf"), -0.0, 1e21, 5e-324, 4294967295.5, 65535.9]
# Row and column texts on either side of the strict parse, and texts the value parse takes.
ODD_TEXTS = ["+12", "007", " 12", "-1", "4294967296", "65536", "+", "", "x\x00", "TRUE", "1e3",
             "2024-03-01 08:05:09"]  # fmt: skip


def value(fdp: atheris.FuzzedDataProvider, depth: int = 0) -> Any:
    kind = fdp.ConsumeIntInRange(0, 15)
    if kind == 0:
        return None
    if kind == 1:
        return fdp.ConsumeBool()
    if kind == 2:
        return fdp.ConsumeIntInRange(-5, 70_000)
    if kind == 3:
        return fdp.ConsumeInt(8)
    if kind == 4:
        sign = -1 if fdp.ConsumeBool() else 1
        return sign * (2**63 + fdp.ConsumeIntInRange(0, 2**70))
    if kind == 5:
        return fdp.ConsumeFloat()
    if kind == 6:
        return fdp.PickValueInList(ODD_FLOATS)
    if kind == 7:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 12))  # lone surrogates too
    if kind == 8:
        return fdp.PickValueInList(ODD_TEXTS)
    if kind == 9 and depth < 3:
        items = [value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 4))]
        return ListSub(items) if fdp.ConsumeBool() else items
    if kind == 10:
        which = fdp.ConsumeIntInRange(0, 2)
        if which == 0:
            return IntSub(fdp.ConsumeInt(4))
        if which == 1:
            return FloatSub(fdp.ConsumeFloat())
        return StrSub(fdp.ConsumeUnicode(6))
    if kind == 11:
        which = fdp.ConsumeIntInRange(0, 5)
        if which == 0:
            return (1, "t")
        if which == 1:
            return Decimal(fdp.ConsumeIntInRange(-999, 999)) / 8
        if which == 2:
            return dt.datetime(2024, 3, 1, 8, 5, 9, fdp.PickValueInList([0, 120000]))
        if which == 3:
            return {"k": 1}
        return Shown(fdp.PickValueInList([None, 0, "shown", "\ud800", StrSub("sub")]))
    if kind == 12:
        looped: list[Any] = [1]
        looped.append(looped)
        return looped if fdp.ConsumeBool() else [[looped]]
    if kind == 13:
        return nested(fdp.ConsumeIntInRange(MAX_LIST_DEPTH - 2, MAX_LIST_DEPTH + 2), 1)
    if kind == 14:
        return RAISE
    return "v"


def number_field(fdp: atheris.FuzzedDataProvider) -> Any:
    return fdp.ConsumeIntInRange(0, 6) if fdp.ConsumeProbability() < 0.7 else value(fdp)


def fields_of(fdp: atheris.FuzzedDataProvider, names: tuple[str, ...], make: Any) -> dict[str, Any]:
    """The fields of a host object: each made by make(name), or missing now and then."""
    return {n: make(n) for n in names if fdp.ConsumeProbability() < 0.97}


def host_cell(fdp: atheris.FuzzedDataProvider) -> Any:
    def make(name: str) -> Any:
        if name in ("row", "column"):
            return number_field(fdp)
        if name == "data_type" and fdp.ConsumeBool():
            return fdp.PickValueInList(["s", "n", "f", "b", "d", "", None, "xyz"])
        return value(fdp) if fdp.ConsumeProbability() < 0.6 else fdp.ConsumeUnicodeNoSurrogates(6)

    return holder(fdp, fields_of(fdp, CELL_FIELDS, make))


LONG_LIST = 4200  # cells: long enough that the worker pool helps read the list


def host_cells(fdp: atheris.FuzzedDataProvider) -> list[Any]:
    cells = [host_cell(fdp) for _ in range(fdp.ConsumeIntInRange(0, 5))]
    if fdp.ConsumeIntInRange(0, 9) == 9:  # (0 once the input runs out)
        # Among many plain dict cells, at random places: the pool reads the plain ones while the
        # caller reads these in order.
        long: list[Any] = [plain_cell(i // 50 + 1, i % 50 + 1, f"p{i}") for i in range(LONG_LIST)]
        for cell in cells:
            long.insert(fdp.ConsumeIntInRange(0, len(long)), cell)
        cells = long
    return cells


def host_sheet(fdp: atheris.FuzzedDataProvider) -> Any:
    def make(name: str) -> Any:
        if name == "cells":
            kind = fdp.ConsumeIntInRange(0, 29)
            if kind == 29:
                return value(fdp)
            cells = host_cells(fdp)
            return tuple(cells) if kind == 28 else ListSub(cells) if kind >= 25 else cells
        if name == "merge_cells" and fdp.ConsumeBool():
            return [[number_field(fdp) for _ in range(fdp.ConsumeIntInRange(0, 5))]
                    for _ in range(fdp.ConsumeIntInRange(0, 3))]  # fmt: skip
        return value(fdp) if fdp.ConsumeProbability() < 0.5 else fdp.ConsumeUnicodeNoSurrogates(6)

    return holder(fdp, fields_of(fdp, SHEET_FIELDS, make))


# ---- the model -----------------------------------------------------------------------------------


def field(obj: Any, name: str) -> Any:
    """The reader's field read: the item of a dict (or subclass), else the attribute."""
    try:
        return obj[name] if isinstance(obj, dict) else getattr(obj, name)
    except Exception as e:
        raise Fail(type(e)) from e


def classify(o: Any, inside: set[int] | None = None) -> Any:
    """The field as the reader sees it: None, bool, int, float, str or a list of these.
    `inside` holds the lists being read, each once: as many as the depth."""
    if o is None or type(o) is bool:
        return o
    if isinstance(o, int):
        n = int.__index__(o)
        if not -(2**63) <= n < 2**63:
            raise Fail(OverflowError)
        return n
    if isinstance(o, float):
        return float.__float__(o)
    if isinstance(o, list):
        inside = set() if inside is None else inside
        if len(inside) == MAX_LIST_DEPTH or id(o) in inside:
            raise Fail(RecursionError)  # a list holding itself is followed until too deep
        inside.add(id(o))
        items = [classify(list.__getitem__(o, i), inside) for i in range(list.__len__(o))]
        inside.remove(id(o))
        return items
    if not isinstance(o, str):
        try:
            o = str(o)
        except Exception as e:
            raise Fail(type(e)) from e
    text = str.__str__(o)  # the characters, not what a subclass makes of them
    try:
        text.encode()
    except UnicodeEncodeError as e:
        raise Fail(UnicodeEncodeError) from e
    return text


def number(v: Any, bits: int) -> int:
    """The row (32 bits) and column (16 bits) rule."""
    top = 2**bits - 1
    if v is None or isinstance(v, list):
        return 0
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v & top
    if isinstance(v, float):
        return 0 if not v > 0 else top if v >= top else int(v)
    if not re.fullmatch(r"\+?[0-9]+", v):
        return 0
    return int(v) if int(v) <= top else 0


def number_text(x: float) -> str:
    if x != x:
        return "NaN"
    if x in (float("inf"), -float("inf")):
        return "inf" if x > 0 else "-inf"
    if x == 0:
        return "-0" if str(x).startswith("-") else "0"
    return format(Decimal(repr(x)).normalize(), "f")


def text(v: Any) -> str | None:
    """The optional text form."""
    if v is None:
        return None
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return number_text(v)
    if isinstance(v, list):
        return "[" + ", ".join(plain(i) for i in v) + "]"
    return v


def plain(v: Any) -> str:
    return text(v) or ""


ORACLE = Book().add_sheet("value parse")
FLAGS = ("is_value_empty", "is_value_bool", "is_value_numeric", "is_value_integer",
         "is_value_datetime")  # fmt: skip


def read_cell(obj: Any) -> dict[str, Any]:
    """What a ReadableCell read from `obj` shows."""
    # In order, each converted before the next is read: the first failure is the one raised.
    row, column, v, formula, data_type, style = [classify(field(obj, n)) for n in CELL_FIELDS]
    kind = plain(data_type)
    shown = {"row": number(row, 32), "column": number(column, 16), "formula": text(formula),
             "style": text(style), "data_type": kind}  # fmt: skip
    flags = dict.fromkeys(FLAGS, False)
    if v is None:
        shown["value"], flags["is_value_empty"] = "", True
    elif kind == "s":
        shown["value"] = text(v)
    else:  # parsed as the value setter of a writable cell parses its text
        parsed = ORACLE.cell(1, 1, text(v))
        shown["value"] = parsed.value
        flags = {f: getattr(parsed, f) for f in FLAGS}
    shown["is_formula"] = kind == "f" and shown["formula"] is not None
    return {**shown, **flags}


def merge_ranges(v: Any) -> list[tuple[int, int, int, int]]:
    if not isinstance(v, list):
        return []
    out = []
    for entry in v:
        if not isinstance(entry, list):
            out.append((number(entry, 32), 0, 0, 0))
            continue
        n = [number(i, 32) for i in entry[:4]] + [0] * (4 - len(entry[:4]))
        out.append((n[0], n[1], n[2] & 0xFFFF, n[3] & 0xFFFF))
    return out


def list_items(obj: list[Any]) -> list[Any]:
    return [list.__getitem__(obj, i) for i in range(list.__len__(obj))]


def read_sheet(obj: Any) -> dict[str, Any]:
    name = plain(classify(field(obj, "name")))
    state = plain(classify(field(obj, "sheet_state")))
    merges = merge_ranges(classify(field(obj, "merge_cells")))
    cells = field(obj, "cells")
    if not isinstance(cells, list):
        raise Fail(TypeError)
    by_place = {}
    for cell in list_items(cells):
        read = read_cell(cell)
        by_place[(read["row"], read["column"])] = read  # a later cell replaces an earlier one
    ordered = [by_place[k] for k in sorted(by_place)]
    return {"name": name, "sheet_state": state, "merge_cells": merges, "cells": ordered,
            "max_row": max((c["row"] for c in ordered), default=0),
            "max_column": max((c["column"] for c in ordered), default=0)}  # fmt: skip


def predicted(read: Any, *args: Any) -> Any:
    """What read(*args) gives, or the Fail that says what it raises."""
    try:
        return read(*args)
    except Fail as f:
        return f


# ---- the checks ----------------------------------------------------------------------------------


def cell_seen(cell: ReadableCell) -> dict[str, Any]:
    check(type(cell) is ReadableCell, f"not a ReadableCell: {cell!r}")
    names = ("row", "column", "value", "formula", "style", "data_type", "is_formula", *FLAGS)
    return {n: getattr(cell, n) for n in names}


def sheet_seen(sheet: ReadableSheet) -> dict[str, Any]:
    return {"name": sheet.name, "sheet_state": sheet.sheet_state, "merge_cells": sheet.merge_cells,
            "cells": [cell_seen(c) for c in sheet.cells], "max_row": sheet.max_row,
            "max_column": sheet.max_column}  # fmt: skip


def outcome(call: Any) -> Any:
    """What the call gives, or the type of the Exception it raises (anything else escapes)."""
    try:
        return call()
    except Exception as e:
        return Fail(type(e))


def agree(got: Any, want: Any, what: str) -> bool:
    """Both raised the same type of exception (False), or neither did (True)."""
    if isinstance(want, Fail) or isinstance(got, Fail):
        check(
            isinstance(want, Fail) and isinstance(got, Fail) and got.expected is want.expected,
            f"{what}: got {got!r}, the model says {want!r}",
        )
        return False
    return True


FUNCTIONS = [
    (name, params[:-1])
    for name, params in (
        (n, list(inspect.signature(getattr(readable, n)).parameters))
        for n in readable.__all__
        if n.startswith("find_")
    )
]


def argument(fdp: atheris.FuzzedDataProvider, param: str) -> Any:
    if param in ("rows", "cols"):
        return [fdp.ConsumeIntInRange(0, 6) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    if "row" in param or "col" in param:
        return fdp.ConsumeIntInRange(0, 65535 if fdp.ConsumeBool() else 6)
    return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 8))


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    sheets: Any = [host_sheet(fdp) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    want_sheets = predicted(lambda: [read_sheet(s) for s in sheets])
    if fdp.ConsumeIntInRange(0, 31) == 31:  # not when the input has run out
        sheets, want_sheets = tuple(sheets), Fail(TypeError)  # refused before anything is read
    make = create_finder if fdp.ConsumeBool() else Finder
    finder = outcome(lambda: make(sheets))
    if agree(finder, want_sheets, "reading sheets"):
        got = [sheet_seen(s) for s in finder.sheets]
        check(got == want_sheets, f"sheets read:\n{got}\nthe model:\n{want_sheets}")
        check(repr(finder) == f"Finder, sheets: {len(sheets)}", "repr")
        for i, want in enumerate(want_sheets):
            first = [w["name"] for w in want_sheets].index(want["name"])
            found = finder.find_sheet_by_name(want["name"])
            check(sheet_seen(found) == want_sheets[first], "the first sheet of a name")
            kept = finder.get_sheets_with_names([want["name"]])
            check(len(kept) == [w["name"] for w in want_sheets].count(want["name"]), "names")
            for cell in want["cells"][:2]:
                at = (cell["row"], cell["column"])
                check(cell_seen(finder.sheets[i].find_cell_by_coords(*at)) == cell, "by place")

    # A list of host cells, with ReadableCell items of the sheets read among them.
    cells: list[Any] = host_cells(fdp)
    want_cells = predicted(lambda: [read_cell(c) for c in cells])
    if not isinstance(finder, Fail) and fdp.ConsumeBool():
        records = [c for s in finder.sheets for c in s.cells][:3]
        at = fdp.ConsumeIntInRange(0, len(cells))
        cells[at:at] = records
        if not isinstance(want_cells, Fail):
            want_cells[at:at] = [cell_seen(c) for c in records]
    found = outcome(lambda: readable.find_cells_range_rows(0, 2**32 - 1, cells))
    if agree(found, want_cells, "reading a list of cells"):
        check([cell_seen(c) for c in found] == want_cells, "cells read from a list")
        if want_cells:
            at = (want_cells[-1]["row"], want_cells[-1]["column"])
            first = next(w for w in want_cells if (w["row"], w["column"]) == at)
            check(cell_seen(readable.find_cell_by_coords(*at, cells)) == first, "first by place")
            check(readable.find_value_by_coords(*at, cells) == first["value"], "value by place")

    # Any search function: the list is read before the search, so its failure comes first;
    # otherwise the search gives a result, or refuses its pattern or letter reference.
    name, params = fdp.PickValueInList(FUNCTIONS)
    args = [argument(fdp, p) for p in params]
    got = outcome(lambda: getattr(readable, name)(*args, cells))
    if isinstance(want_cells, Fail):
        agree(got, want_cells, f"{name} over a list of cells")
    elif isinstance(got, Fail):
        check(got.expected in (RuntimeError, ValueError), f"{name}{args} raised {got!r}")


if __name__ == "__main__":
    # The makers' and the model's branches count as coverage too, so an input that first reaches
    # one (a key the look-up compares, a list nested too deep) is kept and built on.
    for _fn in list(globals().values()):
        if inspect.isfunction(_fn) and _fn.__module__ == __name__:
            atheris.instrument_func(_fn)
    # A host sheet takes hundreds of bytes to describe: long inputs from the start.
    fuzz(test_one_input, "-len_control=0")
