"""Threads: one book shared by Python threads, searches that let other threads run, and a
report per thread."""

import io
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from plexa import Book
from plexa.readable import Finder, find_cells_by_regex

book = Book()
sheet = book.add_sheet("Shared")
sheet.write_rows([(f"item {r}", r) for r in range(1, 20_001)])

# Handles are safe to share: many threads write and read the same sheet at once.
def writer(col: int) -> None:
    for r in range(1, 2_001):
        sheet.cell(r, col, str(r * col))


def reader() -> int:
    return len(sheet.find_cells_by_regex("^item 1"))


with ThreadPoolExecutor(max_workers=4) as pool:
    jobs = [pool.submit(writer, col) for col in (3, 4)] + [pool.submit(reader) for _ in range(2)]
    print("threads done:", [job.result() for job in jobs])
print("cells:", len(sheet.cells), "C2000 =", sheet.get_value_cell(2000, 3))

# Read-only searches release the interpreter lock: a counting thread keeps running meanwhile.
finder = Finder([{"name": "R", "sheet_state": "visible", "merge_cells": [],
                  "cells": [{"row": r, "column": 1, "value": f"item {r}", "formula": None,
                             "data_type": "s", "style_id": None} for r in range(1, 200_001)]}])
view = finder.sheets[0]
ticks = 0
stop = threading.Event()


def count() -> None:
    global ticks
    while not stop.is_set():
        ticks += 1


counter = threading.Thread(target=count)
counter.start()
start = time.perf_counter()
found = view.find_cells_by_regex("7$")
stop.set()
counter.join()
print(f"ReadableSheet search found {len(found)} cells in {time.perf_counter() - start:.3f} s;"
      f" the other thread ran meanwhile: {ticks > 0}")
print("module-level search over a list:", len(find_cells_by_regex("^item 19999$", view.cells)))

# A book per thread: books are independent, and save releases the interpreter lock.
def report(n: int) -> int:
    own = Book()
    own.add_sheet(f"Report {n}").write_rows([(n, i) for i in range(1_000)])
    out = io.BytesIO()
    own.save(out)
    return len(out.getvalue())


with ThreadPoolExecutor(max_workers=2) as pool:
    print("reports:", list(pool.map(report, range(4))))
