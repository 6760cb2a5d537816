/*
 * Converts between row and column numbers and A1-style text. It gives readable labels for
 * messages, writes raw references straight into a buffer, and parses plain references with checks
 * against the format's row and column limits.
 */
#include "xlsx/references.hpp"

#include <algorithm>

#include "core/cursor.hpp"
#include "xlsx/ascii.hpp"
#include "xlsx/limits.hpp"

namespace plexa::xlsx {

std::string cell_reference(uint32_t row, uint32_t column) {
    if (row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns)
        return letter_coordinate(row, uint16_t(column));
    return "(row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
}

std::string range_reference(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2) {
    return cell_reference(std::min(row1, row2), std::min(col1, col2)) + ":" +
           cell_reference(std::max(row1, row2), std::max(col1, col2));
}

char* put_cell_ref(char* p, uint32_t row, uint32_t column) noexcept {
    char letters[4];
    int n = 0;
    // Columns use base 26 with no zero digit, built from the last letter up: column 28 gives 'B'
    // from 27 % 26, then column 27 / 26 = 1 gives 'A', and the letters are reversed into "AB".
    for (; column > 0; column = (column - 1) / 26) letters[n++] = char('A' + (column - 1) % 26);
    while (n > 0) *p++ = letters[--n];
    return put_int(p, row);
}

std::optional<Coordinate> parse_cell_reference(std::string_view ref, bool* beyond) {
    size_t i = 0;
    uint32_t column = 0;
    while (i < ref.size() && is_letter(ref[i])) {
        // Letters add up the same way: "AB" is 1 * 26 + 2 = 28. A fourth letter ends the loop and
        // is reported as beyond.
        column = column * 26 + uint32_t(upper(ref[i]) - 'A' + 1);
        if (++i > 3) break;
    }
    if (i == 0 || i > 3 || i == ref.size()) {
        if (beyond && i > 3) *beyond = true;
        return std::nullopt;
    }
    uint64_t row = 0;
    size_t digits = 0;
    for (; i < ref.size(); ++i, ++digits) {
        // The check digits > 9 lets at most ten digits through, which fits in uint64 before the
        // kMaxRows test. Row 0 fails without setting beyond.
        if (!is_digit(ref[i]) || digits > 9) return std::nullopt;
        row = row * 10 + uint64_t(ref[i] - '0');
    }
    if (row == 0) return std::nullopt;
    if (row > kMaxRows || column > kMaxColumns) {
        if (beyond) *beyond = true;
        return std::nullopt;
    }
    return Coordinate{uint32_t(row), uint16_t(column)};
}

}  // namespace plexa::xlsx
