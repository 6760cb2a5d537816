"""examples/cluster_reports.py on a 2-worker local Dask cluster: every report file it says it
wrote is read back with openpyxl and holds the rows the job was given."""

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
