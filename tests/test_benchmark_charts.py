"""The performance charts turn every timed row of a benchmark run into "times faster than the
peer", so that a longer bar is always better, whichever way the row's own ratio points."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any

import pytest

from conftest import ROOT

BENCHMARKS = Path(ROOT) / "benchmarks"
if not (BENCHMARKS / "charts.py").exists():
    pytest.skip("a test run without the source tree (the wheel's own tests)",
                allow_module_level=True)
sys.path.insert(0, str(BENCHMARKS))

from charts import CLIP, panel_limit, speed, speed_rows  # noqa: E402


def row(target: str, ratio: float, plexa: float = 1.0, peer: float = 1.0,
        group: str = "build") -> dict[str, Any]:
    return {"case": "c", "target": target, "ratio": ratio, "plexa_raw": plexa, "peer_raw": peer,
            "unit": "s", "group": group, "met": None}


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        (row(">= 15x faster", 14.8), (14.8, 15.0)),  # already the peer's time over plexa's
        (row(">= 1.2x", 2.79), (2.79, 1.2)),
        (row("<= 1.3x its time", 1.31), (1 / 1.31, 1 / 1.3)),  # plexa over the floor, turned
        (row("<= 1.0x its time", 0.46), (1 / 0.46, 1.0)),
        (row("<= 1% of its time", 0.0176), (1 / 0.0176, 100.0)),  # a share of the full scan
        (row("faster", 14.1), (14.1, 1.0)),
        (row("-", 0.2, plexa=0.5, peer=2.0), (4.0, None)),  # reported: the seconds themselves
        (row("(reported only)", 9.0, plexa=0.1, peer=0.9), (9.0, None)),
        (row("bounded (reported)", 1e5, group="runaway_pattern"), None),  # plexa against itself
    ],
)
def test_speed_is_times_faster_than_the_peer(given: dict[str, Any], expected: Any) -> None:
    got = speed(given)
    assert got == (None if expected is None else pytest.approx(expected))


def test_rows_go_to_their_family_and_other_units_stay_out() -> None:
    run = {"rows": [row(">= 8x faster", 29.0, group="cells"),
                    row(">= 2x faster", 1.9, group="to_json"),
                    {**row("<= 56 B/cell", 51.0), "unit": "B/cell"},
                    {**row(">= 2 GB/s", 1.5, group="to_json"), "unit": "GB/s"},
                    row(">= 3x", 4.0, group="new_case")]}
    got = {family: [r["speed"] for r in rows] for family, rows in speed_rows(run).items()}
    assert got == {"build": [29.0], "export": [1.9], "other": [4.0]}


def test_an_outlier_is_cut_but_a_missed_row_never_is() -> None:
    bars = [{"speed": s, "speed_target": 2.0, "met": True} for s in (2.1, 2.5, 3.0)]
    outlier = {"speed": 27_000.0, "speed_target": 10.0, "met": True}
    missed = {"speed": 14.3, "speed_target": 15.0, "met": False}
    assert panel_limit([*bars, outlier]) == pytest.approx(CLIP * 2.75)
    assert panel_limit([*bars, outlier, missed]) >= 15.0  # bar and target mark both in view
