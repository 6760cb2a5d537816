"""plexa: spreadsheet-style workbooks built, searched and exported to JSON by a native core."""

# Importing the extension also binds it as plexa._plexa; that name is left in place, since
# without it `import plexa._plexa` would succeed and still leave plexa._plexa unbound.
from plexa import _plexa
from plexa._plexa import *  # noqa: F403 - the package offers exactly the extension's names

__all__ = list(_plexa.__all__)
