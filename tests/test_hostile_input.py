"""Hostile arguments: every parameter of every method, function and constructor, of the writable
model and of the read-only layer, given each of a table of hostile values (huge and negative
integers, wrong types, objects whose __index__, __str__, __eq__, __hash__, __getitem__ or __iter__
raise, lone surrogates, NUL bytes, 10 MB texts, deep and self-referencing lists), either returns or
raises an Exception subclass, and a call that raises changes nothing. Lists of host cells and
sheets are also given hostile items: fields that are missing, of the wrong kind or raise, host
objects whose look-ups raise. The methods are found by introspection, so a new one is swept too."""

from __future__ import annotations

import functools
import io
import inspect
import io
from types import SimpleNamespace
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import pyarrow as pa
import pytest

import plexa
import plexa.readable
from conftest import LikeRow, host_cell, host_sheet
from plexa import Book, Service
from plexa.readable import Finder

# ---- hostile values --------------------------------------------------------------------------


class Boom(Exception):
    pass


def boom(*_: object) -> Any:
    raise Boom("raised by the argument")


class RaisingIndex:
    __index__ = boom
    __int__ = boom
    __float__ = boom


class WrongIndex:
    def __index__(self) -> Any:
        return "3"


class IntSubclass(int):
    __index__ = boom
    __eq__ = boom
    __hash__ = boom


class RaisingStr(str):
    __str__ = boom
    __repr__ = boom
    __eq__ = boom
    __hash__ = boom
    __len__ = boom
    __getitem__ = boom


class RaisingSequence(Sequence[Any]):
    def __len__(self) -> int:
        return 3

    __getitem__ = boom


class RaisingIter(list[Any]):
    __iter__ = boom
    __getitem__ = boom
    __len__ = boom


class HalfwayIter(Sequence[Any]):
    def __len__(self) -> int:
        return 5

    def __getitem__(self, i: Any) -> Any:
        raise IndexError(i)

    def __iter__(self) -> Iterator[Any]:
        yield 1
        raise Boom("halfway")


class RaisingAttributes:
    __getattr__ = boom
    __getattribute__ = boom


def self_list() -> list[Any]:
    a: list[Any] = [1]
    a.append(a)
    return a


@functools.cache  # made once: building and freeing it costs more than any call it is given to
def deep_list(depth: int = 100_000) -> list[Any]:
    a: list[Any] = []
    for _ in range(depth):
        a = [a]
    return a


HOSTILE: dict[str, Callable[[], Any]] = {
    "2**64": lambda: 2**64,
    "2**200": lambda: 2**200,
    "-1": lambda: -1,
    "-2**63-1": lambda: -(2**63) - 1,
    "None": lambda: None,
    "float": lambda: 1.5,
    "nan": lambda: float("nan"),
    "bytes": lambda: b"x",
    "dict": lambda: {"a": 1},
    "object": object,
    "raising __index__": RaisingIndex,
    "wrong __index__": WrongIndex,
    "int subclass": lambda: IntSubclass(2),
    "raising str subclass": lambda: RaisingStr("x"),
    "lone surrogate": lambda: "a\ud800b",
    "NUL": lambda: "a\x00b",
    "10 MB text": functools.cache(lambda: "(" * 10_000_000),
    "raising sequence": RaisingSequence,
    "raising iteration": lambda: RaisingIter([1, 2]),
    "failing halfway": HalfwayIter,
    "raising attributes": RaisingAttributes,
    "self-referencing list": self_list,
    "deep list": deep_list,
    "list of surrogates": lambda: ["\udc80"],
    "list holding a raising str": lambda: ["N", RaisingStr("x")],
    "list holding a raising index": lambda: [1, RaisingIndex()],
    "list holding 2**64": lambda: [1, 2**64],
}

# ---- hostile host cells and sheets, for the lists the read-only layer reads ------------------


class RaisingItems(dict[str, Any]):
    __getitem__ = boom


class RaisingMissing(dict[str, Any]):
    __missing__ = boom


class RaisingText:
    __str__ = boom


def colliding_cell() -> dict[Any, Any]:
    key = LikeRow()
    cell = {key: 0, **host_cell()}
    key.armed = True
    return cell


def cell_with(**fields: Any) -> Callable[[], dict[str, Any]]:
    return lambda: {**host_cell(1, 1, "v"), **{k: v() for k, v in fields.items()}}


TEN_MB = HOSTILE["10 MB text"]

HOSTILE_CELLS: dict[str, Callable[[], Any]] = {
    "raising attributes": RaisingAttributes,
    "raising __getitem__": lambda: RaisingItems(host_cell()),
    "raising __missing__": lambda: RaisingMissing(row=1),
    "missing field": lambda: {"row": 1},
    "own Cell": lambda: Book().add_sheet("x").cell(1, 1, "v"),
    "key compared by the look-up": colliding_cell,
    "value whose str() raises": cell_with(value=RaisingText),
    "row 2**64": cell_with(row=lambda: 2**64),
    "row -2**63": cell_with(row=lambda: -(2**63)),
    "column nan": cell_with(column=lambda: float("nan")),
    "row with raising __index__": cell_with(row=RaisingIndex),
    "row int subclass": cell_with(row=lambda: IntSubclass(2)),
    "style raising str subclass": cell_with(style_id=lambda: RaisingStr("x")),
    "2**200 in the value list": cell_with(value=lambda: [1, 2**200]),
    "lone surrogate value": cell_with(value=lambda: "a\ud800"),
    "lone surrogate data type": cell_with(data_type=lambda: "\udc80"),
    "NUL texts": cell_with(
        value=lambda: "a\x00b", formula=lambda: "\x00", style_id=lambda: "\x00"
    ),
    "10 MB value": cell_with(value=TEN_MB),
    "self-referencing value": cell_with(value=self_list),
    "deep formula": cell_with(formula=deep_list),
    "value list with raising iteration": cell_with(value=lambda: RaisingIter([1, 2])),
}

HOSTILE_SHEETS: dict[str, Callable[[], Any]] = {
    "raising attributes": RaisingAttributes,
    "raising __getitem__": lambda: RaisingItems(host_sheet()),
    "missing cells": lambda: {k: v for k, v in host_sheet().items() if k != "cells"},
    "cells a tuple": lambda: {**host_sheet(), "cells": (host_cell(),)},
    "cells holding themselves": lambda: {**host_sheet(), "cells": self_list()},
    "name whose str() raises": lambda: host_sheet(RaisingText()),
    "lone surrogate state": lambda: host_sheet(state="\ud800"),
    "10 MB name": lambda: host_sheet(TEN_MB()),
    "self-referencing merge list": lambda: host_sheet(merge=self_list()),
    "deep merge list": lambda: host_sheet(merge=deep_list()),
    "2**64 in a merge range": lambda: host_sheet(merge=[[1, 2**64]]),
    "merge ranges as tuples": lambda: host_sheet(merge=[(1, 2, 3, 4)]),
    **{
        f"a cell: {name}": (lambda make=make: host_sheet("H", [host_cell(), make()]))
        for name, make in HOSTILE_CELLS.items()
    },
}

# ---- the callables and a valid argument for each parameter name -----------------------------

VALID: dict[str, Any] = {
    "row": 2, "col": 3, "row_num": 2, "col_num": 3, "start_row": 1, "end_row": 5,
    "start_col": 1, "end_col": 5, "row_stop": 5, "col_stop": 5, "idx": 1, "amount": 1,
    "value": "v", "regex": "v", "before_regex": "v", "after_regex": "w", "letter": "B2",
    "pattern": "v", "name": "N", "sheet_state": "visible", "state": "hidden", "text": "t",
    "author": "a", "val": 1, "conn_db": None, "rows": [1, 2], "cols": [1, 2],
    "name_list": ["N"], "styles": {"h": {"bold": True}}, "compresslevel": 1,
    # bulk input, the export read back
    "doc": {"sheets": []}, "data": pa.table({"a": [1, None], "b": ["x", "y"]}), "header": True,
    # sheets out as tables and rows
    "header_row": 1, "skip_rows": 0, "n_rows": 2, "columns": "A:B", "dtypes": {1: "string"},
    "min_row": 1, "max_row": 2, "min_col": 1, "max_col": 2,
    # how a sheet is shown and printed, and links
    "first_row": 1, "first_col": 1, "last_row": 5, "last_col": 5, "style": "h",
    "color": "#FF0000", "landscape": True, "paper": 9, "fit_to_width": 1, "repeat_rows": (1, 2),
    "margins": (0.5, 0.5, 0.5, 0.5), "min_width": 0, "max_width": 50,
    "url": "https://example.com", "tooltip": "t",
}  # fmt: skip

# The rules of a sheet: every option valid together, per member.
RANGE = {"first_row": 1, "first_col": 1, "last_row": 3, "last_col": 3}
VALID_FOR: dict[str, dict[str, Any]] = {
    "add_data_validation": {
        **RANGE, "kind": "integer", "criteria": "between", "value": None, "minimum": 1,
        "maximum": 5, "source": None, "input_title": "t", "input_message": "m",
        "error_title": "t", "error_message": "m", "error_type": "stop", "ignore_blank": True,
        "dropdown": True,
    },
    "add_conditional_format": {
        **RANGE, "kind": "cell", "criteria": "between", "value": None, "minimum": 1,
        "maximum": 5, "style": "h", "min_color": None, "mid_color": None, "max_color": None,
        "bar_color": None,
    },
    # beside the merged range
    "add_table": {**RANGE, "first_col": 3, "name": "T", "style": "TableStyleLight1",
                  "header": True, "totals": {"v13": "sum"}},
}  # fmt: skip


class CellObject:
    """A host cell read by attribute."""

    def __init__(self, row: int, column: int, value: Any) -> None:
        self.row, self.column, self.value = row, column, value
        self.formula, self.data_type, self.style_id = None, "n", None


class World:
    """A small book of every kind of record, a finder over host sheets of every kind, and what
    they all look like."""

    def __init__(self) -> None:
        self.book = Book()
        self.sheet = self.book.add_sheet("S")
        for r in range(1, 4):
            for c in range(1, 4):
                self.sheet.cell(r, c, f"v{r}{c}")
        self.cell = self.sheet.cell(2, 3)
        self.cell.formula = "=A1"
        self.sheet.add_comment(1, 1, "note", "me")
        self.comment = self.sheet.comments[0]
        self.sheet.add_merge_cells(1, 2, 1, 2)
        self.service = Service(None)
        self.service._add_sheet("T")

        read = [host_cell(r, c, f"v{r}{c}", style_id="st") for r in (2, 1) for c in (1, 2)]
        objects = SimpleNamespace(
            name="O", sheet_state="hidden", merge_cells=[[1, 1, 1, 2]], cells=[CellObject(1, 1, 7)]
        )
        self.finder = Finder([host_sheet("N", read, merge=[[1, 2, 1, 1]]), objects])
        self.readable_sheet = self.finder.sheets[0]
        self.readable_cell = self.readable_sheet.cells[1]
        self.host_cells = [host_cell(2, 3, "v", formula="=B2"), self.readable_cell]
        saved = io.BytesIO()
        self.book.save(saved)
        self.saved = saved.getvalue()
        self.host_sheets = [host_sheet("N", [host_cell(1, 1, "v")]), objects]

    def valid(self, param: str, member: str = "") -> Any:
        if param == "cells":
            return list(self.host_cells)
        if param == "sheets":  # the sheets chosen at load, or host sheets to read
            return [0] if member == "load" else list(self.host_sheets)
        if param == "sheet":
            return self.sheet
        if param == "file":  # a workbook to load, or somewhere to save one
            return io.BytesIO(self.saved)
        return VALID_FOR.get(member, VALID).get(param, VALID.get(param))

    def hostile(self, param: str) -> dict[str, Callable[[], Any]]:
        """The hostile values for a parameter: the general ones and, for the lists of the
        read-only layer, valid lists with one hostile item at the end."""
        if param not in ("cells", "sheets"):
            return HOSTILE
        items = HOSTILE_CELLS if param == "cells" else HOSTILE_SHEETS
        valid = self.valid(param)
        extra = {f"item: {name}": lambda m=m: [*valid, m()] for name, m in items.items()}
        return {**HOSTILE, **extra}

    def snapshot(self) -> tuple[str, ...]:
        return (
            self.book.to_json(),
            self.service.to_json(),
            repr([(c.row, c.column, c.value, c.formula) for c in self.sheet.cells]),
            repr((self.comment.text, self.comment.author)),
            repr(self.finder),
            repr([readable_sheet_fields(s) for s in self.finder.sheets]),
            repr(self.host_cells[:1] + self.host_sheets[:1]),
            repr((self.sheet.data_validations, self.sheet.conditional_formats, self.sheet.tables)),
        )

    def receivers(self) -> dict[str, Any]:
        return {
            "Book": self.book,
            "Sheet": self.sheet,
            "Cell": self.cell,
            "Comment": self.comment,
            "Service": self.service,
            "ReadableSheet": self.readable_sheet,
            "ReadableCell": self.readable_cell,
            "Finder": self.finder,
        }


def readable_sheet_fields(sheet: Any) -> tuple[Any, ...]:
    cells = [
        (c.row, c.column, c.value, c.formula, c.style, c.data_type, c.is_value_integer)
        for c in sheet.cells
    ]
    return (sheet.name, sheet.sheet_state, sheet.merge_cells, sheet.max_row, cells)


def parameters(fn: Any) -> list[str]:
    try:
        return [p for p in inspect.signature(fn).parameters if p not in ("self", "type", "kwargs")]
    except (TypeError, ValueError):
        return []


MODULES = {"plexa": plexa, "plexa.readable": plexa.readable}
OWNERS = {
    "plexa": ["Book", "Sheet", "Cell", "Comment", "Service"],
    "plexa.readable": ["ReadableSheet", "ReadableCell", "Finder"],
}
CONSTRUCTORS = (Service, Finder)


def callables() -> list[tuple[str, str, list[str]]]:
    """(owner, member, parameter names) for every callable and settable property; the functions
    and constructors of a module are owned by the module."""
    found = []
    for module_name, classes in OWNERS.items():
        module = MODULES[module_name]
        for owner in classes:
            for name, member in vars(getattr(module, owner)).items():
                if name.startswith("__") or name in ("summary_0", "_fmt_0"):
                    continue
                if isinstance(member, property) or inspect.isgetsetdescriptor(member):
                    if getattr(member, "__set__", None) and name != "__doc__":
                        found.append((owner, f"={name}", ["val"]))
                elif callable(member):
                    found.append((owner, name, parameters(member)))
        for name in module.__all__:
            member = getattr(module, name)
            if inspect.isbuiltin(member) or member in CONSTRUCTORS:
                found.append((module_name, name, parameters(member)))
    return [f for f in found if f[2]]


CALLABLES = [pytest.param(*c, id=f"{c[0]}.{c[1]}") for c in callables()]


def call(world: World, owner: str, member: str, args: dict[str, Any]) -> Any:
    if owner in MODULES:
        return getattr(MODULES[owner], member)(**args)
    target = world.receivers()[owner]
    if member.startswith("="):
        return setattr(target, member[1:], args["val"])
    return getattr(target, member)(**args)


def test_the_sweep_reaches_every_search() -> None:
    swept = {(owner, member) for owner, member, _ in callables()}
    for owner, searches in [
        ("Sheet", dir(plexa.Sheet)),
        ("ReadableSheet", dir(plexa.readable.ReadableSheet)),
        ("plexa.readable", plexa.readable.__all__),
        ("Finder", dir(Finder)),
    ]:
        found = {(owner, n) for n in searches if n.startswith(("find_", "get_sheets_"))}
        assert found <= swept
        assert len(found) == {"Sheet": 12, "Finder": 4}.get(owner, 15)
    assert {("plexa.readable", "create_finder"), ("plexa.readable", "Finder")} <= swept


@pytest.mark.parametrize(("owner", "member", "params"), CALLABLES)
def test_hostile_arguments(
    owner: str, member: str, params: list[str], tmp_path: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)  # saves to the paths among the hostile values land here
    faults = []
    for param in params:
        for hostile, make in World().hostile(param).items():
            world = World()
            args = {p: world.valid(p, member) for p in params}
            args[param] = make()
            before = world.snapshot()
            try:
                call(world, owner, member, args)
            except Exception:
                if world.snapshot() != before:
                    faults.append(f"{param}={hostile}: the failed call changed the records")
            # Anything else (a crash, a BaseException) fails the test by itself.
    assert not faults
