"""Reports on a cluster: report jobs fanned out over Dask distributed workers, each building a book
from its rows with one bulk call and saving it as .xlsx; the paths, cell counts and times come back.

    python examples/cluster_reports.py                          a LocalCluster of worker processes
    python examples/cluster_reports.py tcp://scheduler:8786     a running cluster's scheduler
    python examples/cluster_reports.py --reports 200 --rows 50000 --out /shared/reports

On a real cluster every worker needs plexa installed (the same version) and `--out` must name a
folder that every worker can write and the caller can read (a shared file system).
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import tempfile
import time
from datetime import date, timedelta
from typing import Any

HEADER = ("order", "zip", "units", "price", "day", "paid")


def report_rows(job: int, rows: int) -> list[tuple[Any, ...]]:
    """The rows of one report, as a database query would return them. Zip codes are texts with
    leading zeros: bulk input keeps them as they are."""
    start = date(2024, 1, 1)
    return [
        (
            f"R{job:04d}-{i:06d}",
            f"{(job * 7919 + i * 104729) % 100000:05d}",
            i % 250,
            round(1.25 + (i % 1000) * 0.5, 2),
            start + timedelta(days=(job + i) % 365),
            None if i % 10 == 0 else i % 3 == 0,  # None: no cell
        )
        for i in range(rows)
    ]


def build_report(job: int, rows: int, out_dir: str) -> dict[str, Any]:
    """Runs on a worker: one book from the job's rows, saved as report-JOB.xlsx in out_dir."""
    from plexa import Book

    started = time.perf_counter()
    book = Book()
    sheet = book.add_sheet(f"Report {job}")
    cells = sheet.write_rows([HEADER])
    cells += sheet.write_rows(report_rows(job, rows), row=2)
    sheet.set_width_column(1, 16)
    path = os.path.join(out_dir, f"report-{job:04d}.xlsx")
    book.save(path)
    return {
        "job": job,
        "path": path,
        "cells": cells,
        "seconds": time.perf_counter() - started,
        "worker": f"{socket.gethostname()}:{os.getpid()}",
    }


def run_reports(client: Any, reports: int, rows: int, out_dir: str) -> list[dict[str, Any]]:
    """Fans the jobs out over the client's cluster and gathers the results in job order."""
    futures = client.map(build_report, range(reports), rows=rows, out_dir=out_dir, pure=False)
    results: list[dict[str, Any]] = client.gather(futures)
    return results


def main(argv: list[str] | None = None) -> list[dict[str, Any]]:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scheduler", nargs="?", help="scheduler address (default: a LocalCluster)")
    parser.add_argument("--reports", type=int, default=8, help="number of reports (default 8)")
    parser.add_argument("--rows", type=int, default=10_000, help="rows per report (default 10000)")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    parser.add_argument("--out", help="folder for the files, shared by every worker")
    parser.add_argument("--json", action="store_true", help="print the results as one JSON line")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    out_dir = os.path.abspath(args.out or tempfile.mkdtemp(prefix="plexa-reports-"))
    os.makedirs(out_dir, exist_ok=True)
    started = time.perf_counter()
    if args.scheduler:
        with Client(args.scheduler) as client:
            results = run_reports(client, args.reports, args.rows, out_dir)
    else:
        with LocalCluster(
            n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster, Client(cluster) as client:
            results = run_reports(client, args.reports, args.rows, out_dir)
    elapsed = time.perf_counter() - started

    if args.json:
        print(json.dumps(results))
    else:
        for r in results:
            print(f"{r['path']}  {r['cells']:>9,} cells  {r['seconds']:6.2f} s  on {r['worker']}")
        total = sum(r["cells"] for r in results)
        print(f"{len(results)} reports, {total:,} cells in {elapsed:.2f} s")
    return results


if __name__ == "__main__":
    main()
