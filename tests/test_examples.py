"""Every example script of examples/ runs to the end, so that the guides, which include them,
show code that works. The cluster examples have their own tests (test_cluster_example.py)."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, SANITIZED

EXAMPLES = sorted(p for p in (Path(ROOT) / "examples").glob("*.py")
                  if p.name not in {"cluster_reports.py", "cluster_read.py"})


@pytest.mark.skipif(SANITIZED, reason="child interpreters do not inherit the sanitizer runtime")
@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.stem)
def test_example_runs(example: Path, tmp_path: Path) -> None:
    done = subprocess.run(
        [sys.executable, str(example)],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=tmp_path,
        env={**os.environ, "TMPDIR": str(tmp_path)},
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip(), f"{example.name} printed nothing"


README, QUICKSTART = Path(ROOT) / "README.md", Path(ROOT) / "examples" / "quickstart.py"


@pytest.mark.skipif(not (README.exists() and QUICKSTART.exists()),
                    reason="a test run without the source tree (the wheel's own tests)")
def test_readme_quickstart_is_the_tested_example() -> None:
    readme = README.read_text(encoding="utf-8")
    quickstart = readme.split("```python\n", 1)[1].split("```", 1)[0]
    assert QUICKSTART.read_text(encoding="utf-8").startswith(quickstart)
