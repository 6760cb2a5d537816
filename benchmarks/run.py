"""Side-by-side benchmarks: plexa against a peer in the same run, reported as ratios.

Absolute times drift on a shared machine, so every case measures plexa and its peer in one
process, with the repeats interleaved, and judges the ratio against the target its Row
carries (the performance page, docs/performance.md, draws each against its target). Times are
the best of --repeat runs, taken with the
garbage collector paused (as timeit does) unless --gc is given. Memory cases run in fresh
subprocesses.

    python benchmarks/run.py                     all cases, 1M cells
    python benchmarks/run.py --only build,cells  some cases
    python benchmarks/run.py --cells 100000      a smaller, quicker run (memory figures
                                                 are only meaningful near the default size)

A new case is one function decorated with @case(NAME) that takes the Context and returns Rows.
A family of cases may live in a file of its own, benchmarks/cases_*.py, which imports what it needs
from this module (`from run import case, Row, ...`) and is loaded after the cases here; a body that
must run in a fresh interpreter registers itself with @child_kind(KIND) and is run by run_child.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import re
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from itertools import chain
from typing import Any

COLS = 1000  # the grid is COLS wide; the cell count sets the number of rows


# ---------------------------------------------------------------------------------------------
# Results and the case registry


@dataclass
class Row:
    case: str
    plexa: str
    peer: str
    ratio: float
    target: str
    met: bool | None  # None: reported only, no target
    notes: list[str] = field(default_factory=list)
    # The measured quantities of both sides with their unit ("s", "B/cell", "MB", "GB/s"), for
    # --json; a case may set them, else they are read back from the two display texts.
    plexa_raw: float | None = None
    peer_raw: float | None = None
    unit: str | None = None
    group: str = ""  # the registered case that made the row (set by main)

    def as_json(self) -> dict[str, Any]:
        plexa, peer, unit = self.plexa_raw, self.peer_raw, self.unit
        if plexa is None and peer is None:
            p, q = measured(self.plexa), measured(self.peer)
            if p and q and p[1] == q[1]:
                (plexa, unit), (peer, _) = p, q
        return {
            "case": self.case, "plexa": self.plexa, "peer": self.peer, "ratio": self.ratio,
            "target": self.target, "met": self.met, "notes": self.notes,
            "plexa_raw": plexa, "peer_raw": peer, "unit": unit, "group": self.group,
        }


# The display texts of seconds() and the cases' sizes and rates, back as numbers; a trailing "*"
# marks a peer measured on fewer cells and scaled.
_MEASURED = re.compile(r"^([0-9.]+) (us|ms|s|B/cell|MB|GB/s)\*?$")
_SCALE = {"us": (1e-6, "s"), "ms": (1e-3, "s"), "s": (1.0, "s")}


def measured(text: str) -> tuple[float, str] | None:
    m = _MEASURED.match(text)
    if not m:
        return None
    factor, unit = _SCALE.get(m[2], (1.0, m[2]))
    return float(m[1]) * factor, unit


CaseFn = Callable[["Context"], list[Row]]
CASES: dict[str, CaseFn] = {}


def case(name: str) -> Callable[[CaseFn], CaseFn]:
    def register(fn: CaseFn) -> CaseFn:
        CASES[name] = fn
        return fn

    return register


# Bodies of fresh-interpreter measurements defined by the case files: kind -> fn(lib, cells).
ChildFn = Callable[[str, int], dict[str, float]]
CHILD_KINDS: dict[str, ChildFn] = {}


def child_kind(kind: str) -> Callable[[ChildFn], ChildFn]:
    def register(fn: ChildFn) -> ChildFn:
        CHILD_KINDS[kind] = fn
        return fn

    return register


# ---------------------------------------------------------------------------------------------
# Shared inputs, built once and only when a case asks for them


def grid(n: int) -> tuple[int, int]:
    """(rows, cols) of a grid of about n cells, COLS wide."""
    cols = min(COLS, max(1, n))
    return max(1, n // cols), cols


def make_texts(rows: int, cols: int) -> list[list[str]]:
    return [[f"r{r}c{c}" for c in range(1, cols + 1)] for r in range(1, rows + 1)]


def make_column_texts(rows: int, cols: int) -> list[list[str]]:
    """The same texts, one list per column and made column by column, as a program that fills a
    sheet by columns has them (so neither side walks its inputs across memory)."""
    return [[f"r{r}c{c}" for r in range(1, rows + 1)] for c in range(1, cols + 1)]


# One cell in ten holds accented and CJK text: the non-ASCII export document.
NON_ASCII_EVERY = 10


def non_ascii_text(r: int, c: int) -> str:
    return f"Zürich 東京 {r}" if c % NON_ASCII_EVERY == 0 else f"r{r}c{c}"


class Context:
    def __init__(self, args: argparse.Namespace) -> None:
        self.repeat: int = args.repeat
        self.rows, self.cols = grid(args.cells)
        self.cells = self.rows * self.cols
        self.peer_rows = max(1, min(self.rows, args.peer_cells // self.cols))
        self.peer_cells = self.peer_rows * self.cols
        self._cache: dict[str, Any] = {}

    def _get(self, key: str, make: Callable[[], Any]) -> Any:
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    @property
    def texts(self) -> list[list[str]]:
        """Texts for the full grid, made before any timing."""
        texts: list[list[str]] = self._get("texts", lambda: make_texts(self.rows, self.cols))
        return texts

    @property
    def peer_texts(self) -> list[list[str]]:
        """The first rows of texts: the slice the slow peers are measured on."""
        return self.texts[: self.peer_rows]

    @property
    def column_texts(self) -> list[list[str]]:
        texts: list[list[str]] = self._get(
            "column_texts", lambda: make_column_texts(self.rows, self.cols)
        )
        return texts

    def book(self) -> Any:
        """A plexa book whose one sheet holds the full grid."""

        def make() -> Any:
            book, sheet = new_plexa()
            fill_plexa(sheet, self.texts)
            return book

        return self._get("book", make)

    def non_ascii_book(self) -> Any:
        """The grid with one cell in ten holding accented and CJK text."""

        def make() -> Any:
            return make_non_ascii_book(self.rows, self.cols)

        return self._get("non_ascii_book", make)

    def openpyxl_sheet(self) -> Any:
        """An openpyxl worksheet holding the peer slice of the grid."""

        def make() -> Any:
            wb, ws = new_openpyxl()
            fill_openpyxl(ws, self.peer_texts)
            return wb, ws

        return self._get("openpyxl", make)[1]

    def scaled(self, per_cell_s: float) -> float:
        return per_cell_s * self.cells


def best_of(repeat: int, *runs: Callable[[], float]) -> list[float]:
    """Best time of each run, the runs interleaved so that drift hits them alike."""
    best = [float("inf")] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            best[i] = min(best[i], run())
    return best


# Paused by default, as timeit does; --gc leaves it running, which costs the peers that keep many
# Python objects (openpyxl) a good deal more than plexa.
PAUSE_GC = True


def timed(fn: Callable[[], Any]) -> tuple[float, Any]:
    """Seconds fn takes and its result (freed by the caller)."""
    gc.collect()
    if PAUSE_GC:
        gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn()
        return time.perf_counter() - t0, result
    finally:
        gc.enable()


def seconds(t: float) -> str:
    if t < 1e-3:
        return f"{t * 1e6:.0f} us"
    return f"{t:.3f} s" if t >= 0.1 else f"{t * 1e3:.1f} ms"


def count(n: int) -> str:
    if n >= 1_000_000 and n % 100_000 == 0:
        return f"{n / 1e6:g}M"
    if n >= 1000 and n % 1000 == 0:
        return f"{n // 1000}k"
    return str(n)


# ---------------------------------------------------------------------------------------------
# The workloads. Each loop has the same shape for plexa and its peers; only the call differs.


def new_plexa() -> tuple[Any, Any]:
    from plexa import Book

    book = Book()
    return book, book.add_sheet("S")


def new_openpyxl() -> tuple[Any, Any]:
    import openpyxl  # type: ignore[import-untyped]

    wb = openpyxl.Workbook()
    return wb, wb.active


def fill_plexa(sheet: Any, texts: list[list[str]]) -> None:
    cell = sheet.cell
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            cell(r, c, t)


def fill_slice(texts: list[list[str]]) -> None:
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            slice(r, c, t)


def fill_plexa_by_columns(sheet: Any, column_texts: list[list[str]]) -> None:
    cell = sheet.cell
    for c, column in enumerate(column_texts, 1):
        for r, t in enumerate(column, 1):
            cell(r, c, t)


def fill_slice_by_columns(column_texts: list[list[str]]) -> None:
    for c, column in enumerate(column_texts, 1):
        for r, t in enumerate(column, 1):
            slice(r, c, t)


def make_non_ascii_book(rows: int, cols: int) -> Any:
    book, sheet = new_plexa()
    cell = sheet.cell
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            cell(r, c, non_ascii_text(r, c))
    return book


def fill_openpyxl(ws: Any, texts: list[list[str]]) -> None:
    cell = ws.cell
    for r, row in enumerate(texts, 1):
        for c, t in enumerate(row, 1):
            cell(row=r, column=c, value=t)


# Shared by the search cases and those of the read-only layer.

SEARCH_PATTERN = "R99.*C5"  # the texts are "r<row>c<col>": a case-insensitive pattern


def polars_frame(ctx: Context) -> Any:
    import polars as pl

    return ctx._get("polars", lambda: pl.DataFrame({"v": list(chain.from_iterable(ctx.texts))}))


def search_timing(run: Callable[[], Any]) -> Callable[[], float]:
    def timed_run() -> float:
        t, result = timed(run)
        del result
        return t

    return timed_run



# ---------------------------------------------------------------------------------------------
# Subprocess measurements: a fresh interpreter per library so RSS reflects one workload


def child(kind: str, lib: str, cells: int) -> dict[str, float]:
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child", kind, lib, "--cells", str(cells)],
        check=True,
        capture_output=True,
        text=True,
    )
    result: dict[str, float] = json.loads(out.stdout.strip().splitlines()[-1])
    return result


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss() -> int:
    with open("/proc/self/status") as f:
        m = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
    assert m, "no VmHWM in /proc/self/status"
    return int(m.group(1)) * 1024


def reset_peak_rss() -> None:
    # Writing 5 resets VmHWM to the current RSS (Linux 4.0 and later).
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def run_child(kind: str, lib: str, cells: int) -> dict[str, float]:
    if kind in CHILD_KINDS:
        return CHILD_KINDS[kind](lib, cells)
    raise SystemExit(f"unknown child kind {kind}")

# ---------------------------------------------------------------------------------------------
# Report


def print_table(rows: list[Row], ctx: Context) -> None:
    header = ["case", "plexa", "peer", "ratio", "target", "met"]
    body: list[list[str]] = []
    notes: list[str] = []
    for row in rows:
        name = row.case
        for note in row.notes:
            notes.append(note)
            name += f" [{len(notes)}]"
        ratio = f"{row.ratio:.2f}x"
        met = "-" if row.met is None else ("yes" if row.met else "NO")
        body.append([name, row.plexa, row.peer, ratio, row.target, met])
    widths = [max(len(r[i]) for r in [header, *body]) for i in range(len(header))]
    left = {0, 4}

    def line(cols: list[str]) -> str:
        return "  ".join(
            c.ljust(w) if i in left else c.rjust(w) for i, (c, w) in enumerate(zip(cols, widths))
        )

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in body:
        print(line(r))
    if any("*" in r[2] for r in body):
        print(f"\n* measured on {count(ctx.peer_cells)} cells and scaled per cell")
    for i, note in enumerate(notes, 1):
        print(f"[{i}] {note}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--cells", type=int, default=1_000_000, help="cells per workload")
    ap.add_argument(
        "--peer-cells",
        type=int,
        default=200_000,
        help="cells for the slow peers (openpyxl), scaled per cell",
    )
    ap.add_argument("--repeat", type=int, default=3, help="timed repeats per side (best kept)")
    ap.add_argument("--only", help="comma-separated case names: " + ", ".join(CASES))
    ap.add_argument("--gc", action="store_true", help="leave the garbage collector running")
    ap.add_argument("--strict", action="store_true", help="exit 1 if a target is missed")
    ap.add_argument("--json", metavar="PATH", help="also write the rows and the run's setting as JSON")
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()

    global PAUSE_GC
    PAUSE_GC = not args.gc
    if args.child:
        kind, lib = args.child
        print(json.dumps(run_child(kind, lib, args.cells)))
        return 0

    names = list(CASES)
    if args.only:
        names = [n.strip() for n in args.only.split(",") if n.strip()]
        unknown = [n for n in names if n not in CASES]
        if unknown:
            ap.error(f"unknown case {', '.join(unknown)}; cases: {', '.join(CASES)}")

    import openpyxl
    import orjson
    import plexa

    ctx = Context(args)
    load = os.getloadavg()[0]  # the machine's load as the run starts, for the record
    print(
        f"plexa {plexa.__version__} vs openpyxl {openpyxl.__version__}, orjson "
        f"{orjson.__version__}, Python "
        f"{platform.python_version()}, {os.cpu_count()} CPUs, load "
        f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}"
    )
    print(
        f"{count(ctx.cells)} cells ({ctx.rows} rows x {ctx.cols} cols), best of "
        f"{ctx.repeat}, garbage collector {'paused' if PAUSE_GC else 'running'} while timing\n",
        flush=True,
    )
    rows: list[Row] = []
    for name in names:
        t0 = time.perf_counter()
        made = CASES[name](ctx)
        for row in made:
            row.group = name
        rows += made
        print(f"  {name}: {time.perf_counter() - t0:.1f} s", file=sys.stderr)
    print()
    print_table(rows, ctx)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(
                {
                    "plexa": plexa.__version__,
                    "python": platform.python_version(),
                    "cpus": os.cpu_count(),
                    "load": load,
                    "cells": ctx.cells,
                    "peer_cells": ctx.peer_cells,
                    "repeat": ctx.repeat,
                    "rows": [r.as_json() for r in rows],
                },
                out,
                indent=1,
            )
    return 1 if args.strict and any(r.met is False for r in rows) else 0


def load_case_files() -> None:
    """Loads benchmarks/cases_*.py, in name order, against this very module."""
    import importlib.util
    from pathlib import Path

    sys.modules.setdefault("run", sys.modules[__name__])
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
    for path in sorted(Path(__file__).resolve().parent.glob("cases_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        assert spec and spec.loader
        module = importlib.util.module_from_spec(spec)
        sys.modules[path.stem] = module
        spec.loader.exec_module(module)


if __name__ == "__main__":
    load_case_files()
    sys.exit(main())
