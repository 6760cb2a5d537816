"""plexa: spreadsheet workbooks built, searched, saved and exported by a native core.

`Book` holds sheets of typed cells; `Book.save` writes an .xlsx file, `Book.load` reads one,
`Book.to_json` exports the book as one JSON document. `plexa.readable` holds read-only views of
sheets made elsewhere and the searches over lists of cells.
"""

from plexa import readable as readable
from plexa._plexa import (
    DEFAULT_COLUMN_WIDTH as DEFAULT_COLUMN_WIDTH,
    DEFAULT_ROW_HEIGHT as DEFAULT_ROW_HEIGHT,
    Book as Book,
    Cell as Cell,
    Comment as Comment,
    Service as Service,
    Sheet as Sheet,
    __version__ as __version__,
    column_number_to_letter as column_number_to_letter,
    get_letter_coordinate as get_letter_coordinate,
    version as version,
)

__all__ = [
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
    "__version__",
]
