"""Book.save of a 1M-cell book (10 columns, half short texts, half numbers) against XlsxWriter
in constant-memory mode writing the same cells from Python, and against a small C program that
writes them through libxlsxwriter (Debian's libxlsxwriter-dev), at the default level and at
compresslevel=1; the file sizes; 2 workers against 1; extra peak memory of the save in a fresh
process."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
from typing import Any

from run import Context, Row, best_of, case, child, child_kind, count, peak_rss, reset_peak_rss, rss, seconds, timed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH = 10  # columns; the first half texts, the rest numbers


def text(r: int, c: int) -> str:
    return f"t{r}-{c}"


def number(r: int, c: int) -> float:
    return r * 10 + c + 0.25


def make_book(rows: int) -> Any:
    from plexa import Book

    book = Book()
    cell = book.add_sheet("Data").cell
    for r in range(1, rows + 1):
        for c in range(1, WIDTH // 2 + 1):
            cell(r, c, text(r, c))
        for c in range(WIDTH // 2 + 1, WIDTH + 1):
            cell(r, c).set_value_number(number(r, c))
    return book


def xlsxwriter_save(path: str, rows: int) -> None:
    import xlsxwriter  # type: ignore[import-untyped]

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    write_string, write_number = ws.write_string, ws.write_number
    for r in range(1, rows + 1):
        for c in range(1, WIDTH // 2 + 1):
            write_string(r - 1, c - 1, text(r, c))
        for c in range(WIDTH // 2 + 1, WIDTH + 1):
            write_number(r - 1, c - 1, number(r, c))
    wb.close()


C_PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xlsxwriter.h>

/* The same cells through the library's constant-memory mode; prints the seconds taken. */
int main(int argc, char **argv) {
    long rows = atol(argv[2]);
    char text[32];
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    lxw_workbook_options options = {.constant_memory = LXW_TRUE};
    lxw_workbook *wb = workbook_new_opt(argv[1], &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Data");
    for (long r = 1; r <= rows; r++) {
        for (int c = 1; c <= %(half)d; c++) {
            snprintf(text, sizeof text, "t%%ld-%%d", r, c);
            worksheet_write_string(ws, r - 1, c - 1, text, NULL);
        }
        for (int c = %(half)d + 1; c <= %(width)d; c++)
            worksheet_write_number(ws, r - 1, c - 1, r * 10 + c + 0.25, NULL);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) return 1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%%.6f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}
""" % {"half": WIDTH // 2, "width": WIDTH}


def build_c_program(workdir: str) -> str:
    """The C loop, built against Debian's libxlsxwriter-dev (installed by scripts/bench.sh)."""
    source = os.path.join(workdir, "floor.c")
    exe = os.path.join(workdir, "floor")
    with open(source, "w") as f:
        f.write(C_PROGRAM)
    subprocess.run(["gcc", "-O2", "-o", exe, source, "-lxlsxwriter"], check=True)
    return exe


def c_run(exe: str, path: str, rows: int) -> float:
    out = subprocess.run([exe, path, str(rows)], check=True, capture_output=True, text=True)
    return float(out.stdout)


@case("xlsx_write")
def xlsx_write_case(ctx: Context) -> list[Row]:
    rows = ctx.cells // WIDTH
    peer_rows = max(1, ctx.peer_cells // WIDTH)
    book = make_book(rows)
    with tempfile.TemporaryDirectory() as tmp:
        exe = build_c_program(tmp)
        path = os.path.join(tmp, "out.xlsx")
        c_path = os.path.join(tmp, "c.xlsx")

        def plexa_run() -> float:
            return timed(lambda: book.save(path))[0]

        def plexa_fast_run() -> float:
            return timed(lambda: book.save(path, compresslevel=1))[0]

        def xlsxwriter_run() -> float:
            return timed(lambda: xlsxwriter_save(os.path.join(tmp, "py.xlsx"), peer_rows))[0]

        def floor_run() -> float:
            return c_run(exe, c_path, rows)

        t_plexa, t_fast, t_peer, t_floor = best_of(
            ctx.repeat, plexa_run, plexa_fast_run, xlsxwriter_run, floor_run)
        book.save(path)
        size, c_size = os.path.getsize(path), os.path.getsize(c_path)
    t_peer_full = t_peer * rows / peer_rows
    scaled = peer_rows != rows
    peak = child("xlsx-save-peak", "plexa", rows * WIDTH)["extra_peak"]
    out = [
        Row(
            # The run's header gives its general grid; this book is WIDTH columns wide.
            f"save {count(rows * WIDTH)} cells ({count(rows)} rows x {WIDTH} cols) vs XlsxWriter "
            "constant_memory",
            seconds(t_plexa),
            seconds(t_peer_full) + ("*" if scaled else ""),
            t_peer_full / t_plexa,
            ">= 15x faster",
            t_peer_full / t_plexa >= 15,
            notes=[f"XlsxWriter measured on {count(peer_rows * WIDTH)} cells ({seconds(t_peer)}), "
                   f"scaled per cell"] if scaled else [],
        ),
        Row(
            "save vs a C loop over libxlsxwriter",
            seconds(t_plexa),
            seconds(t_floor),
            t_floor / t_plexa,
            ">= 2.5x faster",
            t_floor / t_plexa >= 2.5,
        ),
        Row(
            "save(compresslevel=1) vs the C loop",
            seconds(t_fast),
            seconds(t_floor),
            t_floor / t_fast,
            ">= 5x faster",
            t_floor / t_fast >= 5,
        ),
        Row(
            "save: file size vs the C loop's",
            f"{size / 1e6:.2f} MB",
            f"{c_size / 1e6:.2f} MB",
            size / c_size,
            "<= 1.1x its size",
            size / c_size <= 1.1,
        ),
        Row(
            "save: extra peak memory",
            f"{peak / 2**20:.1f} MB",
            "-",
            peak / 2**20,
            "<= 64 MB",
            peak <= 64 * 2**20,
        ),
    ]
    if (os.cpu_count() or 1) >= 2 and hasattr(os, "sched_getaffinity"):
        # Fresh processes pinned to 1 or 2 CPUs (the pool follows the affinity), interleaved.
        ones, twos = [], []
        for _ in range(3):
            ones.append(child("xlsx-save-time", "1", rows * WIDTH)["seconds"])
            twos.append(child("xlsx-save-time", "2", rows * WIDTH)["seconds"])
        one, two = min(ones), min(twos)
        out.append(Row("save: 2 workers vs 1", seconds(two), seconds(one), one / two,
                       ">= 1.7x faster", one / two >= 1.7,
                       notes=["each in a fresh process pinned to 1 or 2 CPUs, three of each"]))
    return out


@child_kind("xlsx-save-time")
def save_time(lib: str, cells: int) -> dict[str, float]:
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[: int(lib)]))
    book = make_book(cells // WIDTH)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.xlsx")
        book.save(path)  # the pool starts on first use, pinned
        return {"seconds": min(timed(lambda: book.save(path))[0] for _ in range(3))}


@child_kind("xlsx-save-peak")
def save_peak(lib: str, cells: int) -> dict[str, float]:
    import gc

    book = make_book(cells // WIDTH)
    with tempfile.TemporaryDirectory() as tmp:
        gc.collect()
        before = rss()
        reset_peak_rss()
        book.save(os.path.join(tmp, "out.xlsx"))
        return {"extra_peak": float(peak_rss() - before)}



def finish_report(book: Any) -> None:
    """What a finished report adds to the plain sheet: a frozen header, a style on each of the ten
    columns and a table over the whole range, whose header row carries the filter buttons (a
    sheet's own filter may not overlap a table); autofit is timed on its own."""
    rows = book.sheets[0].max_row
    book.styles = {f"c{c}": {"num_format": "0.00" if c > WIDTH // 2 else "@", "bold": c == 1}
                   for c in range(1, WIDTH + 1)}
    sheet = book.sheets[0]
    sheet.freeze_panes(2, 1)
    for c in range(1, WIDTH + 1):
        sheet.set_column_style(c, c, f"c{c}")
    sheet.add_table(1, 1, rows, WIDTH, name="Data")


@case("xlsx_write_report")
def xlsx_write_report_case(ctx: Context) -> list[Row]:
    rows = ctx.cells // WIDTH
    plain = make_book(rows)
    report = make_book(rows)
    finish_report(report)
    fit = report.sheets[0].autofit
    fit()  # the widths are part of the report saved
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.xlsx")

        def plain_run() -> float:
            return timed(lambda: plain.save(path))[0]

        def report_run() -> float:
            return timed(lambda: report.save(path))[0]

        def autofit_run() -> float:
            return timed(fit)[0]

        t_plain, t_report, t_fit = best_of(ctx.repeat, plain_run, report_run, autofit_run)
    return [
        Row(
            f"save a finished report ({count(rows * WIDTH)} cells: frozen header, {WIDTH} column "
            "styles, a table over them all with its filter, autofit widths) vs the plain save",
            seconds(t_report),
            seconds(t_plain),
            t_report / t_plain,
            "<= 1.1x its time",
            t_report / t_plain <= 1.1,
        ),
        Row(
            f"autofit of {count(rows * WIDTH)} cells vs the plain save",
            seconds(t_fit),
            seconds(t_plain),
            t_fit / t_plain,
            "<= 0.1x its time",
            t_fit / t_plain <= 0.1,
        ),
    ]
