/*
 * Converts column numbers to and from their letter names, writes labels such as "AB10", and parses
 * letter references into a Coordinate. The parse upper-cases the reference, then reads an optional
 * letter part and an optional digit part, each with its own optional '$'. It yields a coordinate
 * only when both parts are present, and otherwise records which part was missing.
 */
#include "core/coordinate.hpp"

#include <charconv>

#include "core/unicode.hpp"

namespace plexa {

std::string Coordinate::debug() const {
    std::string s = "Coordinate { row: ";
    s += std::to_string(row);
    s += ", column: ";
    s += std::to_string(column);
    s += " }";
    return s;
}

std::string column_number_to_letter(uint16_t column) {
    char buf[4];
    int n = 0;
    unsigned c = column;
    while (c > 0) {
        // Bijective base 26 has no zero digit, so one is taken off before each step: 28 gives 'B',
        // then 1 gives 'A', and the reversed buffer reads "AB".
        unsigned r = (c - 1) % 26;
        buf[n++] = char('A' + r);
        c = (c - 1) / 26;
    }
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i) s[size_t(i)] = buf[n - 1 - i];
    return s;
}

uint16_t letter_to_column_number(std::string_view letters) noexcept {
    static constexpr unsigned kPowers[3] = {1, 26, 676};
    unsigned sum = 0;
    // Only the last three characters count, weighted 1, 26 and 676 from the right, each as its
    // code minus 64: "AB" gives 2 + 1*26 = 28.
    size_t n = letters.size() < 3 ? letters.size() : 3;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(letters[letters.size() - 1 - i]);
        sum += (c - 64u) * kPowers[i];
    }
    return uint16_t(sum);
}

std::string letter_coordinate(uint32_t row, uint16_t column) {
    std::string s = column_number_to_letter(column);
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, row).ptr;
    s.append(digits, end);
    return s;
}

namespace {

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Equivalent to a leftmost match of ((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))? anchored at the start:
// every part is optional, so the first successful path is taken and nothing backtracks into the
// letters once they matched.
LetterParse parse_letter_reference(std::string_view reference) {
    std::string text = to_upper_full(reference);
    std::string_view s = text;
    size_t pos = 0;

    std::string_view letters;
    {
        size_t p = pos;
        if (p < s.size() && s[p] == '$') ++p;
        size_t start = p;
        while (p < s.size() && p - start < 3 && is_upper_letter(s[p])) ++p;
        if (p > start) {
            letters = s.substr(start, p - start);
            pos = p;
        }
    }

    std::optional<uint32_t> row;
    {
        size_t p = pos;
        if (p < s.size() && s[p] == '$') ++p;
        size_t start = p;
        while (p < s.size() && is_digit(s[p])) ++p;
        if (p > start) {
            uint32_t value = 0;
            // A digit run beyond 32 bits makes from_chars fail and leaves the row absent.
            auto [end, ec] = std::from_chars(s.data() + start, s.data() + p, value);
            if (ec == std::errc() && end == s.data() + p) row = value;
        }
    }

    LetterParse result;
    // The row is tested first, so a reference with neither part reports MissingRow.
    if (!row) {
        result.error = LetterError::MissingRow;
    } else if (letters.empty()) {
        result.error = LetterError::MissingColumn;
    } else {
        result.coordinate = Coordinate{*row, letter_to_column_number(letters)};
    }
    return result;
}

}  // namespace plexa
