"""The JSON export: plexa against json and orjson over the same document."""

from __future__ import annotations

import gc
import json
import sys
from collections.abc import Callable
from typing import Any

from run import (
    Context,
    NON_ASCII_EVERY,
    Row,
    best_of,
    case,
    child,
    child_kind,
    fill_plexa,
    grid,
    make_non_ascii_book,
    make_texts,
    new_plexa,
    peak_rss,
    reset_peak_rss,
    rss,
    seconds,
    timed,
)

def export_rows(ctx: Context, book: Any, label: str, gbps_target: float) -> list[Row]:
    """book.to_json against orjson.dumps of the same document as dicts (and, for the ASCII
    document, the standard library's json.dumps), with the output speed in UTF-8 bytes."""
    import orjson

    text = book.to_json()
    doc = json.loads(text)
    data = text.encode()
    size = len(data)
    same = orjson.dumps(doc) == data
    del text, data
    gc.collect()

    def plexa_run() -> float:
        t, result = timed(book.to_json)
        del result
        return t

    def orjson_run() -> float:
        t, result = timed(lambda: orjson.dumps(doc))
        del result
        return t

    def dumps_run() -> float:
        t, result = timed(lambda: json.dumps(doc, separators=(",", ":")))
        del result
        return t

    runs = [plexa_run, orjson_run] + ([dumps_run] if label == "" else [])
    times = best_of(ctx.repeat, *runs)
    t_plexa, t_orjson = times[0], times[1]
    del doc
    gc.collect()
    gbps = size / 1e9 / t_plexa
    rows = [
        Row(
            f"book.to_json{label} vs orjson.dumps of dicts",
            seconds(t_plexa),
            seconds(t_orjson),
            t_orjson / t_plexa,
            ">= 2x faster",
            t_orjson / t_plexa >= 2,
            notes=[
                f"output {size / 1e6:.1f} MB of UTF-8; orjson output "
                + ("identical" if same else "DIFFERS from to_json")
                + "; plexa returns a str, orjson bytes"
            ],
        ),
        Row(
            f"book.to_json{label} output speed",
            f"{gbps:.2f} GB/s",
            f"{size / 1e9 / t_orjson:.2f} GB/s",
            t_orjson / t_plexa,
            f">= {gbps_target:g} GB/s",
            gbps >= gbps_target,
        ),
    ]
    if label == "":
        t_dumps = times[2]
        rows.append(
            Row(
                "book.to_json vs json.dumps of dicts",
                seconds(t_plexa),
                seconds(t_dumps),
                t_dumps / t_plexa,
                ">= 10x faster",
                t_dumps / t_plexa >= 10,
            )
        )
    return rows


@case("to_json")
def to_json_case(ctx: Context) -> list[Row]:
    return export_rows(ctx, ctx.book(), "", 2.0)


@case("to_json_non_ascii")
def to_json_non_ascii_case(ctx: Context) -> list[Row]:
    rows = export_rows(ctx, ctx.non_ascii_book(), f" (1 in {NON_ASCII_EVERY} non-ASCII)", 1.0)
    rows[0].notes.append(
        f'one cell in {NON_ASCII_EVERY} holds "Zürich 東京 <row>", so the str is of 2-byte kind'
    )
    return rows


@case("export_memory")
def export_memory_case(ctx: Context) -> list[Row]:
    plexa = child("export-peak", "plexa", ctx.cells)
    peer = child("export-peak", "json", ctx.cells)
    p = plexa["peak"] / plexa["output"]
    o = peer["peak"] / peer["output"]
    wide = child("export-peak", "plexa-non-ascii", ctx.cells)
    wide_peer = child("export-peak", "orjson-non-ascii", ctx.cells)
    w = wide["extra"] / wide["output"]
    wo = wide_peer["extra"] / wide_peer["output"]
    return [
        Row(
            "to_json peak memory / output size",
            f"{p:.2f}x ({plexa['peak'] / 1e6:.0f} MB)",
            f"{o:.2f}x ({peer['peak'] / 1e6:.0f} MB)",
            p,
            "<= 1.5x",
            p <= 1.5,
            notes=[
                f"peak RSS above the level before the call (VmHWM), the returned str included, "
                f"over the output's {plexa['output'] / 1e6:.1f} MB "
                f"(without the str: {p - 1:.2f}x); "
                "peer: json.dumps of the same dicts; ratio: plexa's figure"
            ],
        ),
        Row(
            f"to_json (1 in {NON_ASCII_EVERY} non-ASCII) extra peak / output",
            f"{w:.2f}x ({wide['extra'] / 1e6:.0f} MB)",
            f"{wo:.2f}x ({wide_peer['extra'] / 1e6:.0f} MB)",
            w,
            "<= 1.5x",
            w <= 1.5,
            notes=[
                "peak RSS above the level before the call, less the result's own size "
                f"(a str of {wide['result'] / 1e6:.0f} MB), over the "
                f"{wide['output'] / 1e6:.1f} MB of UTF-8 output; peer: orjson.dumps of the "
                "same dicts (its bytes result subtracted likewise); ratio: plexa's figure"
            ],
        ),
    ]



@child_kind("export-peak")
def export_peak_child(lib: str, cells: int) -> dict[str, float]:
    rows, cols = grid(cells)
    cells = rows * cols
    if lib.endswith("non-ascii"):
        book = make_non_ascii_book(rows, cols)
    else:
        book, sheet = new_plexa()
        fill_plexa(sheet, make_texts(rows, cols))
        del sheet
    export: Callable[[], str | bytes] = book.to_json
    if lib in ("json", "orjson-non-ascii"):
        import orjson

        doc = json.loads(book.to_json())
        del book
        if lib == "json":
            export = lambda: json.dumps(doc, separators=(",", ":"))  # noqa: E731
        else:
            export = lambda: orjson.dumps(doc)  # noqa: E731
    gc.collect()
    before = rss()
    reset_peak_rss()
    result = export()
    peak = peak_rss() - before
    output = len(result.encode() if isinstance(result, str) else result)
    return {
        "peak": peak,
        "output": output,
        "result": sys.getsizeof(result),
        "extra": peak - sys.getsizeof(result),
    }
