"""plexa: spreadsheet-style workbooks built, searched and exported to JSON by a native core."""

# Importing the extension also binds it as plexa._plexa; that name is left in place, since
# without it `import plexa._plexa` would succeed and still leave plexa._plexa unbound.
from plexa._plexa import (
    DEFAULT_COLUMN_WIDTH,
    DEFAULT_ROW_HEIGHT,
    Book,
    Cell,
    Comment,
    Service,
    Sheet,
    __version__,
    column_number_to_letter,
    get_letter_coordinate,
    readable,
    version,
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
