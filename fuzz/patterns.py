"""Fuzz target: patterns with texts. Compiling either succeeds or fails with one of the two
message shapes; the searches that share a pattern agree with each other (first match, all
matches, the bounded forms with bounds that exclude nothing); a pattern that fails to compile
fails the same way with no cells to search."""

from __future__ import annotations

from common import check, check_pattern_error, fuzz

import atheris
from plexa import Book


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    pattern = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 64))
    sheet = Book().add_sheet("s")
    for i in range(fdp.ConsumeIntInRange(0, 6)):
        sheet.cell(i // 3 + 1, i % 3 + 1, fdp.ConsumeUnicodeNoSurrogates(24))
    try:
        found = sheet.find_cells_by_regex(pattern)
    except RuntimeError as e:
        check_pattern_error(str(e))
        try:
            Book().add_sheet("empty").find_cell_by_regex(pattern)
        except RuntimeError as again:
            check(str(again) == str(e), "the same error without cells")
        else:
            raise AssertionError("compiled without cells")
        return
    where = [(c.row, c.column) for c in found]
    check(where == sorted(where), "row-major order")
    first = sheet.find_cell_by_regex(pattern)
    check((first is None) == (not found), "first match and all matches")
    check(first is None or (first.row, first.column) in where, "first match is a match")
    rows = [(c.row, c.column) for c in sheet.find_cells_for_cols_by_regex(pattern, 4294967295)]
    cols = [(c.row, c.column) for c in sheet.find_cells_for_rows_by_regex(pattern, 65535)]
    check(rows == where and cols == where, "bounded searches with open bounds")


if __name__ == "__main__":
    fuzz(test_one_input)
