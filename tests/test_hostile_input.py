"""Hostile arguments: every parameter of every method, function and constructor, given each of a
table of hostile values (huge and negative integers, wrong types, objects whose __index__,
__str__, __eq__, __hash__, __getitem__ or __iter__ raise, lone surrogates, NUL bytes, 10 MB texts,
deep and self-referencing lists), either returns or raises an Exception subclass, and a call that
raises changes nothing. The methods are found by introspection, so a new one is swept too."""

from __future__ import annotations

import functools
import inspect
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import pytest

import plexa
from plexa import Book, Service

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
}

# ---- the callables and a valid argument for each parameter name -----------------------------

VALID: dict[str, Any] = {
    "row": 2, "col": 3, "row_num": 2, "col_num": 3, "start_row": 1, "end_row": 5,
    "start_col": 1, "end_col": 5, "row_stop": 5, "col_stop": 5, "idx": 1, "amount": 1,
    "value": "v", "regex": "v", "before_regex": "v", "after_regex": "w", "letter": "B2",
    "pattern": "v", "name": "N", "sheet_state": "visible", "state": "hidden", "text": "t",
    "author": "a", "val": 1, "conn_db": None, "rows": [1, 2], "cols": [1, 2],
    "name_list": ["N"], "cells": [], "sheets": [],
}  # fmt: skip


class World:
    """A small book of every kind of record, and what it looks like."""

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

    def snapshot(self) -> tuple[str, ...]:
        return (
            self.book.to_json(),
            self.service.to_json(),
            repr([(c.row, c.column, c.value, c.formula) for c in self.sheet.cells]),
            repr((self.comment.text, self.comment.author)),
        )

    def receivers(self) -> dict[str, Any]:
        return {
            "Book": self.book,
            "Sheet": self.sheet,
            "Cell": self.cell,
            "Comment": self.comment,
            "Service": self.service,
        }


def parameters(fn: Any) -> list[str]:
    try:
        return [p for p in inspect.signature(fn).parameters if p not in ("self", "kwargs")]
    except (TypeError, ValueError):
        return []


def callables() -> list[tuple[str, str, list[str]]]:
    """(owner, member, parameter names) for every callable and settable property."""
    found = []
    for owner in ("Book", "Sheet", "Cell", "Comment", "Service"):
        cls = getattr(plexa, owner)
        for name, member in vars(cls).items():
            if name.startswith("__") or name in ("summary_0", "_fmt_0"):
                continue
            if isinstance(member, property) or inspect.isgetsetdescriptor(member):
                if getattr(member, "__set__", None) and name != "__doc__":
                    found.append((owner, f"={name}", ["val"]))
            elif callable(member):
                found.append((owner, name, parameters(member)))
    for name in plexa.__all__:
        member = getattr(plexa, name)
        if inspect.isbuiltin(member) or member is Service:
            found.append(("plexa", name, parameters(member)))
    return [f for f in found if f[2]]


CALLABLES = [pytest.param(*c, id=f"{c[0]}.{c[1]}") for c in callables()]


def call(world: World, owner: str, member: str, args: dict[str, Any]) -> Any:
    if owner == "plexa":
        return getattr(plexa, member)(**args)
    target = world.receivers()[owner]
    if member.startswith("="):
        return setattr(target, member[1:], args["val"])
    return getattr(target, member)(**args)


def test_the_sweep_reaches_every_search() -> None:
    swept = {member for _, member, _ in callables()}
    searches = {n for n in dir(plexa.Sheet) if n.startswith("find_")}
    assert len(searches) == 12 and searches <= swept


@pytest.mark.parametrize(("owner", "member", "params"), CALLABLES)
def test_hostile_arguments(owner: str, member: str, params: list[str]) -> None:
    faults = []
    for param in params:
        for hostile, make in HOSTILE.items():
            world = World()
            args = {p: world.sheet if p == "sheet" else VALID[p] for p in params}
            args[param] = make()
            before = world.snapshot()
            try:
                call(world, owner, member, args)
            except Exception:
                if world.snapshot() != before:
                    faults.append(f"{param}={hostile}: the failed call changed the records")
            # Anything else (a crash, a BaseException) fails the test by itself.
    assert not faults
