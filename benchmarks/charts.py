"""Bar charts of a benchmark run, from run.py's --json: how many times faster than its peer plexa is.

    python benchmarks/run.py --json docs/performance/run.json [--cells N ...]
    python benchmarks/charts.py docs/performance/run.json [--out docs/performance]

Writes two PNGs into the output folder:

- speed.png: one panel per family (build, search, export, files, bulk); each bar is how many times
  faster than its peer plexa ran (the peer's time over plexa's), so a longer bar is always better.
  A "within N times" target against a floor becomes 1/N (0.77 for "within 1.3 times"), a "1% of
  its time" target 100. The target is the black mark on each bar and is written beside its value;
  green bars meet it, red ones miss it, grey ones have none. Bars beyond the panel's axis are cut,
  with their value written on them;
- memory.png: bytes per cell, plexa's bar and the peer's, the target marked where there is one.

Nothing is drawn by hand: every bar is a number from the run.
"""

from __future__ import annotations

import argparse
import json
import re
import statistics
import textwrap
from pathlib import Path
from typing import Any

PLEXA, PEER = "#2b6cb0", "#a0aec0"
MET = {True: "#2f855a", False: "#c53030", None: "#718096"}

# The family of each case run.py registers; a case missing here is drawn under "other".
FAMILIES: dict[str, tuple[str, ...]] = {
    "build": ("build", "memory", "cells"),
    "search": ("search_regex", "search_workers", "search_str", "runaway_pattern", "long_text",
               "finder", "search_functions", "readable_threads"),
    "export": ("to_json", "to_json_non_ascii", "export_memory", "pickle"),
    "files": ("xlsx_write", "xlsx_write_report", "sheet_rules", "xlsx_load", "xlsx_load_memory",
              "xlsx_read_memory", "frames", "frames_memory"),
    "bulk": ("write_rows", "write_arrow", "from_json"),
}
FAMILY_OF = {group: family for family, groups in FAMILIES.items() for group in groups}
# Reported rows whose "peer" is plexa itself on an easier input: not a speed against a peer.
SELF_COMPARED = {"runaway_pattern"}
# A panel's axis ends at this many times the median of its rows' reach (the bar or the target
# mark, whichever is longer), so that one outlier does not squeeze the rest into slivers.
CLIP = 3.0

_TARGET = re.compile(r"^(>=|<=)\s*([0-9.]+)\s*(x|%)")


def label(text: str, width: int = 46) -> str:
    return "\n".join(textwrap.wrap(text, width)) or text


def pyplot() -> Any:
    """matplotlib's pyplot drawing into files only; imported when a chart is drawn, so that the
    reading of a run needs no matplotlib."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def times(v: float) -> str:
    return f"{v:,.0f}x" if v >= 100 else f"{v:.3g}x"


def subtitle(run: dict[str, Any]) -> str:
    load = f", load {run['load']:.1f} as it started" if "load" in run else ""
    return (f"plexa {run['plexa']}, Python {run['python']}, {run['cpus']} CPUs{load}, "
            f"{run['cells']:,} cells, best of {run['repeat']}")


def speed(row: dict[str, Any]) -> tuple[float, float | None] | None:
    """(times faster than the peer, the target in the same terms) of a timed row, or None.

    ">= N x" targets are already the peer's time over plexa's; "<= N x" ones are plexa's time over
    the floor's and "<= N %" ones plexa's share of the peer's time, so both are turned over."""
    m = _TARGET.match(row["target"])
    if m:
        bound = float(m[2]) / (100 if m[3] == "%" else 1)
        if m[1] == ">=":
            return row["ratio"], bound
        return (1 / row["ratio"] if row["ratio"] else float("inf")), 1 / bound
    if row["target"].strip() == "faster":
        return row["ratio"], 1.0
    reported = row["target"].strip() in {"", "-"} or "reported" in row["target"]
    if reported and row["plexa_raw"] and row.get("group") not in SELF_COMPARED:
        return row["peer_raw"] / row["plexa_raw"], None
    return None


def speed_rows(run: dict[str, Any]) -> dict[str, list[dict[str, Any]]]:
    """The timed rows by family, each with its "speed" and "speed_target"."""
    families: dict[str, list[dict[str, Any]]] = {name: [] for name in [*FAMILIES, "other"]}
    for row in run["rows"]:
        got = speed(row) if row["unit"] == "s" else None
        if got is None:
            continue
        families[FAMILY_OF.get(row.get("group", ""), "other")].append(
            {**row, "speed": got[0], "speed_target": got[1]})
    return {name: rows for name, rows in families.items() if rows}


def panel_limit(rows: list[dict[str, Any]]) -> float:
    """Where a panel's axis ends: bars far beyond the others are cut there, so that one outlier
    does not squeeze the rest; a missed row is never cut, its bar and target mark stay in view."""
    reach = [max(r["speed"], r["speed_target"] or 0) for r in rows]
    limit = CLIP * max(statistics.median(reach), 1.0)
    return max([limit] + [1.05 * m for m, r in zip(reach, rows) if r["met"] is False])


def speed_chart(run: dict[str, Any], path: Path) -> None:
    plt, families = pyplot(), speed_rows(run)
    heights = [len(rows) + 1.2 for rows in families.values()]
    fig, axes = plt.subplots(len(families), 1, figsize=(11, 0.42 * sum(heights) + 1.4),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    for ax, (family, rows) in zip(axes[:, 0], families.items()):
        values = [r["speed"] for r in rows]
        reach = [max(v, r["speed_target"] or 0) for v, r in zip(values, rows)]
        limit = panel_limit(rows)
        y = list(range(len(rows)))
        shown = [min(v, limit) for v in values]
        ax.barh(y, shown, color=[MET[r["met"]] for r in rows], height=0.7)
        for i, (r, v) in enumerate(zip(rows, values)):
            text = times(v)
            if r["speed_target"] is not None:
                t = r["speed_target"]
                if t <= limit:
                    ax.plot([t, t], [i - 0.45, i + 0.45], color="black", linewidth=2.2)
                text += f"  (target {times(t)})"
            if v > limit:  # cut: the value goes inside the bar's end, with a break mark
                ax.text(limit * 0.985, i, f"{text} \u00bb", va="center", ha="right", fontsize=8,
                        color="white", fontweight="bold")
            else:
                end = min(reach[i], limit)  # past the bar and its target mark
                ax.text(end + limit * 0.01, i, text, va="center", fontsize=8)
        ax.axvline(1.0, color="#4a5568", linewidth=0.8, linestyle=":")
        ax.set_xlim(0, limit * 1.3)  # room for the texts after the bars
        ax.set_yticks(y, [label(r["case"]) for r in rows], fontsize=8)
        ax.invert_yaxis()
        ax.set_title(family, loc="left", fontsize=10, fontweight="bold")
        ax.tick_params(axis="x", labelsize=8)
    axes[-1, 0].set_xlabel("times faster than the peer (longer is better; dotted line: as fast; "
                           "black mark: target; green: met, red: missed, grey: no target)",
                           fontsize=8)
    fig.suptitle(f"plexa: times faster than the peer of each case\n{subtitle(run)}", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.45 / fig.get_figheight()))  # the title's two lines clear
    fig.savefig(path, dpi=110)
    plt.close(fig)


def memory_chart(run: dict[str, Any], path: Path) -> bool:
    rows = [r for r in run["rows"] if r["unit"] == "B/cell"]
    if not rows:
        return False
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(11, 0.75 * len(rows) + 1.6))
    height = 0.38
    ys = list(range(len(rows)))
    ax.barh([y - height / 2 for y in ys], [r["plexa_raw"] for r in rows], height, color=PLEXA,
            label="plexa")
    ax.barh([y + height / 2 for y in ys], [r["peer_raw"] for r in rows], height, color=PEER,
            label="the peer")
    for y, r in zip(ys, rows):
        text, end = f" {r['plexa_raw']:.0f}", r["plexa_raw"]
        m = re.match(r"^<=\s*([0-9.]+)\s*B/cell", r["target"])
        if m:
            t = float(m[1])
            ax.plot([t, t], [y - height, y], color="black", linewidth=2.2)
            text, end = f"{text}  (target {t:g})", max(end, t)
        ax.text(end, y - height / 2, text, va="center", fontsize=8)
        ax.text(r["peer_raw"], y + height / 2, f" {r['peer_raw']:.0f}", va="center", fontsize=8)
    ax.set_yticks(ys, [label(r["case"]) for r in rows], fontsize=8)
    ax.invert_yaxis()
    ax.margins(x=0.12, y=0.02)
    ax.set_xlabel("bytes per cell, shorter is better (black mark: plexa's target)", fontsize=8)
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2, fontsize=8, frameon=False)
    ax.set_title(f"Memory per cell: plexa and the peer\n{subtitle(run)}", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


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
    written = [out / "speed.png"]
    speed_chart(run, written[0])
    if memory_chart(run, out / "memory.png"):
        written.append(out / "memory.png")
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
