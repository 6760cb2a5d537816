"""Building cells and listing them: plexa against openpyxl and a trivial builtin call."""

from __future__ import annotations

import gc
import time

from itertools import chain

from run import (
    Context,
    Row,
    best_of,
    case,
    child,
    child_kind,
    count,
    fill_openpyxl,
    fill_plexa,
    fill_plexa_by_columns,
    fill_slice,
    fill_slice_by_columns,
    grid,
    new_openpyxl,
    new_plexa,
    rss,
    seconds,
    timed,
)

# ---------------------------------------------------------------------------------------------
# Cases


@case("build")
def build_case(ctx: Context) -> list[Row]:
    texts, peer_texts, column_texts = ctx.texts, ctx.peer_texts, ctx.column_texts

    def plexa_run() -> float:
        book, sheet = new_plexa()
        t, _ = timed(lambda: fill_plexa(sheet, texts))
        del book, sheet
        return t

    def slice_run() -> float:
        return timed(lambda: fill_slice(texts))[0]

    def plexa_columns_run() -> float:
        book, sheet = new_plexa()
        t, _ = timed(lambda: fill_plexa_by_columns(sheet, column_texts))
        del book, sheet
        return t

    def slice_columns_run() -> float:
        return timed(lambda: fill_slice_by_columns(column_texts))[0]

    def openpyxl_run() -> float:
        wb, ws = new_openpyxl()
        t, _ = timed(lambda: fill_openpyxl(ws, peer_texts))
        del wb, ws
        gc.collect()
        return t

    t_plexa, t_slice, t_plexa_cols, t_slice_cols, t_opx = best_of(
        ctx.repeat, plexa_run, slice_run, plexa_columns_run, slice_columns_run, openpyxl_run
    )
    t_opx_full = ctx.scaled(t_opx / ctx.peer_cells)
    scaled_note = (
        f"openpyxl measured on {count(ctx.peer_cells)} cells ({seconds(t_opx)}), "
        f"scaled per cell to {count(ctx.cells)}"
    )
    return [
        Row(
            "build: sheet.cell vs openpyxl ws.cell",
            seconds(t_plexa),
            seconds(t_opx_full) + ("*" if ctx.peer_cells != ctx.cells else ""),
            t_opx_full / t_plexa,
            ">= 15x faster",
            t_opx_full / t_plexa >= 15,
            notes=[scaled_note] if ctx.peer_cells != ctx.cells else [],
        ),
        Row(
            "build: sheet.cell vs slice() call, by rows",
            seconds(t_plexa),
            seconds(t_slice),
            t_plexa / t_slice,
            "<= 1.3x its time",
            t_plexa / t_slice <= 1.3,
        ),
        Row(
            "build: sheet.cell vs slice() call, by columns",
            seconds(t_plexa_cols),
            seconds(t_slice_cols),
            t_plexa_cols / t_slice_cols,
            "<= 1.3x its time",
            t_plexa_cols / t_slice_cols <= 1.3,
            notes=["the same loops column by column over texts made column by column"],
        ),
    ]


@case("memory")
def memory_case(ctx: Context) -> list[Row]:
    plexa = child("build-rss", "plexa", ctx.cells)
    peer = child("build-rss", "openpyxl", ctx.peer_cells)
    p, o = plexa["bytes_per_cell"], peer["bytes_per_cell"]
    return [
        Row(
            "memory: RSS per short-text cell",
            f"{p:.0f} B/cell",
            f"{o:.0f} B/cell" + ("*" if ctx.peer_cells != ctx.cells else ""),
            o / p,
            "<= 56 B/cell",
            p <= 56,
            notes=[
                f"RSS growth of a fresh process building {count(ctx.cells)} cells (openpyxl: "
                f"{count(ctx.peer_cells)}); texts made in the loop, so what a library keeps of "
                "them counts; ratio: openpyxl bytes over plexa bytes",
            ],
        )
    ]


@case("cells")
def cells_case(ctx: Context) -> list[Row]:
    sheet = ctx.book().sheets[0]
    ws = ctx.openpyxl_sheet()
    first, result = timed(lambda: sheet.cells)
    assert len(result) == ctx.cells, (len(result), ctx.cells)
    del result

    def plexa_run() -> float:
        t, result = timed(lambda: sheet.cells)
        del result
        return t

    def openpyxl_run() -> float:
        t, result = timed(lambda: list(chain.from_iterable(ws.iter_rows())))
        assert len(result) == ctx.peer_cells
        del result
        return t

    t_plexa, t_opx = best_of(ctx.repeat, plexa_run, openpyxl_run)
    t_opx_full = ctx.scaled(t_opx / ctx.peer_cells)
    return [
        Row(
            "sheet.cells vs openpyxl iter_rows",
            seconds(t_plexa),
            seconds(t_opx_full) + ("*" if ctx.peer_cells != ctx.cells else ""),
            t_opx_full / t_plexa,
            ">= 8x faster",
            t_opx_full / t_plexa >= 8,
            notes=[
                f"both make a list of every cell object; first plexa call {seconds(first)}; "
                f"openpyxl on {count(ctx.peer_cells)} cells ({seconds(t_opx)}), scaled per cell"
            ],
        )
    ]



@child_kind("build-rss")
def build_rss_child(lib: str, cells: int) -> dict[str, float]:
    rows, cols = grid(cells)
    cells = rows * cols
    # Texts are made in the loop: a library that keeps the str objects pays for them.
    if lib == "plexa":
        book, sheet = new_plexa()
        put = sheet.cell
    else:
        wb, ws = new_openpyxl()
        ws_cell = ws.cell

        def put(r: int, c: int, t: str) -> None:
            ws_cell(row=r, column=c, value=t)

    gc.collect()
    before = rss()
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            put(r, c, f"r{r}c{c}")
    gc.collect()
    return {"bytes_per_cell": (rss() - before) / cells}
