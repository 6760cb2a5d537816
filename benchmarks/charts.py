"""Bar charts of a benchmark run: plexa against the peer of each case, from run.py's --json.

    python benchmarks/run.py --json bench.json [--cells N ...]
    python benchmarks/charts.py bench.json [--out docs/performance]

Writes three PNGs into the output folder:

- ratios.png: every case's ratio as run.py reports it (the peer's time over plexa's for a speed-up,
  plexa's over the floor's for a "within" target), coloured by whether the target is met, with the
  target written beside it;
- times.png: for the timed cases, plexa's and the peer's seconds side by side (log scale);
- memory.png: for the cases measured in bytes, plexa's and the peer's figures side by side.

Nothing is drawn by hand: every bar is a number from the run.
"""

from __future__ import annotations

import argparse
import json
import textwrap
from pathlib import Path
from typing import Any

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

PLEXA, PEER = "#2b6cb0", "#a0aec0"
MET = {True: "#2f855a", False: "#c53030", None: "#718096"}


def label(text: str, width: int = 44) -> str:
    return "\n".join(textwrap.wrap(text, width)) or text


def subtitle(run: dict[str, Any]) -> str:
    load = f", load {run['load']:.1f}" if "load" in run else ""
    return (f"plexa {run['plexa']}, Python {run['python']}, {run['cpus']} CPUs{load}, "
            f"{run['cells']:,} cells, best of {run['repeat']}")


def ratios_chart(run: dict[str, Any], path: Path) -> None:
    rows = run["rows"]
    fig, ax = plt.subplots(figsize=(11, 0.42 * len(rows) + 1.6))
    y = range(len(rows))
    ratios = [max(r["ratio"], 1e-3) for r in rows]  # a log axis has no place for 0
    ax.barh(y, ratios, color=[MET[r["met"]] for r in rows])
    ax.set_yticks(list(y), [label(r["case"]) for r in rows], fontsize=8)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", linewidth=0.8)
    for i, (r, x) in enumerate(zip(rows, ratios)):
        ax.text(x * 1.08, i, f"{r['ratio']:.2f}x   {r['target']}", va="center", fontsize=7)
    ax.set_xlim(min(0.5, min(ratios) / 2), max(ratios) * 300)
    ax.margins(y=0.01)
    ax.set_xlabel("ratio as the case defines it (log scale); green: target met, red: missed, "
                  "grey: no target")
    ax.set_title(f"plexa against its peers\n{subtitle(run)}", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def pairs_chart(run: dict[str, Any], rows: list[dict[str, Any]], unit: str, title: str,
                path: Path, log: bool) -> None:
    fig, ax = plt.subplots(figsize=(11, 0.6 * len(rows) + 1.6))
    height = 0.38
    ys = list(range(len(rows)))
    ax.barh([y - height / 2 for y in ys], [r["plexa_raw"] for r in rows], height,
            color=PLEXA, label="plexa")
    ax.barh([y + height / 2 for y in ys], [r["peer_raw"] for r in rows], height, color=PEER,
            label="peer (named after 'vs')")
    for y, r in zip(ys, rows):
        ax.text(r["plexa_raw"], y - height / 2, f" {r['plexa']}", va="center", fontsize=7)
        ax.text(r["peer_raw"], y + height / 2, f" {r['peer']}", va="center", fontsize=7)
    ax.set_yticks(ys, [label(r["case"]) for r in rows], fontsize=8)
    ax.invert_yaxis()
    ax.margins(x=0.15, y=0.01)
    if log:
        ax.set_xscale("log")
    ax.set_xlabel(unit)
    ax.legend(loc="lower right", fontsize=8)
    ax.set_title(f"{title}\n{subtitle(run)}", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("results", help="the JSON file written by run.py --json")
    ap.add_argument("--out", default=str(Path(__file__).resolve().parent.parent / "docs" /
                                         "performance"), help="folder for the PNGs")
    args = ap.parse_args()
    run = json.loads(Path(args.results).read_text(encoding="utf-8"))
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    if not run["rows"]:
        raise SystemExit("the run has no rows")

    written = [out / "ratios.png"]
    ratios_chart(run, written[0])
    timed = [r for r in run["rows"] if r["unit"] == "s"]
    sized = [r for r in run["rows"] if r["unit"] in {"B/cell", "MB"}]
    if timed:
        written.append(out / "times.png")
        pairs_chart(run, timed, "seconds, shorter is better (log scale)",
                    "Time: plexa and the peer of each case", written[-1], log=True)
    if sized:
        written.append(out / "memory.png")
        units = sorted({r["unit"] for r in sized})
        pairs_chart(run, sized, " / ".join(units) + ", smaller is better",
                    "Memory: plexa and the peer of each case", written[-1], log=len(units) > 1)
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
