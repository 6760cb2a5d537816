"""Bulk input and the ways back: Sheet.write_rows from tuples, Sheet.write_arrow from a polars
frame, Book.from_json of the 1M-cell document, pickling the 1M-cell book, each against its peers in
one run."""

from __future__ import annotations

import gc
import json
from typing import Any

from run import Context, Row, best_of, case, count, new_plexa, seconds, timed

WIDTH = 10  # values per row tuple: five texts, three ints, two floats


def row_tuples(ctx: Context) -> list[tuple[Any, ...]]:
    """ctx.cells values as tuples of ten: half str, half int/float, as a database gives them."""

    def make() -> list[tuple[Any, ...]]:
        return [
            (f"a{r}", f"b{r}", f"c{r}", f"d{r}", f"e{r}", r, r * 3, -r, r + 0.5, r / 7)
            for r in range(ctx.cells // WIDTH)
        ]

    rows: list[tuple[Any, ...]] = ctx._get("bulk_rows", make)
    return rows


def row_texts(ctx: Context) -> list[list[str]]:
    """The same values as the texts a sheet.cell loop writes (made before any timing)."""
    texts: list[list[str]] = ctx._get(
        "bulk_texts", lambda: [[str(v) for v in row] for row in row_tuples(ctx)]
    )
    return texts


def cell_loop(texts: list[list[str]]) -> float:
    _, sheet = new_plexa()
    cell = sheet.cell

    def fill() -> None:
        for r, row in enumerate(texts, 1):
            for c, t in enumerate(row, 1):
                cell(r, c, t)

    return timed(fill)[0]


@case("write_rows")
def write_rows_case(ctx: Context) -> list[Row]:
    rows, texts = row_tuples(ctx), row_texts(ctx)
    n = len(rows) * WIDTH

    def bulk_run() -> float:
        book, sheet = new_plexa()
        t, written = timed(lambda: sheet.write_rows(rows))
        assert written == n
        del book, sheet
        return t

    def walk_run() -> float:
        def walk() -> None:
            for row in rows:
                for v in row:
                    pass

        return timed(walk)[0]

    t_bulk, t_loop, t_walk = best_of(ctx.repeat, bulk_run, lambda: cell_loop(texts), walk_run)
    note = f"{count(len(rows))} tuples of {WIDTH}: five str, three int, two float"
    return [
        Row(
            "write_rows vs the sheet.cell loop",
            seconds(t_bulk),
            seconds(t_loop),
            t_loop / t_bulk,
            ">= 4x faster",
            t_loop / t_bulk >= 4,
            notes=[note, "the loop writes the same values as texts made beforehand"],
        ),
        Row(
            "write_rows vs a loop that only walks the tuples",
            seconds(t_bulk),
            seconds(t_walk),
            t_bulk / t_walk,
            "<= 1.5x its time",
            t_bulk / t_walk <= 1.5,
        ),
    ]


@case("write_arrow")
def write_arrow_case(ctx: Context) -> list[Row]:
    import polars as pl

    rows, texts = row_tuples(ctx), row_texts(ctx)
    names = [f"c{i}" for i in range(WIDTH)]
    df = pl.DataFrame(rows, schema=names, orient="row")
    n = df.height * df.width

    def arrow_run() -> float:
        book, sheet = new_plexa()
        t, written = timed(lambda: sheet.write_arrow(df, header=False))
        assert written == n
        del book, sheet
        return t

    def frame_loop_run() -> float:
        # What a user without bulk input writes: the frame's rows, each value as its text.
        _, sheet = new_plexa()
        cell = sheet.cell

        def fill() -> None:
            for r, row in enumerate(df.iter_rows(), 1):
                for c, v in enumerate(row, 1):
                    cell(r, c, str(v))

        return timed(fill)[0]

    t_arrow, t_loop, t_frame_loop = best_of(
        ctx.repeat, arrow_run, lambda: cell_loop(texts), frame_loop_run
    )
    return [
        Row(
            "write_arrow of a polars frame vs the sheet.cell loop",
            seconds(t_arrow),
            seconds(t_loop),
            t_loop / t_arrow,
            ">= 20x faster",
            t_loop / t_arrow >= 20,
            notes=[
                f"{count(df.height)} x {df.width} frame ({', '.join(sorted({str(t) for t in df.dtypes}))}); "
                "the loop writes the same values as texts made beforehand"
            ],
        ),
        Row(
            "write_arrow vs the cell loop over df.iter_rows() with str()",
            seconds(t_arrow),
            seconds(t_frame_loop),
            t_frame_loop / t_arrow,
            "(reported only)",
            None,
        ),
    ]


@case("from_json")
def from_json_case(ctx: Context) -> list[Row]:
    from plexa import Book

    text = ctx.book().to_json()
    size = len(text)
    assert Book.from_json(text).to_json() == text

    def plexa_run() -> float:
        t, book = timed(lambda: Book.from_json(text))
        del book
        gc.collect()
        return t

    def loads_run() -> float:
        t, doc = timed(lambda: json.loads(text))
        del doc
        gc.collect()
        return t

    t_plexa, t_loads = best_of(ctx.repeat, plexa_run, loads_run)
    return [
        Row(
            "Book.from_json vs json.loads of the same text",
            seconds(t_plexa),
            seconds(t_loads),
            t_loads / t_plexa,
            ">= 2x faster",
            t_loads / t_plexa >= 2,
            notes=[
                f"the {count(ctx.cells)}-cell export, {size / 1e6:.1f} MB; json.loads only makes "
                "dicts, from_json the whole book"
            ],
        )
    ]


class ViaJson:
    """Pickles a book as its JSON document, Book.from_json(book.to_json()): the route before the
    snapshot, kept here as the peer."""

    def __init__(self, book: Any) -> None:
        self.book = book

    def __reduce__(self) -> tuple[Any, tuple[str]]:
        from plexa import Book

        return (Book.from_json, (self.book.to_json(),))


@case("pickle")
def pickle_case(ctx: Context) -> list[Row]:
    """pickle.dumps / pickle.loads of the 1M-cell book against the JSON route and book.to_json."""
    import pickle

    book = ctx.book()
    data = pickle.dumps(book, protocol=pickle.HIGHEST_PROTOCOL)
    via_json = pickle.dumps(ViaJson(book), protocol=pickle.HIGHEST_PROTOCOL)
    assert pickle.loads(data).to_json() == book.to_json()

    def run(fn: Any) -> Any:
        def timed_run() -> float:
            t, result = timed(fn)
            del result
            gc.collect()
            return t

        return timed_run

    times = best_of(
        ctx.repeat,
        run(lambda: pickle.dumps(book, protocol=pickle.HIGHEST_PROTOCOL)),
        run(lambda: pickle.dumps(ViaJson(book), protocol=pickle.HIGHEST_PROTOCOL)),
        run(book.to_json),
        run(lambda: pickle.loads(data)),
        run(lambda: pickle.loads(via_json)),
    )
    t_dumps, t_dumps_json, t_to_json, t_loads, t_loads_json = times
    sizes = f"pickle {len(data) / 1e6:.1f} MB, through JSON {len(via_json) / 1e6:.1f} MB"
    return [
        Row(
            "pickle.dumps(book) vs the JSON route",
            seconds(t_dumps),
            seconds(t_dumps_json),
            t_dumps_json / t_dumps,
            "(reported only)",
            None,
            notes=[f"the {count(ctx.cells)}-cell book; {sizes}"],
        ),
        Row(
            "pickle.dumps(book) vs book.to_json()",
            seconds(t_dumps),
            seconds(t_to_json),
            t_to_json / t_dumps,
            "(reported only)",
            None,
        ),
        Row(
            "pickle.loads vs the JSON route (Book.from_json)",
            seconds(t_loads),
            seconds(t_loads_json),
            t_loads_json / t_loads,
            "(reported only)",
            None,
        ),
    ]
