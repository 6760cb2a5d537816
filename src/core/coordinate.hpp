// Cell positions, column letters and letter references (A1, $B$7, ab12).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plexa {

struct Coordinate {
    uint32_t row = 0;
    uint16_t column = 0;

    friend bool operator==(const Coordinate&, const Coordinate&) = default;
    // Row-major order, as listings, the export and the searches need it.
    uint64_t key() const noexcept { return (uint64_t(row) << 16) | column; }
    static Coordinate from_key(uint64_t k) noexcept {
        return {uint32_t(k >> 16), uint16_t(k & 0xFFFF)};
    }
    // "Coordinate { row: 3, column: 2 }"
    std::string debug() const;
};

// Bijective base 26: 1 -> "A", 27 -> "AA", 65535 -> "CRXO"; 0 -> "".
std::string column_number_to_letter(uint16_t column);
// 1 to 3 capital letters -> column number ("A" -> 1, "ZZZ" -> 18278).
uint16_t letter_to_column_number(std::string_view letters) noexcept;
// Column letters followed by the row digits: (10, 28) -> "AB10"; column 0 gives the digits alone.
std::string letter_coordinate(uint32_t row, uint16_t column);

// Why a letter reference was refused.
enum class LetterError { MissingRow, MissingColumn };

struct LetterParse {
    std::optional<Coordinate> coordinate;
    LetterError error = LetterError::MissingRow;
};

// Parses the longest prefix of the upper-cased reference that reads [$]letters[$]digits, with at
// most three letters taken greedily; whatever follows is ignored. The row test comes first.
LetterParse parse_letter_reference(std::string_view reference);

}  // namespace plexa
