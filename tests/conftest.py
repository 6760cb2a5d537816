import pytest

from plexa import Book, Sheet


@pytest.fixture
def book() -> Book:
    return Book()


@pytest.fixture
def sheet(book: Book) -> Sheet:
    return book.add_sheet("S")
