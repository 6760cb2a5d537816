"""Host sheets and cells as plain dicts, the shape other code hands to plexa.readable: one builder
for the tests, the stress runs, the fuzz targets and the benchmarks."""

from __future__ import annotations

from typing import Any


def host_cell(
    row: Any = 1,
    column: Any = 1,
    value: Any = "",
    *,
    formula: Any = None,
    data_type: Any = "s",
    style_id: Any = None,
) -> dict[str, Any]:
    """A host cell as a plain dict with all six fields."""
    return {
        "row": row,
        "column": column,
        "value": value,
        "formula": formula,
        "data_type": data_type,
        "style_id": style_id,
    }


def host_sheet(
    name: Any = "S", cells: Any = (), *, state: Any = "visible", merge: Any = None
) -> dict[str, Any]:
    """A host sheet as a plain dict; `cells` is copied into a list unless it is one."""
    return {
        "name": name,
        "sheet_state": state,
        "merge_cells": merge,
        "cells": cells if isinstance(cells, list) else list(cells),
    }
