"""The cluster examples on a 2-worker local Dask cluster. examples/cluster_reports.py: every report
file it says it wrote is read back with openpyxl and holds the rows the job was given.
examples/cluster_read.py: a folder of 20 generated workbooks becomes one Parquet dataset that
pyarrow reads back with the fixed schema and every file's rows."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from datetime import datetime
from pathlib import Path

import pytest
from plexa import Book

from conftest import ROOT, SANITIZED

EXAMPLE = Path(ROOT) / "examples" / "cluster_reports.py"
READ_EXAMPLE = Path(ROOT) / "examples" / "cluster_read.py"

pytestmark = [
    pytest.mark.skipif(not hasattr(Book, "save"), reason="Book.save is not in this build"),
    pytest.mark.skipif(SANITIZED, reason="worker processes do not inherit the sanitizer runtime"),
]


def test_reports_on_a_local_cluster(tmp_path: Path) -> None:
    openpyxl = pytest.importorskip("openpyxl")
    pytest.importorskip("distributed")
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import cluster_reports
    finally:
        sys.path.pop(0)

    reports, rows = 5, 300
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), "--reports", str(reports), "--rows", str(rows),
         "--workers", "2", "--out", str(tmp_path), "--json"],
        capture_output=True,
        text=True,
        timeout=300,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)},
    )
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout.strip().splitlines()[-1])
    assert [r["job"] for r in results] == list(range(reports))
    assert len({r["worker"] for r in results}) >= 1

    for r in results:
        path = Path(r["path"])
        assert path.parent == tmp_path and path.name == f"report-{r['job']:04d}.xlsx"
        wb = openpyxl.load_workbook(path, read_only=True)
        (ws,) = wb.worksheets
        assert ws.title == f"Report {r['job']}"
        got = [tuple(row) for row in ws.iter_rows(values_only=True)]
        wb.close()
        expected = [cluster_reports.HEADER] + [
            tuple(datetime(v.year, v.month, v.day) if k == 4 else v for k, v in enumerate(row))
            for row in cluster_reports.report_rows(r["job"], rows)
        ]
        assert got == expected
        assert r["cells"] == sum(v is not None for row in expected for v in row)
        assert r["seconds"] > 0


def run_example(script: Path, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(script), *args],
        capture_output=True,
        text=True,
        timeout=300,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)},
    )


def test_read_a_folder_on_a_local_cluster(tmp_path: Path) -> None:
    pytest.importorskip("distributed")
    pytest.importorskip("dask.dataframe")
    pq = pytest.importorskip("pyarrow.parquet")
    sys.path.insert(0, str(READ_EXAMPLE.parent))
    try:
        import cluster_read
    finally:
        sys.path.pop(0)

    files, rows = 20, 150
    folder, out = tmp_path / "received", tmp_path / "orders.parquet"
    cluster_read.make_files(folder, files, rows)
    # One file whose "units" are all missing still gives the fixed int64 column.
    cluster_read.make_files(folder / "x", 1, 0)
    (folder / "x" / "orders-0000.xlsx").rename(folder / "orders-empty.xlsx")

    done = run_example(READ_EXAMPLE, str(folder), "--out", str(out), "--workers", "2", "--json")
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout.strip().splitlines()[-1])
    assert summary["files"] == files + 1 and summary["rows"] == files * rows
    assert summary["workers"] == 2

    table = pq.read_table(out)
    assert table.schema.equals(cluster_read.SCHEMA)
    got = sorted(table.to_pylist(), key=lambda r: r["order"])
    expected = sorted(
        (dict(zip(cluster_read.HEADER, row)) for i in range(files)
         for row in cluster_read.report_rows(i, rows)),
        key=lambda r: r["order"],
    )
    for r in expected:
        r["day"] = datetime(r["day"].year, r["day"].month, r["day"].day)
    assert got == expected
