"""Book.save of the 1M-cell book (cases_xlsx_write's) with a table over its whole range, a data
validation and a conditional format on a column, against the same book saved plain, side by side
in one run: the rules add a few elements and one small part, so the save takes no longer."""

from __future__ import annotations

import os
import tempfile

from cases_xlsx_write import WIDTH, make_book
from run import Context, Row, best_of, case, count, seconds, timed


@case("sheet_rules")
def sheet_rules_case(ctx: Context) -> list[Row]:
    rows = ctx.cells // WIDTH
    plain = make_book(rows)
    ruled = make_book(rows)
    ruled.styles = {"hot": {"font_color": "#9C0006", "bg_color": "#FFC7CE"}}
    sheet = ruled.sheets[0]
    sheet.add_table(1, 1, rows, WIDTH, name="Data")
    sheet.add_data_validation(2, WIDTH, rows, WIDTH, kind="decimal", criteria=">=", value=0)
    sheet.add_conditional_format(2, WIDTH, rows, WIDTH, kind="cell", criteria=">", value=500,
                                 style="hot")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.xlsx")

        def plain_run() -> float:
            return timed(lambda: plain.save(path))[0]

        def ruled_run() -> float:
            return timed(lambda: ruled.save(path))[0]

        t_plain, t_ruled = best_of(ctx.repeat, plain_run, ruled_run)
    return [
        Row(
            f"save {count(rows * WIDTH)} cells with a table over them all, a validation and a "
            "conditional format vs the plain save",
            seconds(t_ruled),
            seconds(t_plain),
            t_ruled / t_plain,
            "<= 1.1x its time",
            t_ruled / t_plain <= 1.1,
        )
    ]
