"""Pattern searches answer as Python's `re` does (case-insensitively) on patterns that backtrack a
lot or run over long texts, on every surface, whatever the number of cells searched; and searches
over long texts take time linear in their length."""

from __future__ import annotations

import re
import time
from collections.abc import Callable
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import host_cell, host_sheet
from plexa import Book, readable
from plexa.readable import Finder

LONG = 400_000


def fields(n: int, width: int, sep: str, at: int) -> str:
    """n fields of `width` letters joined by `sep`, with the field at index `at` being "X"."""
    parts = [chr(ord("a") + i % 20) * width for i in range(n)]
    parts[at] = "X"
    return sep.join(parts)


# Patterns that need far more than a few steps a byte, or a frame per character of a long text.
CASES = [
    (r"^(.*,){8}X", fields(12, 4, ",", 8)),  # 57 characters, the 9th field X
    (r"(.*,){8}X", fields(12, 4, ",", 8)),
    (r"^(.*;){8}X", fields(12, 4, ";", 8)),
    (r"^(.*,){10}X", fields(14, 8, ",", 10)),  # 121 characters
    (r"^(.*,){12}X", fields(16, 4, ",", 12)),  # 76 characters
    (r"^(.*\s){8}end", "one two three four five six seven eight end"),
    (r"(?:[a-c][^,]?|[a-c]*)*$", ",".join(["abc"] * 263)),
    (r"(a|b|ab)*c", "ab" * (LONG // 2) + "c"),
    (r"(?:a|b)*c", "ab" * (LONG // 2) + "c"),
    (r"(.)*z", "y" * LONG + "z"),
    (r"^(.)+$", "y" * LONG),
]
IDS = [f"{p}-{len(t)}" for p, t in CASES]


def surfaces(pattern: str, cells: list[tuple[int, int, str]]) -> dict[str, Any]:
    """What every pattern search surface answers for `pattern` over the cells given, as
    coordinates (or a sheet position for the sheet-name search)."""
    book = Book()
    sheet = book.add_sheet("S")
    for row, col, text in cells:
        sheet.cell(row, col).value = text
    hosts = [host_cell(r, c, t) for r, c, t in cells]
    (rs,) = Finder([host_sheet("S", hosts)]).sheets

    def at(found: Any) -> list[tuple[int, int]]:
        found = found if isinstance(found, list) else [] if found is None else [found]
        return [(c.row, c.column) for c in found]

    out: dict[str, Any] = {}
    for name, s in [("Sheet", sheet), ("ReadableSheet", rs)]:
        out[f"{name}.find_cells_by_regex"] = at(s.find_cells_by_regex(pattern))
        out[f"{name}.find_cell_by_regex"] = at(s.find_cell_by_regex(pattern))
        out[f"{name}.find_cells_for_cols_by_regex"] = at(s.find_cells_for_cols_by_regex(pattern, 10**6))
        out[f"{name}.find_cells_for_rows_by_regex"] = at(s.find_cells_for_rows_by_regex(pattern, 100))
        out[f"{name}.find_cells_multi_regex"] = at(s.find_cells_multi_regex(pattern, "^$never"))
    out["readable.find_cells_by_regex"] = at(readable.find_cells_by_regex(pattern, hosts))
    out["readable.find_cell_by_regex"] = at(readable.find_cell_by_regex(pattern, rs.cells))
    return out


def expected(pattern: str, cells: list[tuple[int, int, str]]) -> dict[str, Any]:
    compiled = re.compile(pattern, re.IGNORECASE)
    found: dict[str, bool] = {}
    hits = [
        (r, c)
        for r, c, t in cells
        if found.setdefault(t, compiled.search(t) is not None)  # each distinct text once
    ]
    out: dict[str, Any] = {}
    for name in ("Sheet", "ReadableSheet"):
        out[f"{name}.find_cells_by_regex"] = hits
        out[f"{name}.find_cell_by_regex"] = hits[:1]
        out[f"{name}.find_cells_for_cols_by_regex"] = hits
        out[f"{name}.find_cells_for_rows_by_regex"] = hits
        out[f"{name}.find_cells_multi_regex"] = hits[:1]
    out["readable.find_cells_by_regex"] = hits
    out["readable.find_cell_by_regex"] = hits[:1]
    return out


@pytest.mark.parametrize(("pattern", "text"), CASES, ids=IDS)
def test_backtracking_patterns_match_as_re_does(pattern: str, text: str) -> None:
    assert re.search(pattern, text, re.IGNORECASE)
    cells = [(1, 1, "nothing here"), (2, 1, text)]
    assert surfaces(pattern, cells) == expected(pattern, cells)
    # Sheet names are matched as given.
    finder = Finder([host_sheet("other"), host_sheet(text)])
    found = finder.find_sheet_by_regex("(?i)" + pattern)
    want = "other" if re.search(pattern, "other", re.IGNORECASE) else text
    assert found is not None and found.name == want


# The patterns of a few steps a cell: the costlier ones take milliseconds a cell in any engine.
@pytest.mark.parametrize(("pattern", "text"), [c for c in CASES if "{8}" in c[0]])
@pytest.mark.parametrize("copies", [1, 255, 256, 2100])
def test_the_answer_does_not_depend_on_how_many_cells_are_searched(
    pattern: str, text: str, copies: int
) -> None:
    cells = [(r, 1, text) for r in range(1, copies + 1)]
    got = surfaces(pattern, cells)
    assert got == expected(pattern, cells)


# ---- a property: patterns drawn from a grammar both engines read alike -------------------------

ALPHABET = "abc,"


@st.composite
def patterns(draw: st.DrawFn, depth: int = 0) -> str:
    # A group repeated without bound around repetitions of its own is the runaway kind, which
    # the match budget ends (as documented): groups take "?" or nothing, single characters any.
    single = st.sampled_from(["a", "b", "c", ",", ".", "[ab]", "[^,]", r"\w", r"\s"])
    any_quantifier = st.sampled_from(["", "", "*", "+", "?", "{2}", "{1,3}", "*?"])
    atom = st.tuples(single, any_quantifier)
    if depth < 2:
        group = patterns(depth + 1).map(lambda p: f"({p})")
        atom = st.one_of(atom, st.tuples(group, st.sampled_from(["", "?"])))
    items = []
    for _ in range(draw(st.integers(1, 4))):
        item, quantifier = draw(atom)
        items.append(item + quantifier)
    body = "".join(items)
    if draw(st.booleans()):
        body += "|" + "".join(draw(atom))
    return body


# Derandomized: the examples are the same in every run, so a run's outcome never depends on luck.
@settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    suppress_health_check=[HealthCheck.too_slow],
)
@given(
    pattern=patterns(),
    anchors=st.sampled_from([("", ""), ("^", ""), ("", "$"), ("^", "$")]),
    texts=st.lists(st.text(ALPHABET, max_size=60), min_size=1, max_size=8),
)
def test_drawn_patterns_match_as_re_does(
    pattern: str, anchors: tuple[str, str], texts: list[str]
) -> None:
    pattern = anchors[0] + pattern + anchors[1]
    cells = [(r, 1, "x" + t) for r, t in enumerate(texts, 1)]  # "x": never read as a number
    got = surfaces(pattern, cells)
    assert got == expected(pattern, cells)


# ---- long texts -------------------------------------------------------------------------------


def lorem(size: int, tail: str) -> str:
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
    return (words * (size // len(words) + 1))[: size - len(tail)] + tail


def best_time(run: Callable[[], Any], repeat: int = 3) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


@pytest.mark.parametrize("pattern", ["DOLOR TAIL$", "L.R.M TAIL", "ipsum"])
def test_searches_over_long_texts_take_linear_time(pattern: str) -> None:
    # A few cells, so that the cell count alone would not pay for compiling the pattern to code.
    def sheet_of(size: int) -> Any:
        sheet = Book().add_sheet("S")
        sheet.cell(1, 1).value = "short"
        sheet.cell(2, 1).value = lorem(size, " dolor tail")
        return sheet

    small, large = sheet_of(1 << 20), sheet_of(4 << 20)
    want = [(2, 1)] if re.search(pattern, lorem(1 << 20, " dolor tail"), re.IGNORECASE) else []
    for sheet in (small, large):
        assert [(c.row, c.column) for c in sheet.find_cells_by_regex(pattern)] == want
    t_small = best_time(lambda: small.find_cells_by_regex(pattern))
    t_large = best_time(lambda: large.find_cells_by_regex(pattern))
    # Linear: about 4 times; quadratic: about 16 times. Tiny times are all noise.
    assert t_large < max(10 * t_small, 0.05), (t_small, t_large)
