"""Column letters and cell reference texts as the module functions give them.

The parse of letter references (B7, $B$7) is covered by tests/native/test_coordinate.cpp.
"""

from __future__ import annotations

import pytest

from plexa import column_number_to_letter, get_letter_coordinate

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize(
    ("col", "letters"),
    [
        (0, ""),
        (1, "A"),
        (2, "B"),
        (26, "Z"),
        (27, "AA"),
        (28, "AB"),
        (52, "AZ"),
        (53, "BA"),
        (702, "ZZ"),
        (703, "AAA"),
        (731, "ABC"),
        (16384, "XFD"),
        (18278, "ZZZ"),
        (18279, "AAAA"),  # past the last column a letter reference can name
        (65535, "CRXO"),
    ],
)
def test_column_number_to_letter(col: int, letters: str) -> None:
    assert column_number_to_letter(col) == letters
    assert column_number_to_letter(col=col) == letters


def test_column_letters_are_bijective_base_26() -> None:
    # Every column has its own letters, and the letters count up like an odometer without a
    # zero digit: the same column count per length as bijective base 26 gives.
    seen = [column_number_to_letter(c) for c in range(1, 65536)]
    assert len(set(seen)) == len(seen)
    assert all(s.isascii() and s.isupper() and s.isalpha() for s in seen)
    lengths = [len(s) for s in seen]
    assert [lengths.count(n) for n in (1, 2, 3)] == [26, 26**2, 26**3]
    assert seen == sorted(seen, key=lambda s: (len(s), s))


@pytest.mark.parametrize(
    ("row", "col", "text"),
    [
        (1, 1, "A1"),
        (10, 28, "AB10"),
        (0, 1, "A0"),
        (7, 0, "7"),  # column 0 has no letters
        (0, 0, "0"),
        (1048576, 16384, "XFD1048576"),
        (4294967295, 65535, "CRXO4294967295"),
    ],
)
def test_get_letter_coordinate(row: int, col: int, text: str) -> None:
    assert get_letter_coordinate(row, col) == text
    assert get_letter_coordinate(col=col, row=row) == text


@pytest.mark.parametrize(
    "call",
    [
        lambda: column_number_to_letter(-1),
        lambda: column_number_to_letter(65536),
        lambda: column_number_to_letter(2**32),
        lambda: get_letter_coordinate(-1, 1),
        lambda: get_letter_coordinate(4294967296, 1),
        lambda: get_letter_coordinate(1, -1),
        lambda: get_letter_coordinate(1, 65536),
    ],
    ids=["col-1", "col65536", "col2**32", "row-1", "row2**32", "rowcol-1", "rowcol65536"],
)
def test_out_of_range_numbers(call) -> None:
    with pytest.raises(OverflowError) as info:
        call()
    assert str(info.value) == OUT_OF_RANGE
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    ("call", "name"),
    [
        (lambda: column_number_to_letter(1.0), "col"),
        (lambda: column_number_to_letter("A"), "col"),
        (lambda: column_number_to_letter(None), "col"),
        (lambda: get_letter_coordinate(1.5, 1), "row"),
        (lambda: get_letter_coordinate(1, "1"), "col"),
    ],
)
def test_non_integers_name_the_argument(call, name: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(f"argument '{name}': ")
    assert isinstance(info.value.__cause__, TypeError)


def test_row_is_converted_before_col() -> None:
    with pytest.raises(OverflowError):
        get_letter_coordinate(-1, "x")
    with pytest.raises(TypeError, match="^argument 'row': "):
        get_letter_coordinate("x", -1)
