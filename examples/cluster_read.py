"""A folder of received workbooks read into one dataset on a cluster: `dask.dataframe.from_map`
over the files, one partition a file. Each worker loads its file with plexa (only the sheet it
needs) and hands the sheet on as Arrow; the schema is fixed up front, so Dask never opens a file
just to learn it. The dataset is written as Parquet.

    python examples/cluster_read.py FOLDER --out DATASET                a LocalCluster of processes
    python examples/cluster_read.py FOLDER --out DATASET --scheduler tcp://scheduler:8786
    python examples/cluster_read.py FOLDER --out DATASET --make 20 --rows 5000   sample files first

On a real cluster every worker needs plexa installed (the same version), and FOLDER and DATASET
must be paths that every worker can reach (a shared file system).
"""

from __future__ import annotations

import argparse
import json
import time
from pathlib import Path
from typing import Any

import pyarrow

from cluster_reports import HEADER, report_rows

# The dataset's columns: each file's sheet is read with these types, whatever its cells hold
# (a zip code stays text with its leading zeros; a file whose column is empty still gives int64).
DTYPES = {"order": "string", "zip": "string", "units": "int64", "price": "float64",
          "day": "datetime", "paid": "bool"}
SCHEMA = pyarrow.schema([
    ("order", pyarrow.string()), ("zip", pyarrow.string()), ("units", pyarrow.int64()),
    ("price", pyarrow.float64()), ("day", pyarrow.timestamp("us")), ("paid", pyarrow.bool_()),
])


def make_files(folder: Path, count: int, rows: int) -> list[Path]:
    """Sample workbooks, as the report fan-out writes them (examples/cluster_reports.py), with a
    notes sheet after the orders."""
    from plexa import Book

    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        book = Book()
        book.add_sheet("Orders").write_rows([HEADER, *report_rows(i, rows)])
        book.add_sheet("Notes").write_rows([("received", f"file {i}")])
        path = folder / f"orders-{i:04d}.xlsx"
        book.save(path)
        paths.append(path)
    return paths


def read_part(path: str) -> Any:
    """One partition: the file's first sheet as a pandas frame over Arrow memory. Runs on a
    worker; only the chosen sheet of the file is inflated."""
    import pandas
    from plexa.readable import Finder

    sheet = Finder.load(path, sheets=[0]).sheets[0]
    table = pyarrow.table(sheet.to_arrow(columns=list(DTYPES), dtypes=DTYPES)).cast(SCHEMA)
    return table.to_pandas(types_mapper=pandas.ArrowDtype)


def read_folder(client: Any, folder: Path, out: Path) -> dict[str, Any]:
    """Reads every .xlsx file of `folder` on the cluster and writes them as one Parquet dataset."""
    import dask.dataframe as dd
    import pandas
    import pyarrow.parquet

    paths = sorted(str(p) for p in folder.glob("*.xlsx"))
    meta = SCHEMA.empty_table().to_pandas(types_mapper=pandas.ArrowDtype)
    frame = dd.from_map(read_part, paths, meta=meta, enforce_metadata=False)
    started = time.perf_counter()
    frame.to_parquet(str(out), write_index=False)
    seconds = time.perf_counter() - started
    rows = pyarrow.parquet.ParquetDataset(str(out)).read().num_rows
    return {"files": len(paths), "rows": rows, "out": str(out), "seconds": seconds,
            "workers": len(client.scheduler_info()["workers"])}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path, help="the folder of .xlsx files")
    parser.add_argument("--out", type=Path, required=True, help="the Parquet dataset to write")
    parser.add_argument("--scheduler", help="a running cluster's scheduler address")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--make", type=int, default=0, help="write this many sample files first")
    parser.add_argument("--rows", type=int, default=1000, help="rows of each sample file")
    parser.add_argument("--json", action="store_true", help="print the summary as JSON")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    if args.make:
        make_files(args.folder, args.make, args.rows)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        summary = read_folder(client, args.folder, args.out)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if args.json:
        print(json.dumps(summary))
    else:
        print(f"{summary['files']} files, {summary['rows']} rows -> {summary['out']} "
              f"in {summary['seconds']:.2f} s on {summary['workers']} workers")


if __name__ == "__main__":
    main()
