"""The compiled core of plexa: workbooks, sheets, cells, their searches, JSON and .xlsx files.

Everything here is importable from `plexa` itself. `Sheet`, `Cell` and `Comment` objects are
handles: every call that returns one makes a new Python object on the same shared record, so a
change made through any handle shows through all of them.
"""

# Types of the compiled core. Classes other than Service are final: the extension refuses
# subclasses, and Sheet, Cell and Comment objects are only handed out by the module itself.
import datetime
import os
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Final, Literal, Protocol, Self, TypeAlias, final, overload

from _typeshed import StrOrBytesPath, SupportsRead
from typing_extensions import disjoint_base

from plexa import readable as readable

__all__ = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
]

__version__: Final[str]
"""The package version as text, such as `"0.12.3"`; the same as `version()`."""
DEFAULT_ROW_HEIGHT: Final[float]
"""The height of a row that was never given one: `20.0`."""
DEFAULT_COLUMN_WIDTH: Final[float]
"""The width of a column that was never given one: `22.5`."""

def version() -> str:
    """Return the package version, such as `"0.12.3"`.

    Returns:
        The same text as `plexa.__version__`.
    """

def column_number_to_letter(col: int) -> str:
    """Return the column letters of a column number (bijective base 26).

    Args:
        col: The column number, 0 to 65535. Column 0 has no letters.

    Returns:
        The letters, such as `"A"` for 1, `"Z"` for 26, `"AA"` for 27 and `"XFD"` for 16384;
        `""` for 0.

    Raises:
        TypeError: `col` is not an integer.
        OverflowError: `col` is negative or above 65535.

    Examples:
        >>> column_number_to_letter(28)
        'AB'
    """

def get_letter_coordinate(row: int, col: int) -> str:
    """Return the reference text of a cell: its column letters followed by its row.

    Note that the row comes first among the arguments and last in the text.

    Args:
        row: The row number, 0 to 4294967295.
        col: The column number, 0 to 65535. Column 0 gives the row digits alone.

    Returns:
        The reference, without `$` signs or leading zeros.

    Raises:
        TypeError: An argument is not an integer.
        OverflowError: An argument is negative or too large.

    Examples:
        >>> get_letter_coordinate(10, 28)
        'AB10'
    """

@final
class Cell:
    """A handle on one cell of a `Sheet`.

    Cells are made by their sheet (`Sheet.cell`, `Sheet.cells`, the searches), never by calling
    the class. Two handles on the same cell are different objects that share one record: a change
    made through either shows through both and through the sheet. A handle kept after its cell
    was deleted from the sheet (`Sheet.delete_rows`) keeps working on its own.

    A cell holds a typed value (empty, text, number, integer, boolean or date-time), a formula, a
    style id and a hidden value. Setting the value in any way clears the formula; setting a
    formula keeps the value as its cached result.

    Examples:
        >>> cell = sheet.cell(2, 3, "42")
        >>> cell.value, cell.data_type, cell.is_value_integer
        ('42', 'n', True)
    """

    @property
    def row(self) -> int:
        """The cell's row; changes when rows above it are deleted."""
    @property
    def column(self) -> int:
        """The cell's column; changes when columns before it are deleted."""
    @property
    def letter(self) -> str:
        """The cell's reference text, such as `"AB10"` for row 10, column 28."""
    @property
    def value(self) -> str:
        """The value as text; setting a `str` parses it into a typed value.

        Reading gives the canonical text of the value: `""` for an empty cell, `"2.5"` for the
        number 2.5, `"true"` for a boolean, `"2024-03-01 08:05:09"` for a date-time.

        Setting parses the text, trying in order: `""` is empty; `"true"` / `"false"` in any
        letter case is a boolean; an optional sign and ASCII digits within 32 bits is an integer;
        a decimal float (also `"1e3"`, `"nan"`, `"inf"`) is a number; `"%Y-%m-%d %H:%M:%S"` is a
        date-time, with any fraction of a second the getter shows (`"2024-03-01 08:05:09.250"`);
        anything else is text, kept as given. Use `set_value_text` to store a text
        that must stay text, such as `"0012345"`.

        Raises:
            TypeError: The new value is not a `str`.
        """
    @value.setter
    def value(self, val: str) -> None: ...
    # Optional texts can be replaced once set, never cleared: the setters take str only.
    @property
    def formula(self) -> str | None:
        """The formula text, stored as given and never evaluated, or `None`.

        Setting it makes `data_type` `"f"` and keeps the value (the cached result). Setting the
        value again clears it; it cannot be set to `None`.

        Raises:
            TypeError: The new formula is not a `str`.
        """
    @formula.setter
    def formula(self, val: str) -> None: ...
    @property
    def style(self) -> str | None:
        """The style id, free text, or `None`.

        `Book.save` looks it up in its `styles` mapping. In a loaded book it is the file's format
        index as text. Once set it can be replaced, not cleared.

        Raises:
            TypeError: The new style is not a `str`.
        """
    @style.setter
    def style(self, val: str) -> None: ...
    @property
    def hidden_value(self) -> str | None:
        """A second text kept with the cell and written to JSON, or `None`.

        Nothing else reads it, and `.xlsx` files have no place for it. Once set it can be
        replaced, not cleared.

        Raises:
            TypeError: The new hidden value is not a `str`.
        """
    @hidden_value.setter
    def hidden_value(self, val: str) -> None: ...
    @property
    def hyperlink(self) -> str | None:
        """The cell's link, or `None`: an `http://`, `https://` or `ftp://` URL, a `mailto:`
        address, or a place in the book such as `"#Totals!A1"`.

        Setting it keeps no tooltip (use `set_hyperlink` for one). Once set it can be replaced,
        not cleared.

        Raises:
            TypeError: The new link is not a `str`.
            ValueError: Another scheme, or longer than 2,079 characters.
        """
    @hyperlink.setter
    def hyperlink(self, val: str) -> None: ...
    @property
    def hyperlink_tooltip(self) -> str | None:
        """The tooltip shown over the cell's link, or `None`."""
    def set_hyperlink(self, url: str, tooltip: str | None = None) -> None:
        """Link the cell to `url`, with a tooltip if given.

        Args:
            url: As the `hyperlink` property takes it.
            tooltip: At most 255 characters.

        Raises:
            ValueError: Naming `url` or `tooltip` when it cannot be written to a file.
        """
    @property
    def data_type(self) -> str:
        """The data type code: `"s"` (text or empty), `"n"`, `"b"`, `"d"`, or `"f"` after a formula.

        `Sheet.cell` without a value sets it to `"s"` on a cell that has no formula.
        """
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
    def set_value_number(self, value: float) -> None:
        """Store a floating-point number.

        Args:
            value: A `float`, or anything `float()` accepts as a number (`int`, `bool`, ...).

        Raises:
            TypeError: `value` cannot be converted to a float.
        """
    def set_value_integer(self, value: int) -> None:
        """Store a 32-bit integer.

        Args:
            value: An `int` (or `bool`, or an object with `__index__`).

        Raises:
            TypeError: `value` is not an integer (a `float` included).
            OverflowError: `value` lies outside -2147483648 to 2147483647.
        """
    def set_value_bool(self, value: bool) -> None:
        """Store a boolean.

        Args:
            value: A `bool`; `0` and `1` are refused.

        Raises:
            TypeError: `value` is not a `bool`.
        """
    def set_value_datetime(self, value: datetime.datetime) -> None:
        """Store a naive date-time, to the microsecond.

        Args:
            value: A `datetime.datetime` without `tzinfo`; a `datetime.date` is refused.

        Raises:
            TypeError: `value` is not a `datetime.datetime`, or it has a time zone.
        """
    def set_value_text(self, text: str) -> None:
        """Store a text exactly as given, never parsed.

        `cell.value = "0012345"` stores the integer 12345; `set_value_text("0012345")` keeps
        the text with its zeros. Clears the formula like every value setter.

        Args:
            text: The text.

        Raises:
            TypeError: `text` is not a `str`.
        """

@final
class Comment:
    """A handle on one comment of a sheet, as listed by `Sheet.comments`.

    Handles share the record with the sheet (and with sheets copied from it), so setting
    `author` or `text` shows in the sheet and its export.
    """

    @property
    def row(self) -> int:
        """The row of the cell the comment belongs to."""
    @property
    def column(self) -> int:
        """The column of the cell the comment belongs to."""
    @property
    def coordinate(self) -> tuple[int, int]:
        """`(row, column)`, read together."""
    @property
    def author(self) -> str:
        """Who wrote the comment; settable (a `str`)."""
    @author.setter
    def author(self, val: str) -> None: ...
    @property
    def text(self) -> str:
        """The comment itself; settable (a `str`)."""
    @text.setter
    def text(self, val: str) -> None: ...

@final
class Sheet:
    """A handle on one worksheet of a `Book` (or `Service`).

    Sheets are made by `Book.add_sheet` and `Book.copy_sheet`, never by calling the class. A sheet
    holds cells addressed by `(row, col)`, row heights and column widths, merged ranges and
    comments. Rows are 0 to 4294967295 and columns 0 to 65535 (numbered from 1 by convention);
    an argument outside that range raises `OverflowError`, one that is not an integer
    `TypeError` naming the argument.

    The searches (`find_*`) scan the sheet's cells on the worker pool. List results come in
    (row, column) order; a single-cell search returns one of the matches. Patterns are
    case-insensitive and found anywhere in a cell's text; a pattern that does not compile raises
    `RuntimeError`.
    """

    @property
    def name(self) -> str:
        """The sheet's name; settable. Names need not be unique within a book."""
    @name.setter
    def name(self, val: str) -> None: ...
    @property
    def sheet_state(self) -> str:
        """The sheet's state: `"visible"`, `"hidden"`, `"veryHidden"`, or any text stored."""
    @property
    def cells(self) -> list[Cell]:
        """Every cell of the sheet, in (row, column) order."""
    @property
    def max_row(self) -> int:
        """The largest row that holds a cell, or 0 for a sheet without cells."""
    @property
    def max_column(self) -> int:
        """The largest column that holds a cell (in any row), or 0 for a sheet without cells."""
    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as `(start_row, end_row, start_col, end_col)`, oldest first."""
    @property
    def comments(self) -> list[Comment]:
        """The comments, oldest first."""
    def cell(self, row: int, col: int, value: str | None = None) -> Cell:
        """Get or create the cell at `(row, col)`, optionally setting its value.

        Args:
            row: The row.
            col: The column.
            value: A text parsed as `Cell.value` parses it (so `"120"` is the integer 120);
                `None` leaves an existing value as it is. Without a value the cell's
                `data_type` becomes `"s"` unless it holds a formula.

        Returns:
            A handle on the cell.

        Raises:
            TypeError: `value` is not a `str` or `None`, or a coordinate is not an integer.
            OverflowError: A coordinate is out of range.

        Examples:
            >>> sheet.cell(2, 1, "North").letter
            'A2'
        """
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
    ) -> list[Cell]:
        """Return the cells inside a rectangle, in (row, column) order.

        All bounds are inclusive. A bound left out or `None` takes its default: rows 1 to
        1048576, columns 1 to 16384. A start above its end selects nothing.

        Args:
            start_row: The first row.
            end_row: The last row.
            start_col: The first column.
            end_col: The last column.
        """
    def set_sheet_state(self, state: str) -> None:
        """Set the sheet's state; any text is stored (`"visible"`, `"hidden"`, ...).

        Args:
            state: The new state.
        """
    def set_height_row(self, row_num: int, val: float) -> None:
        """Set a row's height (in points). Creates no cell.

        Args:
            row_num: The row.
            val: The height, any float (a `int` is accepted).
        """
    def set_hidden_row(self, row_num: int, val: bool) -> None:
        """Hide or show a row.

        Args:
            row_num: The row.
            val: `True` to hide; must be a `bool`.

        Raises:
            TypeError: `val` is not a `bool`.
        """
    def set_width_column(self, col_num: int, val: float) -> None:
        """Set a column's width (in characters). Creates no cell.

        Args:
            col_num: The column.
            val: The width, any float (a `int` is accepted).
        """
    def set_hidden_column(self, col_num: int, val: bool) -> None:
        """Hide or show a column.

        Args:
            col_num: The column.
            val: `True` to hide; must be a `bool`.

        Raises:
            TypeError: `val` is not a `bool`.
        """
    def get_height_by_row(self, row_num: int) -> float:
        """Return a row's height, or `DEFAULT_ROW_HEIGHT` for a row never given one.

        Args:
            row_num: The row.
        """
    def get_hidden_by_row(self, row_num: int) -> bool:
        """Return whether a row is hidden (`False` for a row never touched).

        Args:
            row_num: The row.
        """
    def get_width_by_column(self, col_num: int) -> float:
        """Return a column's width, or `DEFAULT_COLUMN_WIDTH` for a column never given one.

        Args:
            col_num: The column.
        """
    def get_hidden_by_column(self, col_num: int) -> bool:
        """Return whether a column is hidden (`False` for a column never touched).

        Args:
            col_num: The column.
        """
    @overload
    def freeze_panes(self, row: None = None, col: None = None) -> tuple[int, int] | None:
        """Return the first cell that scrolls, as `(row, col)`, or `None` when nothing is frozen."""
    @overload
    def freeze_panes(self, row: int, col: int) -> None:
        """Freeze the rows above `row` and the columns left of `col`: `(2, 1)` keeps the header
        row in view; `(1, 1)` unfreezes.

        Raises:
            ValueError: Naming the argument outside rows 1..1048576 or columns 1..16384, or the
                one left out when the other is given.
        """
    @overload
    def autofilter(
        self,
        first_row: None = None,
        first_col: None = None,
        last_row: None = None,
        last_col: None = None,
    ) -> tuple[int, int, int, int] | None:
        """Return the filtered range as `(first_row, first_col, last_row, last_col)`, or `None`."""
    @overload
    def autofilter(self, first_row: int, first_col: int, last_row: int, last_col: int) -> None:
        """Put filter buttons on the range's first row; the rows below are what they filter.

        Raises:
            ValueError: Naming the argument outside the sheet or before its first.
        """
    def set_column_style(self, first_col: int, last_col: int, style: str) -> None:
        """Give the columns a style id: the format of each of their cells without a style of its
        own, and of the cells typed there later in a spreadsheet program.

        The id is resolved through `Book.styles` (or `styles=` of `save`) as a cell's is. Not part
        of the JSON export.

        Raises:
            ValueError: Naming the column outside 1..16384 or `last_col` before `first_col`.
        """
    def set_row_style(self, row: int, style: str) -> None:
        """Give a row a style id, as `set_column_style` does for columns; a row's style comes
        before its columns'.

        Raises:
            ValueError: `row` is outside 1..1048576.
        """
    def get_style_by_row(self, row_num: int) -> str | None:
        """Return a row's style id, or `None`."""
    def get_style_by_column(self, col_num: int) -> str | None:
        """Return a column's style id, or `None`."""
    def set_level_row(self, row_num: int, val: int) -> None:
        """Set a row's outline (grouping) level, 0 to 7.

        Raises:
            ValueError: Naming `row_num` outside 1..1048576 or `val` above 7.
        """
    def set_collapsed_row(self, row_num: int, val: bool) -> None:
        """Mark a row as where a collapsed outline group ends (its summary row).

        Raises:
            ValueError: `row_num` is outside 1..1048576.
        """
    def set_level_column(self, col_num: int, val: int) -> None:
        """Set a column's outline (grouping) level, 0 to 7.

        Raises:
            ValueError: Naming `col_num` outside 1..16384 or `val` above 7.
        """
    def set_collapsed_column(self, col_num: int, val: bool) -> None:
        """Mark a column as where a collapsed outline group ends.

        Raises:
            ValueError: `col_num` is outside 1..16384.
        """
    def get_level_by_row(self, row_num: int) -> int:
        """Return a row's outline level (0 for a row never given one)."""
    def get_collapsed_by_row(self, row_num: int) -> bool:
        """Return whether a row is marked collapsed."""
    def get_level_by_column(self, col_num: int) -> int:
        """Return a column's outline level (0 for a column never given one)."""
    def get_collapsed_by_column(self, col_num: int) -> bool:
        """Return whether a column is marked collapsed."""
    def set_tab_color(self, color: str) -> None:
        """Colour the sheet's tab.

        Args:
            color: `"#RRGGBB"`.

        Raises:
            ValueError: Any other text.
        """
    @property
    def tab_color(self) -> str | None:
        """The tab's colour as `"#RRGGBB"`, or `None`."""
    def print_setup(
        self,
        *,
        landscape: bool = False,
        paper: int | None = None,
        fit_to_width: int | None = None,
        repeat_rows: tuple[int, int] | None = None,
        margins: tuple[float, float, float, float] | None = None,
    ) -> None:
        """Set how the sheet prints, replacing any earlier setup.

        Args:
            landscape: Landscape rather than portrait.
            paper: The format's paper size code, 1..118 (1 Letter, 9 A4).
            fit_to_width: Scale to this many pages wide, as many tall as it takes.
            repeat_rows: `(first, last)` rows printed atop every page.
            margins: `(left, right, top, bottom)` in inches.

        Raises:
            ValueError: Naming the argument out of its range.
        """
    def get_print_setup(self) -> dict[str, Any] | None:
        """Return the print setup as a dict of `print_setup`'s arguments, or `None`."""
    def autofit(
        self,
        first_col: int | None = None,
        last_col: int | None = None,
        *,
        min_width: float = 0,
        max_width: float = 255,
    ) -> None:
        """Set the widths of the columns that hold cells to fit their displayed texts.

        Texts are measured in a spreadsheet program's default font (their longest line),
        numbers as the General format shows them, date-times as saved. Measured on the worker
        pool without the interpreter lock. A cell's own number format is not measured.

        Args:
            first_col: The first column fitted (default 1).
            last_col: The last (default: the last column).
            min_width: The narrowest width given.
            max_width: The widest, at most 255.

        Raises:
            ValueError: Naming the column outside 1..16384 or the width out of range.
        """
    def add_merge_cells(
        self, start_row: int, end_row: int, start_col: int, end_col: int
    ) -> None:
        """Add a merged range: both rows first, then both columns.

        The range is stored as given; nothing checks its order or overlaps here (`Book.save`
        refuses overlapping ranges).

        Args:
            start_row: The first row.
            end_row: The last row.
            start_col: The first column.
            end_col: The last column.

        Examples:
            >>> sheet.add_merge_cells(1, 1, 1, 3)    # A1:C1
        """
    def add_comment(self, row: int, col: int, text: str, author: str) -> None:
        """Attach a comment to a cell position. Creates no cell.

        Args:
            row: The row.
            col: The column.
            text: The comment.
            author: Who wrote it.
        """
    def delete_rows(self, idx: int, amount: int) -> None:
        """Delete `amount` rows from row `idx` on and move the cells below them up.

        Every handle on a moved cell sees its new row; a handle on a deleted cell keeps working
        on its own. Merged ranges, comments, row heights and column widths stay where they were.

        Args:
            idx: The first row to delete.
            amount: How many rows to delete.
        """
    def delete_cols(self, idx: int, amount: int) -> None:
        """Delete `amount` columns from column `idx` on and move the cells after them left.

        As `delete_rows`, for columns.

        Args:
            idx: The first column to delete.
            amount: How many columns to delete.
        """
    def find_cell_by_str(self, value: str) -> Cell | None:
        """Return a cell whose text equals `value`, white space trimmed from both, or `None`.

        The comparison is exact otherwise (case-sensitive) and uses the value's text: the
        number 5.0 is found by `"5"`, a boolean by `"true"`. Which cell comes back when several
        match is not defined.

        Args:
            value: The text to find.
        """
    def find_cells_by_str(self, value: str) -> list[Cell]:
        """Return every cell whose text equals `value`, white space trimmed from both.

        Args:
            value: The text to find; `""` finds the empty cells.
        """
    def find_cell_by_regex(self, regex: str) -> Cell | None:
        """Return a cell whose text matches a pattern (case-insensitive, anywhere), or `None`.

        Args:
            regex: The pattern; anchor it with `^` and `$` to match a whole text.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_cells_by_regex(self, regex: str) -> list[Cell]:
        """Return every cell whose text matches a pattern (case-insensitive, anywhere).

        Args:
            regex: The pattern.

        Raises:
            RuntimeError: The pattern does not compile.

        Examples:
            >>> [c.letter for c in sheet.find_cells_by_regex("^total")]
            ['A5', 'A9']
        """
    def find_cell_by_letter(self, letter: str) -> Cell | None:
        """Return the cell at a reference such as `"B7"` or `"$B$7"` (any case), or `None`.

        Args:
            letter: The reference: 1 to 3 letters and a row; text after it is ignored.

        Raises:
            ValueError: The reference has no row or no column.
        """
    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """Return the text of the cell at `(row, col)`, or `None` where there is no cell.

        Args:
            row: The row.
            col: The column.
        """
    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[Cell]:
        """Return the cells of the columns `start_col` to `end_col` (inclusive).

        Args:
            start_col: The first column.
            end_col: The last column.
        """
    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[Cell]:
        """Return the cells of the rows `start_row` to `end_row` (inclusive).

        Args:
            start_row: The first row.
            end_row: The last row.
        """
    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """Return the marker cells that open and close bands, in reading order.

        Walking the cells in (row, column) order, a cell matching `before_regex` opens a band
        and the next cell matching `after_regex` closes it; the result alternates opener,
        closer, opener, ..., possibly ending with an opener that found no closer.

        Args:
            before_regex: The pattern of an opening marker.
            after_regex: The pattern of a closing marker.

        Raises:
            RuntimeError: A pattern does not compile (`before_regex` is checked first).
        """
    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """Return every cell of the rows of the first band, markers included.

        The band runs from the row of the first opening marker to the row of the first
        closing marker after it, every column included; with no closer it runs to the last
        row, with no opener the result is empty.

        Args:
            before_regex: The pattern of the opening marker.
            after_regex: The pattern of the closing marker.

        Raises:
            RuntimeError: A pattern does not compile (`before_regex` is checked first).
        """
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[Cell]:
        """Return the cells of rows up to `row_stop` (inclusive) whose text matches a pattern.

        Args:
            regex: The pattern.
            row_stop: The last row searched.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[Cell]:
        """Return the cells of columns up to `col_stop` (inclusive) whose text matches a pattern.

        Args:
            regex: The pattern.
            col_stop: The last column searched.

        Raises:
            RuntimeError: The pattern does not compile.
        """
    # Values by type: str, bool, int, float, datetime.datetime, datetime.date, decimal.Decimal,
    # numpy scalars; None and pandas NaT write no cell. Returns the number of cells written.
    def write_rows(self, rows: Iterable[Sequence[Any]], row: int = 1, col: int = 1) -> int:
        """Write many rows of Python values at once, from `(row, col)` on.

        Values go by type, never parsed: `str` is text exactly as given; `bool` a boolean;
        `int` an integer within 32 bits, else a number when a float holds it exactly; `float` a
        number; a naive `datetime.datetime` a date-time and a `datetime.date` one at midnight;
        `decimal.Decimal` the nearest float; numpy integer, float and bool scalars as `int`,
        `float` and `bool`. `None` and pandas `NaT` write no cell and leave an existing one as
        it is. Existing cells take the new value in place. A call that fails writes nothing.

        Args:
            rows: Any iterable of sequences (lists, tuples, `sqlite3.Row`, cursor rows, a
                generator), one sequence a row.
            row: The row of the first sequence.
            col: The column of each sequence's first value.

        Returns:
            The number of cells written.

        Raises:
            TypeError: A value of another type, or a `datetime` with a time zone; every message
                names its cell, as in `cell at row 3, column 2: unsupported type 'object'`.
            OverflowError: An `int` that fits neither 32 bits nor a float exactly, or a `Decimal`
                beyond the range of a float.

        Examples:
            >>> sheet.write_rows([("id", "zip"), (1, "0012345")])
            4
        """
    # `data`: any object with __arrow_c_stream__ or __arrow_c_array__ (a polars or pandas
    # DataFrame, a pyarrow Table or RecordBatch, ...).
    def write_arrow(self, data: object, row: int = 1, col: int = 1, header: bool = True) -> int:
        """Write a table that exports the Arrow PyCapsule interface, from `(row, col)` on.

        Accepts polars and pandas DataFrames, pyarrow tables and record batches, and anything
        else with `__arrow_c_stream__` or `__arrow_c_array__`; no pyarrow is needed at run time.
        Integer, float, decimal, boolean, string, date, timestamp, time and duration columns are
        read (a time zone is dropped after converting to UTC; a time of day is a date-time on
        1899-12-30, a duration an elapsed time from that day); nulls write no cell; a pandas
        frame's index columns come first. The columns are decoded on the worker pool.

        Args:
            data: The table.
            row: The first row written (the header's, with `header=True`).
            col: The column of the table's first column.
            header: Write the column names as text in the first row.

        Returns:
            The number of cells written.

        Raises:
            TypeError: `data` exports no Arrow data, or a column has a type that cannot be
                written (named with its Arrow format), before anything is written.
            OverflowError: A value that no cell holds (an integer no float holds exactly, a
                decimal beyond the range of a float), named by its column and cell.
            ValueError: A malformed or already consumed Arrow structure, or a text or column
                name that is not UTF-8, named by its column (and cell).

        Examples:
            >>> sheet.write_arrow(polars.DataFrame({"id": [1, 2], "zip": ["001", "002"]}))
            6
        """
    @property
    def data_validations(self) -> list[dict[str, Any]]:
        """The data validations, oldest first, as dicts of `add_data_validation`'s arguments.

        Each dict holds `range` (`(first_row, first_col, last_row, last_col)`) and the options
        that apply to its kind, so `sheet.add_data_validation(*d.pop("range"), **d)` adds it
        again; a bound that is a formula comes back as `"=..."`.
        """
    @property
    def conditional_formats(self) -> list[dict[str, Any]]:
        """The conditional formats, oldest first, as dicts of `add_conditional_format`'s
        arguments with their `range`."""
    @property
    def tables(self) -> list[dict[str, Any]]:
        """The tables, oldest first: `range`, `name`, `style` (None for none), `header`,
        `columns` (their names) and `totals` (column name to function or label, or None)."""
    def add_data_validation(
        self,
        first_row: int,
        first_col: int,
        last_row: int,
        last_col: int,
        *,
        kind: Literal["list", "integer", "decimal", "date", "time", "length"],
        criteria: str | None = None,
        value: object = None,
        minimum: object = None,
        maximum: object = None,
        source: Sequence[str] | str | None = None,
        input_title: str | None = None,
        input_message: str | None = None,
        error_title: str | None = None,
        error_message: str | None = None,
        error_type: Literal["stop", "warning", "information"] | None = None,
        ignore_blank: bool = True,
        dropdown: bool = True,
    ) -> None:
        """Restrict what may be typed into the cells of a range (XlsxWriter's `data_validation`).

        Args:
            first_row: The range's first row (1 to 1048576).
            first_col: Its first column (1 to 16384).
            last_row: Its last row, not above `first_row`.
            last_col: Its last column, not left of `first_col`.
            kind: `"list"` (values from `source`), `"integer"`, `"decimal"`, `"date"`
                (datetime bounds), `"time"` (fractions of a day) or `"length"` (of a text).
            criteria: For every kind but lists: `"between"`, `"not between"`, `"equal to"`,
                `"not equal to"`, `"greater than"`, `"less than"`, `"greater than or equal
                to"`, `"less than or equal to"` (or `==`, `!=`, `>`, `<`, `>=`, `<=`).
            value: The bound of a one-sided criteria.
            minimum: The lower bound of `between` and `not between`.
            maximum: The upper bound of those.
            source: A list's allowed values (str, at most 255 characters with their commas)
                or a reference to cells holding them, such as `"=$F$1:$F$9"`. Any bound may
                also be a `"="` formula.
            input_title: The title of the prompt shown on entering a cell (32 characters).
            input_message: The prompt (255 characters).
            error_title: The title of the message shown for a refused value (32 characters).
            error_message: That message (255 characters).
            error_type: `"stop"` (the default) refuses the value; `"warning"` and
                `"information"` let the user keep it.
            ignore_blank: Blank cells pass.
            dropdown: Lists show an in-cell drop-down.

        Raises:
            ValueError: A range outside the sheet, an unknown kind or criteria, an option the
                kind does not take or one it needs left out, a bound of the wrong type, or a
                list longer than the format allows; named by the argument, and nothing changes.
        """
    def add_conditional_format(
        self,
        first_row: int,
        first_col: int,
        last_row: int,
        last_col: int,
        *,
        kind: Literal["cell", "text", "2_color_scale", "3_color_scale", "data_bar", "top", "bottom"],
        criteria: str | None = None,
        value: object = None,
        minimum: object = None,
        maximum: object = None,
        style: str | None = None,
        min_color: str | None = None,
        mid_color: str | None = None,
        max_color: str | None = None,
        bar_color: str | None = None,
    ) -> None:
        """Format the cells of a range by their values (XlsxWriter's `conditional_format`).

        Args:
            first_row: The range's first row (1 to 1048576).
            first_col: Its first column (1 to 16384).
            last_row: Its last row.
            last_col: Its last column.
            kind: `"cell"` (compare the value, as validations do), `"text"` (criteria
                `"containing"`, `"not containing"`, `"begins with"` or `"ends with"` the
                `value`), `"2_color_scale"`, `"3_color_scale"`, `"data_bar"`, `"top"` or
                `"bottom"` (the `value` highest or lowest, in percent with criteria `"%"`).
            criteria: As the kind says.
            value: A number, a text or a `"="` formula; for top and bottom the count.
            minimum: The lower bound of `between` and `not between`.
            maximum: The upper bound of those.
            style: The id of one of the book's styles (`Book.styles`) whose font colour, bold, italic,
                fill and border the matching cells take; needed by cell, text, top and bottom.
            min_color: A scale's colour for the lowest value, as `"#RRGGBB"`.
            mid_color: A three-colour scale's colour for the middle.
            max_color: A scale's colour for the highest value.
            bar_color: A data bar's colour.

        Raises:
            ValueError: As for `add_data_validation`, named by the argument; nothing changes.
        """
    def add_table(
        self,
        first_row: int,
        first_col: int,
        last_row: int,
        last_col: int,
        *,
        name: str,
        style: str | None = "TableStyleMedium9",
        header: bool = True,
        totals: Mapping[str, str] | None = None,
    ) -> None:
        """Make a table (a spreadsheet program's list object) over a range of the sheet.

        The range holds the header row (with `header`), the data, and the totals row (with
        `totals`). Column names come from the header cells' texts: an empty one becomes
        `ColumnN` and a repeated one gets a number; the header cells are then set to those
        names as texts, as the format requires.

        Args:
            first_row: The range's first row (1 to 1048576).
            first_col: Its first column (1 to 16384).
            last_row: Its last row.
            last_col: Its last column.
            name: Letters, digits, `_`, `.` and `\\`, starting with a letter, `_` or `\\`, not a
                cell reference such as `A1` or `R1C1`, at most 255 characters, and unique in
                the book without regard to case.
            style: A built-in table style (`TableStyleLight1` to `21`, `TableStyleMedium1`
                to `28`, `TableStyleDark1` to `11`), or None for none.
            header: Whether the first row is a header row.
            totals: Column name to a function (`"sum"`, `"average"`, `"count"`,
                `"count_nums"`, `"max"`, `"min"`, `"std_dev"`, `"var"`), written as a
                `SUBTOTAL` formula over the column's data, or to any other text, written as a
                label. The totals row is the range's last row.

        Raises:
            ValueError: A range outside the sheet, without a data row, or overlapping another
                table or a merged range; a name that is not valid or that the book holds
                already; an unknown style; totals for a column the table does not have.
                Nothing changes.

        Examples:
            >>> sheet.add_table(1, 1, 101, 3, name="Sales", totals={"Region": "Total", "Amount": "sum"})
        """
    def remove_table(self, name: str) -> None:
        """Remove the table named `name` (without regard to case); its cells stay.

        Raises:
            ValueError: The sheet has no such table.
        """
    def clear_data_validations(self) -> None:
        """Remove every data validation of the sheet."""
    def clear_conditional_formats(self) -> None:
        """Remove every conditional format of the sheet."""
    def to_arrow(
        self,
        *,
        header_row: int | None = 1,
        skip_rows: int = 0,
        n_rows: int | None = None,
        columns: str | Sequence[int | str] | None = None,
        dtypes: Mapping[int | str, _DType] | None = None,
    ) -> _ArrowTable:
        """Return the sheet's data as a table of typed columns (the Arrow PyCapsule interface).

        `polars.DataFrame(t)`, `pyarrow.table(t)`, `pandas.DataFrame.from_arrow(t)` and DuckDB
        take the result without copying; plexa itself needs no Arrow library. The columns run
        from A to the sheet's last column; the data from the row after the header (and
        `skip_rows`) to the sheet's last row, empty rows included.

        Each column's type comes from its cells: integers give int64; integers with numbers
        float64; booleans bool; date-times timestamp[us]; texts string; a column with no value
        null. Any other mix becomes string, each value in its text form. Empty cells are nulls,
        and a formula cell gives its cached value. The sheet is read under its shared locks with
        the interpreter lock released; the columns are built on the worker pool.

        Args:
            header_row: The row whose texts name the columns; `None` names them "column_1",
                "column_2", ... by column number. Empty names become "Unnamed: <position from
                0>" and repeated ones "a", "a.1", "a.2", ... (as pandas names them).
            skip_rows: Rows left out after the header (or before the data, without one).
            n_rows: At most this many data rows.
            columns: The columns to take, in this order: letters and ranges (`"A:C,F"`), or a
                sequence of column numbers (from 1) and header names.
            dtypes: Fixed types by column number or name: `"int64"`, `"float64"`, `"bool"`,
                `"datetime"` or `"string"`. Texts are parsed for the first four (`"00123"` fits
                int64, `"true"` bool, `"2024-03-01 08:05:09"` datetime); booleans count as 0 and
                1, and the numbers 0 and 1 as booleans.

        Returns:
            A table object with `__arrow_c_stream__` and `__arrow_c_schema__`.

        Raises:
            ValueError: A column in `columns` or `dtypes` that the sheet does not have (named),
                an unknown type name, or a value that does not fit its column's fixed type (the
                message names the cell, the first in row-major order).
            TypeError: `columns` or `dtypes` of the wrong kind.

        Examples:
            >>> polars.DataFrame(sheet.to_arrow(columns="A:C", dtypes={"zip": "string"}))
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
        """Return `polars.DataFrame(self.to_arrow(...))`, with the same arguments.

        Raises:
            ImportError: polars is not installed (the message says what to install).
        """
    def to_pandas(
        self,
        *,
        header_row: int | None = 1,
        skip_rows: int = 0,
        n_rows: int | None = None,
        columns: str | Sequence[int | str] | None = None,
        dtypes: Mapping[int | str, _DType] | None = None,
    ) -> Any:
        """Return a `pandas.DataFrame` of `self.to_arrow(...)`, with the same arguments.

        Raises:
            ImportError: pandas (or, before pandas 3, pyarrow) is not installed.
        """
    def iter_rows(
        self,
        min_row: int | None = None,
        max_row: int | None = None,
        min_col: int | None = None,
        max_col: int | None = None,
    ) -> Iterator[tuple[_RowValue, ...]]:
        """Iterate over rows as tuples of values, as openpyxl's `iter_rows(values_only=True)`.

        Values are `int`, `float`, `bool`, `datetime.datetime`, `str`, or `None` where there is
        no value; a formula cell gives its cached value. Bounds are inclusive; left out, they
        run from row 1 and column 1 to the sheet's last row and column. The rows are read a
        block at a time, so cells changed meanwhile show in rows not yet read.

        Args:
            min_row: The first row.
            max_row: The last row.
            min_col: The first column.
            max_col: The last column.

        Examples:
            >>> for name, units in sheet.iter_rows(min_row=2, max_col=2):
            ...     print(name, units)
        """

# The fixed column types of to_arrow, and the values iter_rows yields.
_DType: TypeAlias = Literal["int64", "float64", "bool", "datetime", "string"]
_RowValue: TypeAlias = int | float | bool | datetime.datetime | str | None

@final
class _ArrowTable:
    """A sheet's data as typed columns, as `to_arrow` returns it (the class `plexa.ArrowTable`).

    It exports the Arrow PyCapsule interface, so Arrow consumers take it directly; every export
    shares the table's buffers, which live as long as anything exported holds them.
    """

    @property
    def num_rows(self) -> int:
        """The number of data rows."""
    @property
    def column_names(self) -> list[str]:
        """The column names, in order."""
    def __arrow_c_schema__(self) -> Any:
        """Return the table's schema (a struct of its columns) in an "arrow_schema" capsule."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> Any:
        """Return a stream of the table's one record batch in an "arrow_array_stream" capsule.

        Args:
            requested_schema: Ignored: the columns keep the types their cells call for, and the
                consumer casts them if it asked for others.
        """

# What save() writes to: a path, or a binary file object with write().
class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> object: ...

_SaveTarget: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes] | _BinaryWriter
# Style id -> format properties (bold, num_format, bg_color, ...).
_Styles: TypeAlias = Mapping[str, Mapping[str, bool | int | float | str]]

@final
class Book:
    """A workbook: an ordered list of sheets that is filled, searched, exported and saved.

    Examples:
        >>> book = Book()
        >>> sheet = book.add_sheet("Totals")
        >>> sheet.write_rows([("Region", "Units"), ("North", 120)])
        4
        >>> book.save("totals.xlsx")

    A `Book` pickles and copies (`copy.copy`, `copy.deepcopy`) without loss, through a binary
    snapshot of its records.
    """

    def __new__(cls) -> Self:
        """Make an empty book."""
    # A new book with every worksheet of an .xlsx file (a path, or a binary file read whole).
    @classmethod
    def load(
        cls, file: StrOrBytesPath | SupportsRead[bytes], *, sheets: Sequence[str | int] | None = None
    ) -> Self:
        """Read the worksheets of an .xlsx file into a new book: all, or those `sheets` names.

        Sheets come in workbook order with their names, states, cells, formulas (with their
        cached results as values), merged ranges, row and column sizes and comments. Texts are
        kept exactly, never parsed; an integral number within 32 bits is an integer; a number
        under a date format is a date-time; `style` is the file's format index as text. The file
        is parsed with the interpreter lock released.

        Args:
            file: A path (`str`, `bytes`, `os.PathLike`) or a binary file object, whose
                `read()` is called once.
            sheets: The worksheets to read, by name or by index (from 0, as
                `get_sheet_index` counts them); they keep workbook order. The others are not
                inflated at all. `None` reads every worksheet.

        Returns:
            The new book.

        Raises:
            ValueError: The file is not a readable .xlsx workbook (the message names the part
                and the cell), or it is too large once inflated; a sheet in `sheets` that the
                workbook does not have (named).
            OSError: The file cannot be read.
        """
    @property
    def sheets(self) -> list[Sheet]:
        """The sheets, in order; a new list on every read."""
    @property
    def styles(self) -> dict[str, dict[str, bool | int | float | str]]:
        """The book's cell formats: each style id with its format properties; a copy.

        `Book.load` fills it with the file's formats: the id `""` holds the default format (the
        file's default font among them), and each style id that the loaded cells carry holds
        what differs from it. A book built in code starts with none. `save` writes them, and
        assigning a new mapping replaces them; a change to the dict read does not.
        """
    @styles.setter
    def styles(self, value: _Styles) -> None: ...
    def add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Append a new, empty sheet.

        Args:
            name: The sheet's name; not checked for uniqueness.
            sheet_state: Any text; `"visible"` unless given.

        Returns:
            The new sheet.
        """
    def copy_sheet(self, sheet: Sheet) -> Sheet:
        """Append a copy of a sheet (of this book or another), named `"Sheet N"`.

        N is the number of sheets after the copy. The copy shares its cells and comments with
        the source: a value changed in one shows in both. Its row and column sizes, merged
        ranges and its list of cells are its own, so adding a cell to one does not add it to the
        other.

        Args:
            sheet: The sheet to copy.

        Returns:
            The copy.

        Raises:
            TypeError: `sheet` is not a `Sheet` (a `ReadableSheet` included).
        """
    def get_sheet_name(self, name: str) -> Sheet | None:
        """Return the first sheet named exactly `name`, or `None`.

        Args:
            name: The name, compared exactly (case-sensitive).
        """
    def get_sheet_index(self, idx: int) -> Sheet | None:
        """Return the sheet at a position counted from 0, or `None`.

        Negative positions do not count from the end: they give `None`.

        Args:
            idx: The position.

        Raises:
            OverflowError: `idx` lies outside the signed 32-bit range.
        """
    def to_json(self) -> str:
        """Export the whole book as one compact JSON document.

        The document is `{"sheets": [...]}`, each sheet with `name`, `sheet_state`,
        `merge_cells`, `cells` (in (row, column) order; unset optional keys left out),
        `row_dimensions`, `column_dimensions` and `comments`. `Book.from_json` reads it back.
        """
    def to_dict(self) -> dict[str, Any]:
        """Export the whole book as the dict that `json.loads(book.to_json())` gives."""
    @classmethod
    def from_json(cls, text: str) -> Book:
        """Make a new book from the document of `to_json`.

        `Book.from_json(b.to_json()).to_json() == b.to_json()` holds for every book.

        Args:
            text: The JSON text; keys may come in any order.

        Raises:
            ValueError: The document is not what `to_json` writes; the message names the JSON
                path of the first fault, such as `sheets[2].cells[17].row: ...`.
        """
    @classmethod
    def from_dict(cls, doc: dict[str, Any]) -> Book:
        """Make a new book from the dict of `to_dict`.

        Args:
            doc: The document.

        Raises:
            ValueError: The document is not what `to_dict` gives (names the path of the fault).
            TypeError: A value JSON cannot hold, such as a set (names its path).
        """
    def __reduce__(self) -> tuple[type[Book], tuple[()], bytes]:
        """Pickle support: the book travels as a binary snapshot of its records."""
    def __setstate__(self, state: bytes) -> None:
        """Fill a book that has no sheets from the snapshot of `__reduce__`.

        Raises:
            TypeError: `state` is not `bytes`.
            ValueError: The snapshot is damaged, forged or from a newer version, or the book
                already has sheets.
        """
    def save(
        self, file: _SaveTarget, *, styles: _Styles | None = None, compresslevel: int = 6
    ) -> None:
        """Write the book as an .xlsx file.

        The whole book is checked against the format's limits before anything is written. A
        path is written to a temporary file beside it that takes its place only when complete;
        a file object receives the finished file through `write`. The interpreter lock is
        released while the file is produced.

        Args:
            file: A path (`str`, `bytes`, `os.PathLike`) or a binary file object with `write`.
            styles: Maps a cell's `style` id to format properties, added to `styles` (an id
                in both takes this one's): font (`font_name`, `font_size`, `font_color`,
                `bold`, `italic`, `underline`, `font_strikeout`, `font_script`,
                `font_outline`, `font_shadow`, `font_condense`, `font_extend`, `font_family`,
                `font_charset`, `font_scheme`), `num_format`, fill (`pattern`, `bg_color`,
                `fg_color`), borders (`border`, `border_color`, `left`, `right`, `top`,
                `bottom` and their `_color`s, `diag_type`, `diag_border`, `diag_color`),
                alignment (`align`, `valign`, `text_wrap`, `shrink`, `indent`, `rotation`,
                `reading_order`) and protection (`locked`, `hidden`). Colours are
                `'#RRGGBB'`, a name such as `'red'`, a theme colour `'theme:N'` with an
                optional `':tint'`, or `'auto'`. The id `""` is the default format, which cells without a
                style take. A cell whose id is in neither gets the default format.
            compresslevel: The deflate level of the file's parts, 0 (stored) to 9, as
                `zipfile` names it.

        Raises:
            ValueError: Something does not fit the format (a row beyond 1048576, a sheet name
                over 31 characters, overlapping merged ranges, no visible sheet, a number
                format code over 255 characters, a font name over 31, ...), or a style is
                unknown or bad (the message names the sheet and the cell, or the style id and
                the property); or `compresslevel` is outside 0 to 9.
            OSError: The file cannot be written, or the path names something other than a
                regular file (a directory, a FIFO, a device).

        Examples:
            >>> book.save("report.xlsx", styles={"hdr": {"bold": True, "bg_color": "#D9E1F2"}})
        """

# Its instances have a C layout of their own, so it cannot share a subclass with another such base.
@disjoint_base
class Service:
    """The base class of report services: a database connection plus a list of sheets.

    A subclass receives the connection at construction, builds sheets with the `_add_sheet`
    family (the `Book` methods under underscore names) and implements the two hooks `summary_0`
    and `_fmt_0`. It exports and saves like a `Book`.

    Examples:
        >>> class Totals(Service):
        ...     def summary_0(self, sheets, /, **kwargs):
        ...         sheet = self._add_sheet("Totals")
        ...         sheet.write_rows(self._conn_db.execute("select * from t"))
        ...         return sheet
    """

    # Subclasses that take more arguments provide their own __new__ and pass conn_db alone here.
    def __new__(cls, conn_db: Any) -> Self:
        """Make a service holding `conn_db` (any object) and no sheets."""
    @property
    def _conn_db(self) -> Any:
        """The connection object given at construction (the very object)."""
    @property
    def _sheets(self) -> list[Sheet]:
        """The sheets, in order; as `Book.sheets`."""
    @property
    def styles(self) -> dict[str, dict[str, bool | int | float | str]]:
        """The cell formats that `save` writes; as `Book.styles`."""
    @styles.setter
    def styles(self, value: _Styles) -> None: ...
    def _add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Append a new, empty sheet; as `Book.add_sheet`.

        Args:
            name: The sheet's name.
            sheet_state: Any text; `"visible"` unless given.
        """
    def _copy_sheet(self, sheet: Sheet) -> Sheet:
        """Append a copy of a sheet, named `"Sheet N"`; as `Book.copy_sheet`.

        Args:
            sheet: The sheet to copy.
        """
    def _get_sheet_name(self, name: str) -> Sheet | None:
        """Return the first sheet named exactly `name`, or `None`; as `Book.get_sheet_name`.

        Args:
            name: The name.
        """
    def _get_sheet_index(self, idx: int) -> Sheet | None:
        """Return the sheet at a position from 0, or `None`; as `Book.get_sheet_index`.

        Args:
            idx: The position.
        """
    def to_json(self) -> str:
        """Export the sheets as one compact JSON document; as `Book.to_json`."""
    def to_dict(self) -> dict[str, Any]:
        """Export the sheets as a dict; as `Book.to_dict`."""
    def save(
        self, file: _SaveTarget, *, styles: _Styles | None = None, compresslevel: int = 6
    ) -> None:
        """Write the sheets as an .xlsx file; as `Book.save`.

        Args:
            file: A path or a binary file object with `write`.
            styles: Maps style ids to format properties.
            compresslevel: The deflate level, 0 (stored) to 9.
        """
    # The two hooks a subclass implements; the base class raises NotImplementedError.
    def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> Any:
        """The hook that builds a report from `sheets`; subclasses implement it.

        Raises:
            NotImplementedError: Always, in the base class.
        """
    def _fmt_0(self, **kwargs: Any) -> Any:
        """The hook that formats a report; subclasses implement it.

        Raises:
            NotImplementedError: Always, in the base class.
        """
