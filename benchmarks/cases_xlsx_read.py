"""Reading .xlsx files: Book.load and Finder.load against fastexcel (Rust, into Arrow) and
openpyxl's read-only mode, on a file XlsxWriter writes here: rows of ten cells, five short texts
(shared strings, as XlsxWriter writes them by default) and five numbers."""

from __future__ import annotations

import atexit
import os
import shutil
import tempfile
from typing import Any

from run import Context, Row, best_of, case, child, child_kind, count, peak_rss, reset_peak_rss, rss, seconds, timed

XLSX_COLS = 10


def write_xlsx(path: str, rows: int) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(rows):
        for c in range(5):
            ws.write_string(r, c, f"r{r}c{c}")
        for c in range(5, XLSX_COLS):
            ws.write_number(r, c, r * 10 + c + (0.25 if c % 2 else 0))
    wb.close()


_files: dict[int, str] = {}


def xlsx_file(cells: int) -> str:
    """The benchmark file for `cells` cells, written once per run."""
    if cells not in _files:
        folder = tempfile.mkdtemp(prefix="plexa-xlsx-")
        atexit.register(shutil.rmtree, folder, True)
        path = os.path.join(folder, f"cells-{cells}.xlsx")
        write_xlsx(path, max(1, cells // XLSX_COLS))
        _files[cells] = path
    return _files[cells]


def load_fastexcel(path: str) -> Any:
    import fastexcel

    return fastexcel.read_excel(path).load_sheet(0, header_row=None)


def load_openpyxl_read_only(path: str) -> int:
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        n += len(row)
    wb.close()
    return n


def time_of(fn: Any) -> Any:
    return lambda: timed(fn)[0]


@case("xlsx_load")
def xlsx_load_case(ctx: Context) -> list[Row]:
    from plexa import Book
    from plexa.readable import Finder

    path = xlsx_file(ctx.cells)
    size = os.path.getsize(path)
    book_s, finder_s, fastexcel_s = best_of(
        ctx.repeat,
        time_of(lambda: Book.load(path)),
        time_of(lambda: Finder.load(path)),
        time_of(lambda: load_fastexcel(path)),
    )
    # openpyxl's read-only mode takes seconds a run: once, on the same file.
    openpyxl_s = timed(lambda: load_openpyxl_read_only(path))[0]
    cells = count(ctx.cells)
    note = f"{cells} cells, {size / 1e6:.1f} MB file by XlsxWriter (shared strings); best of {ctx.repeat}"
    return [
        Row(
            f"Book.load {cells} cells vs fastexcel",
            seconds(book_s),
            seconds(fastexcel_s),
            fastexcel_s / book_s,
            ">= 1.2x",
            fastexcel_s / book_s >= 1.2,
            notes=[note + "; peer: fastexcel read_excel + load_sheet (into Arrow)"],
        ),
        Row(
            f"Book.load {cells} cells vs openpyxl read-only",
            seconds(book_s),
            seconds(openpyxl_s),
            openpyxl_s / book_s,
            ">= 10x",
            openpyxl_s / book_s >= 10,
            notes=["peer: load_workbook(read_only=True) and iter_rows(values_only=True), one run"],
        ),
        Row(
            f"Finder.load {cells} cells vs Book.load",
            seconds(finder_s),
            seconds(book_s),
            book_s / finder_s,
            ">= 1.0x",
            book_s / finder_s >= 1.0,
        ),
    ]


@case("xlsx_load_memory")
def xlsx_load_memory_case(ctx: Context) -> list[Row]:
    xlsx_file(ctx.cells)  # written here, so the child only reads
    got = child("xlsx-load-peak", _files[ctx.cells], ctx.cells)
    ratio = got["peak"] / got["book"]
    return [
        Row(
            f"Book.load {count(ctx.cells)} cells: peak / loaded book",
            f"{ratio:.2f}x ({got['peak'] / 1e6:.0f} MB)",
            f"book {got['book'] / 1e6:.0f} MB",
            ratio,
            "<= 1.5x",
            ratio <= 1.5,
            notes=[
                "fresh process: peak RSS above the level before the load (VmHWM) over the RSS "
                "the loaded book keeps"
            ],
        )
    ]


@child_kind("xlsx-load-peak")
def xlsx_load_peak(path: str, cells: int) -> dict[str, float]:
    import gc

    from plexa import Book

    gc.collect()
    before = rss()
    reset_peak_rss()
    book = Book.load(path)
    peak = peak_rss() - before
    gc.collect()
    kept = rss() - before
    assert book.sheets[0].max_row == max(1, cells // XLSX_COLS)
    return {"peak": peak, "book": kept}


# What a reader holds, per cell: Finder.load keeps the whole sheet; fastexcel keeps its loaded
# sheet; openpyxl's read-only mode streams rows, so only its peak while reading counts.
HELD_READERS = ("finder", "fastexcel", "openpyxl")


@case("xlsx_read_memory")
def xlsx_read_memory_case(ctx: Context) -> list[Row]:
    path = xlsx_file(ctx.cells)
    got = {lib: child("xlsx-read-held", f"{lib}:{path}", ctx.cells) for lib in HELD_READERS}
    per_cell = {lib: {k: v / ctx.cells for k, v in m.items()} for lib, m in got.items()}
    finder, fastexcel, openpyxl = (per_cell[lib] for lib in HELD_READERS)
    note = ("fresh process per reader: RSS above the level before the read, per cell; held: "
            "while the result is kept, peak: the highest while reading (VmHWM)")
    return [
        Row(
            f"Finder.load {count(ctx.cells)} cells, held vs fastexcel load_sheet",
            f"{finder['held']:.0f} B/cell",
            f"{fastexcel['held']:.0f} B/cell",
            fastexcel["held"] / finder["held"],
            "-",
            None,
            notes=[note],
        ),
        Row(
            f"Finder.load {count(ctx.cells)} cells, peak vs fastexcel load_sheet",
            f"{finder['peak']:.0f} B/cell",
            f"{fastexcel['peak']:.0f} B/cell",
            fastexcel["peak"] / finder["peak"],
            "-",
            None,
        ),
        Row(
            f"Finder.load {count(ctx.cells)} cells, peak vs openpyxl read-only (streams rows)",
            f"{finder['peak']:.0f} B/cell",
            f"{openpyxl['peak']:.0f} B/cell",
            openpyxl["peak"] / finder["peak"],
            "-",
            None,
        ),
    ]


@child_kind("xlsx-read-held")
def xlsx_read_held(lib_and_path: str, cells: int) -> dict[str, float]:
    import gc

    lib, path = lib_and_path.split(":", 1)
    if lib == "finder":
        from plexa.readable import Finder

        read: Any = lambda: Finder.load(path)  # noqa: E731
    elif lib == "fastexcel":
        import fastexcel  # noqa: F401 - imported before the baseline is taken

        read = lambda: load_fastexcel(path)  # noqa: E731
    else:
        import openpyxl  # noqa: F401

        read = lambda: load_openpyxl_read_only(path)  # noqa: E731
    gc.collect()
    before = rss()
    reset_peak_rss()
    result = read()
    peak = peak_rss() - before
    gc.collect()
    held = rss() - before
    del result
    return {"held": max(held, 0), "peak": peak}
