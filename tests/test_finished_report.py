"""The finished report of the building guide (examples/finished_report.py), every report feature
at once, opened by LibreOffice as a spreadsheet program would: it shows the values and saves the
report again with its features kept."""

import runpy
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT
from plexa import Book


@pytest.mark.slow
def test_libreoffice_opens_the_finished_report(tmp_path: Path,
                                               capsys: pytest.CaptureFixture) -> None:
    exe = shutil.which("soffice")
    if exe is None:
        pytest.fail("soffice is missing: scripts/test.sh --run-slow installs libreoffice-calc-nogui")
    path = Path(runpy.run_path(str(Path(ROOT) / "examples" / "finished_report.py"))["path"])
    capsys.readouterr()
    subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path}/profile", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(tmp_path / "again"), str(path)],
                   cwd=tmp_path, check=True, capture_output=True, timeout=600)
    again = Book.load(tmp_path / "again" / path.name)
    orders, summary = again.sheets
    assert (orders.name, summary.name) == ("Orders", "By customer")
    assert orders.autofilter() == (1, 1, 201, 4)
    assert orders.tab_color == "#2F75B5"
    assert orders.cell(2, 4).hyperlink == "https://example.com/orders/1"
    assert orders.get_level_by_row(2) == 1
    setup = orders.get_print_setup()
    assert setup is not None and (setup["landscape"], setup["repeat_rows"]) == (True, (1, 1))
    assert [t["name"] for t in summary.tables] == ["ByCustomer"]
    assert summary.tables[0]["range"] == (1, 1, 19, 4)
    assert float(summary.cell(19, 3).value) == sum(n * 12.5 for n in range(1, 201))  # computed
    assert [v["kind"] for v in summary.data_validations] == ["list"]
    assert sorted(f["kind"] for f in summary.conditional_formats) == ["cell", "data_bar"]
