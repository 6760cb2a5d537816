"""Read-only views of sheets made elsewhere, and the searches over lists of cells.

Host sheets and cells (plain dicts, or objects with attributes, such as another library's
worksheets) are read once into plexa's own records by `Finder`, `create_finder` or
`Finder.load`; afterwards nothing refers back to them, and nothing here changes a record.

A host sheet has `name`, `sheet_state`, `merge_cells` and `cells` (a `list` of host cells); a host
cell has `row`, `column`, `value`, `formula`, `data_type` and `style_id`. Each is read as a dict
item when the object is a dict (or a dict subclass), else as an attribute. A value is parsed as
`plexa.Cell.value` parses text, unless `data_type` is exactly `"s"`, which keeps it as text. A
missing field raises the `KeyError` or `AttributeError` of its look-up.

The fifteen `find_*` functions run the searches of `plexa.Sheet` over any `list` of cells, in list
order (the first match in list order for the single-cell ones), with the interpreter lock released
while they search.
"""

# Types of plexa.readable, the submodule of read-only views and searches over lists of cells.
from collections.abc import Iterator, Mapping, Sequence
from typing import Any, Self, final

from _typeshed import StrOrBytesPath, SupportsRead

from plexa._plexa import _ArrowTable, _DType, _RowValue

__all__ = [
    "Finder",
    "ReadableSheet",
    "ReadableCell",
    "create_finder",
    "find_cell_by_coords",
    "find_value_by_coords",
    "find_cell_by_regex",
    "find_cell_by_str",
    "find_cell_by_letter",
    "find_cells_by_regex",
    "find_cells_by_str",
    "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex",
    "find_cells_multi_regex",
    "find_cells_between_regex",
    "find_cells_range_rows",
    "find_cells_range_cols",
    "find_values_by_col_rows",
    "find_values_by_row_cols",
]

# Host sheets and cells are any objects with the fields below as attributes, or dicts (and dict
# subclasses) with them as keys: a sheet has "name", "sheet_state", "merge_cells" and "cells" (a
# list of host cells), a cell "row", "column", "value", "formula", "data_type" and "style_id".

@final
class Finder:
    """A read-only set of sheets, read once from host sheets or an .xlsx file.

    Examples:
        >>> cells = [{"row": 1, "column": 1, "value": "North", "formula": None,
        ...           "data_type": "s", "style_id": None}]
        >>> finder = Finder([{"name": "Q1", "sheet_state": "visible", "merge_cells": [],
        ...                   "cells": cells}])
        >>> finder.find_sheet_by_name("Q1").find_cell_by_coords(1, 1).value
        'North'
    """

    def __new__(cls, sheets: list[Any]) -> Self:
        """Read a list of host sheets into read-only records.

        Args:
            sheets: A `list` of host sheets (dicts or objects with the sheet fields).

        Raises:
            TypeError: `sheets` is not a `list`.
            KeyError: A dict sheet or cell lacks a field.
            AttributeError: An object sheet or cell lacks a field.
        """
    # Read-only views of the worksheets of an .xlsx file (a path, or a binary file read whole).
    @classmethod
    def load(
        cls, file: StrOrBytesPath | SupportsRead[bytes], *, sheets: Sequence[str | int] | None = None
    ) -> Self:
        """Read the worksheets of an .xlsx file into read-only views: all, or those `sheets` names.

        Reads only what the views show: names, states, cells and merged ranges; values as
        `plexa.Book.load` reads them.

        Args:
            file: A path (`str`, `bytes`, `os.PathLike`) or a binary file object, whose
                `read()` is called once.
            sheets: The worksheets to read, by name or index from 0, as `plexa.Book.load`
                takes them; the others are not inflated.

        Raises:
            ValueError: The file is not a readable .xlsx workbook, or a sheet in `sheets` is
                not in it.
            OSError: The file cannot be read.
        """
    @property
    def sheets(self) -> list[ReadableSheet]:
        """The sheets, in the order given."""
    def get_sheet_index(self, idx: int) -> ReadableSheet | None:
        """Return the sheet at a position from 0, or `None` (negative positions give `None`).

        Args:
            idx: The position.
        """
    def find_sheet_by_name(self, name: str) -> ReadableSheet | None:
        """Return the first sheet named exactly `name`, or `None`.

        Args:
            name: The name, compared exactly.
        """
    def find_sheet_by_regex(self, pattern: str) -> ReadableSheet | None:
        """Return the first sheet whose name matches a pattern, or `None`.

        Unlike the cell searches, the pattern is used as given: case-sensitive unless it
        says `(?i)`.

        Args:
            pattern: The pattern, searched anywhere in the name.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def get_sheets_with_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """Return the sheets whose names are in `name_list`, in the finder's order.

        Args:
            name_list: A sequence of names (not a `str`).
        """
    def get_sheets_without_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """Return the sheets whose names are not in `name_list`, in the finder's order.

        Args:
            name_list: A sequence of names (not a `str`).
        """

@final
class ReadableSheet:
    """A read-only sheet handed out by a `Finder`.

    It offers the reading half of `plexa.Sheet` (its searches included) and three searches of
    its own. Its searches let other Python threads run while they work.
    """

    @property
    def name(self) -> str:
        """The sheet's name."""
    @property
    def sheet_state(self) -> str:
        """The sheet's state, as read."""
    @property
    def cells(self) -> list[ReadableCell]:
        """Every cell, in (row, column) order."""
    @property
    def max_row(self) -> int:
        """The largest row that holds a cell, or 0."""
    @property
    def max_column(self) -> int:
        """The largest column that holds a cell, or 0."""
    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as `(start_row, end_row, start_col, end_col)`."""
    def get_value_cell(self, row: int, col: int) -> str:
        """Return the text of the value at `(row, col)`, `""` where there is no cell.

        Args:
            row: The row.
            col: The column.
        """
    def get_cells_by_range(
        self,
        start_row: int | None = None,
        end_row: int | None = None,
        start_col: int | None = None,
        end_col: int | None = None,
    ) -> list[ReadableCell]:
        """Return the cells inside a rectangle; as `plexa.Sheet.get_cells_by_range`.

        Args:
            start_row: The first row (1 when left out).
            end_row: The last row (1048576 when left out).
            start_col: The first column (1 when left out).
            end_col: The last column (16384 when left out).
        """
    def to_arrow(
        self,
        *,
        header_row: int | None = 1,
        skip_rows: int = 0,
        n_rows: int | None = None,
        columns: str | Sequence[int | str] | None = None,
        dtypes: Mapping[int | str, _DType] | None = None,
    ) -> _ArrowTable:
        """Return the sheet's data as typed Arrow columns; as `plexa.Sheet.to_arrow`.

        Args:
            header_row: The row whose texts name the columns, or `None`.
            skip_rows: Rows left out before the data.
            n_rows: At most this many data rows.
            columns: Letters (`"A:C,F"`) or a sequence of column numbers and header names.
            dtypes: Fixed types by column number or name.
        """
    def to_polars(
        self,
        *,
        header_row: int | None = 1,
        skip_rows: int = 0,
        n_rows: int | None = None,
        columns: str | Sequence[int | str] | None = None,
        dtypes: Mapping[int | str, _DType] | None = None,
    ) -> Any:
        """Return `polars.DataFrame(self.to_arrow(...))`; `ImportError` without polars."""
    def to_pandas(
        self,
        *,
        header_row: int | None = 1,
        skip_rows: int = 0,
        n_rows: int | None = None,
        columns: str | Sequence[int | str] | None = None,
        dtypes: Mapping[int | str, _DType] | None = None,
    ) -> Any:
        """Return a `pandas.DataFrame` of `self.to_arrow(...)`; `ImportError` without pandas."""
    def iter_rows(
        self,
        min_row: int | None = None,
        max_row: int | None = None,
        min_col: int | None = None,
        max_col: int | None = None,
    ) -> Iterator[tuple[_RowValue, ...]]:
        """Iterate over rows as tuples of values; as `plexa.Sheet.iter_rows`.

        Args:
            min_row: The first row (1 when left out).
            max_row: The last row (the sheet's last when left out).
            min_col: The first column (1 when left out).
            max_col: The last column (the sheet's last when left out).
        """
    def find_cell_by_str(self, value: str) -> ReadableCell | None:
        """Return a cell whose text equals `value`, white space trimmed, or `None`.

        Args:
            value: The text to find.
        """
    def find_cells_by_str(self, value: str) -> list[ReadableCell]:
        """Return every cell whose text equals `value`, white space trimmed.

        Args:
            value: The text to find.
        """
    def find_cell_by_regex(self, regex: str) -> ReadableCell | None:
        """Return a cell whose text matches a pattern (case-insensitive, anywhere), or `None`.

        Args:
            regex: The pattern.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_cells_by_regex(self, regex: str) -> list[ReadableCell]:
        """Return every cell whose text matches a pattern (case-insensitive, anywhere).

        Args:
            regex: The pattern.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_cell_by_letter(self, letter: str) -> ReadableCell | None:
        """Return the cell at a reference such as `"B7"`, or `None`.

        Args:
            letter: The reference.

        Raises:
            ValueError: The reference has no row or no column.
        """
    def find_cell_by_coords(self, row: int, col: int) -> ReadableCell | None:
        """Return the cell at `(row, col)`, or `None`.

        Args:
            row: The row.
            col: The column.
        """
    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """Return the text of the cell at `(row, col)`, or `None` where there is no cell.

        Args:
            row: The row.
            col: The column.
        """
    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[ReadableCell]:
        """Return the cells of the columns `start_col` to `end_col` (inclusive).

        Args:
            start_col: The first column.
            end_col: The last column.
        """
    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[ReadableCell]:
        """Return the cells of the rows `start_row` to `end_row` (inclusive).

        Args:
            start_row: The first row.
            end_row: The last row.
        """
    def find_cells_multi_regex(
        self, before_regex: str, after_regex: str
    ) -> list[ReadableCell]:
        """Return the marker cells that open and close bands; as `plexa.Sheet.find_cells_multi_regex`.

        Args:
            before_regex: The pattern of an opening marker.
            after_regex: The pattern of a closing marker.

        Raises:
            RuntimeError: A pattern does not compile.
        """
    def find_cells_between_regex(
        self, before_regex: str, after_regex: str
    ) -> list[ReadableCell]:
        """Return every cell of the rows of the first band; as `plexa.Sheet.find_cells_between_regex`.

        Args:
            before_regex: The pattern of the opening marker.
            after_regex: The pattern of the closing marker.

        Raises:
            RuntimeError: A pattern does not compile.
        """
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[ReadableCell]:
        """Return the cells of rows up to `row_stop` whose text matches a pattern.

        Args:
            regex: The pattern.
            row_stop: The last row searched.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[ReadableCell]:
        """Return the cells of columns up to `col_stop` whose text matches a pattern.

        Args:
            regex: The pattern.
            col_stop: The last column searched.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_values_by_col_rows(self, col: int, rows: Sequence[int]) -> list[str]:
        """Return the texts of the cells in column `col` whose row is in `rows`.

        The order of the texts is not defined; each cell counts once.

        Args:
            col: The column.
            rows: A sequence of rows (not a `str`).
        """
    def find_values_by_row_cols(self, row: int, cols: Sequence[int]) -> list[str]:
        """Return the texts of the cells in row `row` whose column is in `cols`.

        The order of the texts is not defined; each cell counts once.

        Args:
            row: The row.
            cols: A sequence of columns (not a `str`).
        """

@final
class ReadableCell:
    """A read-only cell: the getters of `plexa.Cell` but `hidden_value`."""

    @property
    def row(self) -> int:
        """The cell's row."""
    @property
    def column(self) -> int:
        """The cell's column."""
    @property
    def letter(self) -> str:
        """The cell's reference text, such as `"B7"`."""
    @property
    def value(self) -> str:
        """The value as text, as `plexa.Cell.value` reads it."""
    @property
    def formula(self) -> str | None:
        """The formula text, or `None`."""
    @property
    def style(self) -> str | None:
        """The style id (the host's `style_id`; in a loaded file the format index), or `None`."""
    @property
    def data_type(self) -> str:
        """The data type code as read (a host's text is kept as given)."""
    @property
    def is_formula(self) -> bool:
        """Whether the cell has a formula and its data type is `"f"`."""
    @property
    def is_value_bool(self) -> bool:
        """Whether the value is a boolean."""
    @property
    def is_value_numeric(self) -> bool:
        """Whether the value is a floating-point number (not an integer)."""
    @property
    def is_value_integer(self) -> bool:
        """Whether the value is a 32-bit integer."""
    @property
    def is_value_datetime(self) -> bool:
        """Whether the value is a date-time."""
    @property
    def is_value_empty(self) -> bool:
        """Whether the cell is empty."""

def create_finder(sheets: list[Any]) -> Finder:
    """Build a `Finder` as `Finder(sheets)` does, letting other threads run while it works.

    Args:
        sheets: A `list` of host sheets.
    """
def find_cell_by_coords(row: int, col: int, cells: list[Any]) -> ReadableCell | None:
    """Return the first cell of `cells` at `(row, col)`, or `None`.

    Args:
        row: The row.
        col: The column.
        cells: A `list` of `ReadableCell` objects or host cells.
    """
def find_value_by_coords(row: int, col: int, cells: list[Any]) -> str | None:
    """Return the text of the first cell of `cells` at `(row, col)`, or `None`.

    Args:
        row: The row.
        col: The column.
        cells: A `list` of cells.
    """
def find_cell_by_regex(regex: str, cells: list[Any]) -> ReadableCell | None:
    """Return the first cell of `cells` whose text matches a pattern (case-insensitive).

    Args:
        regex: The pattern.
        cells: A `list` of cells.

    Raises:
        RuntimeError: The pattern does not compile.
    """
def find_cell_by_str(value: str, cells: list[Any]) -> ReadableCell | None:
    """Return the first cell of `cells` whose text equals `value`, white space trimmed.

    Args:
        value: The text to find.
        cells: A `list` of cells.
    """
def find_cell_by_letter(letter: str, cells: list[Any]) -> ReadableCell | None:
    """Return the first cell of `cells` at a reference such as `"B7"`, or `None`.

    Args:
        letter: The reference.
        cells: A `list` of cells.

    Raises:
        ValueError: The reference has no row or no column.
    """
def find_cells_by_regex(regex: str, cells: list[Any]) -> list[ReadableCell]:
    """Return the cells of `cells` whose text matches a pattern (case-insensitive), in order.

    Args:
        regex: The pattern.
        cells: A `list` of cells.

    Raises:
        RuntimeError: The pattern does not compile.

    Examples:
        >>> [c.letter for c in find_cells_by_regex("^north$", cells)]
        ['A1']
    """
def find_cells_by_str(value: str, cells: list[Any]) -> list[ReadableCell]:
    """Return the cells of `cells` whose text equals `value`, white space trimmed.

    Args:
        value: The text to find.
        cells: A `list` of cells.
    """
def find_cells_for_rows_by_regex(
    regex: str, col_stop: int, cells: list[Any]
) -> list[ReadableCell]:
    """Return the cells of columns up to `col_stop` whose text matches a pattern.

    Args:
        regex: The pattern.
        col_stop: The last column searched.
        cells: A `list` of cells.

    Raises:
        RuntimeError: The pattern does not compile.
    """
def find_cells_for_cols_by_regex(
    regex: str, row_stop: int, cells: list[Any]
) -> list[ReadableCell]:
    """Return the cells of rows up to `row_stop` whose text matches a pattern.

    Args:
        regex: The pattern.
        row_stop: The last row searched.
        cells: A `list` of cells.

    Raises:
        RuntimeError: The pattern does not compile.
    """
def find_cells_multi_regex(
    before_regex: str, after_regex: str, cells: list[Any]
) -> list[ReadableCell]:
    """Return the marker cells that open and close bands, in list order.

    Args:
        before_regex: The pattern of an opening marker.
        after_regex: The pattern of a closing marker.
        cells: A `list` of cells.

    Raises:
        RuntimeError: A pattern does not compile.
    """
def find_cells_between_regex(
    before_regex: str, after_regex: str, cells: list[Any]
) -> list[ReadableCell]:
    """Return the cells of the rows from the first opener to the first closer after it.

    Args:
        before_regex: The pattern of the opening marker.
        after_regex: The pattern of the closing marker.
        cells: A `list` of cells.

    Raises:
        RuntimeError: A pattern does not compile.
    """
def find_cells_range_rows(start_row: int, end_row: int, cells: list[Any]) -> list[ReadableCell]:
    """Return the cells of `cells` in rows `start_row` to `end_row` (inclusive), in list order.

    Args:
        start_row: The first row.
        end_row: The last row.
        cells: A `list` of cells.
    """
def find_cells_range_cols(start_col: int, end_col: int, cells: list[Any]) -> list[ReadableCell]:
    """Return the cells of `cells` in columns `start_col` to `end_col` (inclusive), in list order.

    Args:
        start_col: The first column.
        end_col: The last column.
        cells: A `list` of cells.
    """
def find_values_by_col_rows(col: int, rows: Sequence[int], cells: list[Any]) -> list[str]:
    """Return the texts of the cells in column `col` whose row is in `rows`, in list order.

    Args:
        col: The column.
        rows: A sequence of rows (not a `str`).
        cells: A `list` of cells.
    """
def find_values_by_row_cols(row: int, cols: Sequence[int], cells: list[Any]) -> list[str]:
    """Return the texts of the cells in row `row` whose column is in `cols`, in list order.

    Args:
        row: The row.
        cols: A sequence of columns (not a `str`).
        cells: A `list` of cells.
    """
