/*
 * Rewrites a shared formula for another cell of its group in one left-to-right pass into a new
 * string. Quoted texts, quoted sheet names and bracketed parts are copied whole. Every other run
 * of name characters is a token: it is rewritten when it reads as a cell reference, or as a bare
 * column or row beside a ':', and copied unchanged otherwise.
 */
#include "xlsx/formula_shift.hpp"

#include <algorithm>

#include "core/coordinate.hpp"
#include "xlsx/ascii.hpp"
#include "xlsx/limits.hpp"

namespace plexa::xlsx {

namespace {

// A run of at most `longest` characters that `take` accepts, "$"-anchored or not, at the start of
// `s`, folded into `value`: its length with the "$" (0 when there is none, or it is longer).
template <typename Take, typename Fold>
size_t read_anchored(std::string_view s, bool& anchored, uint64_t& value, size_t longest, Take take,
                     Fold fold) {
    size_t i = 0;
    anchored = !s.empty() && s[0] == '$';
    if (anchored) ++i;
    size_t start = i;
    value = 0;
    // Only the first `longest` characters are folded, so a long run cannot overflow `value` before
    // the length test rejects it. For example, "$AB7" read as a column gives anchored, value 28
    // and length 3.
    for (; i < s.size() && take(s[i]); ++i)
        if (i - start < longest) value = fold(value, s[i]);
    return i == start || i - start > longest ? 0 : i;
}

// Column letters ([$]A..XFD) / row digits at the start of `s`.
size_t read_column(std::string_view s, bool& anchored, uint64_t& column) {
    // "XFD" folds to 24·676 + 6·26 + 4 = 16384, the last column. "ZZZ" folds to 18278, which
    // shift_formula then finds off the sheet.
    return read_anchored(s, anchored, column, 3, is_letter,
                         [](uint64_t v, char c) { return v * 26 + uint64_t(upper(c) - 'A' + 1); });
}

size_t read_row(std::string_view s, bool& anchored, uint64_t& row) {
    return read_anchored(s, anchored, row, 10, is_digit,
                         [](uint64_t v, char c) { return v * 10 + uint64_t(c - '0'); });
}

// '.' and '_' keep 1.5 or A1_x as one token, so no part of them is read as a row or a cell. '$'
// keeps $A$1 whole.
bool is_name_char(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           uint8_t(c) >= 0x80;
}

void put_part(std::string& out, bool anchored, const std::string& part) {
    if (anchored) out += '$';
    out += part;
}

void put_column(std::string& out, bool anchored, int64_t column) {
    put_part(out, anchored, column_number_to_letter(uint16_t(column)));
}

void put_row(std::string& out, bool anchored, int64_t row) {
    put_part(out, anchored, std::to_string(row));
}

}  // namespace

std::string shift_formula(std::string_view f, int64_t rows, int64_t columns) {
    std::string out;
    out.reserve(f.size() + 8);
    auto moved_column = [&](bool anchored, uint64_t c) {
        return anchored ? int64_t(c) : int64_t(c) + columns;
    };
    auto moved_row = [&](bool anchored, uint64_t r) {
        return anchored ? int64_t(r) : int64_t(r) + rows;
    };
    auto column_ok = [](int64_t c) { return c >= 1 && c <= kMaxColumns; };
    auto row_ok = [](int64_t r) { return r >= 1 && r <= kMaxRows; };
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // a text, or a quoted sheet name: copied as it is
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c) {
                    // A doubled quote, as in 'It''s', stands for the quote itself and does not end
                    // the part. An unclosed part runs to the end of the formula.
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {  // a structured reference or an external book: left alone
            // Depth counting keeps nested brackets, as in Table1[[#This Row],[Col]], whole up to
            // the bracket that closes the first one.
            size_t depth = 0, j = i;
            for (; j < f.size(); ++j) {
                if (f[j] == '[') ++depth;
                if (f[j] == ']' && --depth == 0) break;
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_name_char(c)) {
            out += c;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < f.size() && is_name_char(f[j])) ++j;
        std::string_view token = f.substr(i, j - i);
        char next = j < f.size() ? f[j] : '\0';
        char prev = i > 0 ? f[i - 1] : '\0';
        bool in_range = next == ':' || prev == ':';
        i = j;
        if (next == '(' || next == '!') {  // a function or a sheet name
            out.append(token);
            continue;
        }
        bool ca, ra;
        uint64_t col;
        uint64_t row;
        size_t n = read_column(token, ca, col);
        // Letters then digits filling the whole token are a cell. Shifting "$A1+B$2" by 2 rows and
        // 1 column gives "$A3+C$2".
        if (n > 0 && n < token.size()) {
            size_t m = read_row(token.substr(n), ra, row);
            // A row starting with '0', as in A0 or A01, makes the token no reference, and it is
            // copied unchanged further down.
            if (m > 0 && n + m == token.size() && token.substr(n)[ra ? 1 : 0] != '0') {
                int64_t nc = moved_column(ca, col), nr = moved_row(ra, row);
                // A place off the sheet after the move gives #REF!, and so does one already off
                // it, such as ZZZ1 or A2000000. A1 shifted by -1 rows also gives #REF!.
                if (!column_ok(nc) || !row_ok(nr)) {
                    out += "#REF!";
                } else {
                    put_column(out, ca, nc);
                    put_row(out, ra, nr);
                }
                continue;
            }
        }
        // A:C shifted by 1 column becomes B:D. More than three letters leave n at 0, so such a
        // token falls through.
        if (in_range && n == token.size() && col <= kMaxColumns) {  // a column range, A:C
            int64_t nc = moved_column(ca, col);
            if (column_ok(nc))
                put_column(out, ca, nc);
            else
                out += "#REF!";
            continue;
        }
        // 1:3 shifted by 2 rows becomes 3:5. A 0 fails row >= 1 and is copied as it stands.
        if (in_range && read_row(token, ra, row) == token.size() && row >= 1) {  // a row range, 1:3
            int64_t nr = moved_row(ra, row);
            if (row_ok(nr))
                put_row(out, ra, nr);
            else
                out += "#REF!";
            continue;
        }
        out.append(token);
    }
    return out;
}

}  // namespace plexa::xlsx
