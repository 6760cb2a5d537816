"""Sheets out as DataFrames and rows, on the load benchmark's file (rows of five short texts and
five numbers, written by XlsxWriter): Finder.load + to_polars against fastexcel's load_sheet +
to_polars (time and peak memory), Book.load against fastexcel's load_sheet, to_arrow against the
load itself, and iter_rows against openpyxl's read-only iter_rows(values_only=True)."""

from __future__ import annotations

from typing import Any

from cases_xlsx_read import XLSX_COLS, _files, load_fastexcel, load_openpyxl_read_only, xlsx_file
from run import Context, Row, best_of, case, child, child_kind, count, peak_rss, reset_peak_rss, rss, seconds, timed


def fastexcel_polars(path: str) -> Any:
    import fastexcel

    return fastexcel.read_excel(path).load_sheet(0, header_row=None).to_polars()


def plexa_polars(path: str) -> Any:
    from plexa.readable import Finder

    return Finder.load(path).sheets[0].to_polars(header_row=None)


def time_of(fn: Any) -> Any:
    return lambda: timed(fn)[0]


@case("frames")
def frames_case(ctx: Context) -> list[Row]:
    from plexa import Book

    path = xlsx_file(ctx.cells)
    book = Book.load(path)
    sheet = book.sheets[0]
    assert plexa_polars(path).shape == fastexcel_polars(path).shape
    load_s, polars_s, fastexcel_polars_s, fastexcel_load_s, arrow_s = best_of(
        ctx.repeat,
        time_of(lambda: Book.load(path)),
        time_of(lambda: plexa_polars(path)),
        time_of(lambda: fastexcel_polars(path)),
        time_of(lambda: load_fastexcel(path)),
        time_of(lambda: sheet.to_arrow(header_row=None)),
    )
    iter_s = best_of(ctx.repeat, time_of(lambda: sum(len(r) for r in sheet.iter_rows())))[0]
    # openpyxl's read-only mode takes seconds a run: once, on the same file.
    openpyxl_s = timed(lambda: load_openpyxl_read_only(path))[0]
    cells = count(ctx.cells)
    note = f"{cells} cells, {XLSX_COLS} columns (5 short texts, 5 numbers), no header; best of {ctx.repeat}"
    return [
        Row(f"Finder.load + to_polars {cells} cells vs fastexcel", seconds(polars_s),
            seconds(fastexcel_polars_s), fastexcel_polars_s / polars_s, ">= 2x",
            fastexcel_polars_s / polars_s >= 2,
            notes=[note + "; peer: read_excel(path).load_sheet(0).to_polars()"]),
        Row(f"Book.load {cells} cells vs fastexcel load_sheet", seconds(load_s),
            seconds(fastexcel_load_s), fastexcel_load_s / load_s, ">= 2.5x",
            fastexcel_load_s / load_s >= 2.5),
        Row(f"to_arrow of {cells} loaded cells / Book.load", seconds(arrow_s), seconds(load_s),
            arrow_s / load_s, "< 0.10", arrow_s / load_s < 0.10,
            notes=["ratio: to_arrow's time over the load's (smaller is better)"]),
        Row(f"iter_rows over {cells} loaded cells vs openpyxl read-only", seconds(iter_s),
            seconds(openpyxl_s), openpyxl_s / iter_s, ">= 5x", openpyxl_s / iter_s >= 5,
            notes=["peer: load_workbook(read_only=True) and iter_rows(values_only=True), one run"]),
    ]


@case("frames_memory")
def frames_memory_case(ctx: Context) -> list[Row]:
    xlsx_file(ctx.cells)  # written here, so the children only read
    ours = child("frames-peak", f"plexa:{_files[ctx.cells]}", ctx.cells)
    theirs = child("frames-peak", f"fastexcel:{_files[ctx.cells]}", ctx.cells)
    ratio = ours["peak"] / theirs["peak"]
    return [
        Row(f"Finder.load + to_polars {count(ctx.cells)} cells: peak vs fastexcel",
            f"{ours['peak'] / 1e6:.0f} MB", f"{theirs['peak'] / 1e6:.0f} MB", ratio, "<= 1.0x",
            ratio <= 1.0,
            notes=["fresh processes: peak RSS above the level before the read (VmHWM), the "
                   "frame kept"]),
    ]


@child_kind("frames-peak")
def frames_peak(which: str, cells: int) -> dict[str, float]:
    import gc

    import polars  # imported before the baseline: both sides need it

    lib, path = which.split(":", 1)
    if lib == "fastexcel":
        import fastexcel  # noqa: F401
    else:
        import plexa  # noqa: F401
    gc.collect()
    before = rss()
    reset_peak_rss()
    frame = fastexcel_polars(path) if lib == "fastexcel" else plexa_polars(path)
    peak = peak_rss() - before
    assert isinstance(frame, polars.DataFrame) and frame.height == max(1, cells // XLSX_COLS)
    return {"peak": peak}
