/*
 * Gathers text helpers shared by reading and writing: counting UTF-8 characters, naming cells and
 * ranges for messages, parsing A1 references, converting date-times to and from serials,
 * classifying number formats as dates or times, parsing ISO date-times, decoding _xHHHH_ escapes,
 * and moving a formula's relative references. None of the functions keep state. Small local
 * helpers serve them: the letter, digit and hex tests serve the parsers, and read_column and
 * read_row serve shift_formula. Grid limits come from kMaxRows and kMaxColumns.
 */
#include "xlsx/formats.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/coordinate.hpp"
#include "core/unicode.hpp"

namespace plexa::xlsx {

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). A two-byte é therefore counts
// once, as does each code point.
size_t character_count(std::string_view text) noexcept {
    size_t n = 0;
    for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

// Inside the grid this gives the letter form from letter_coordinate. Outside it, for example at
// row 0, it spells out (row 0, column 5), so messages can still name the place.
std::string cell_reference(uint32_t row, uint32_t column) {
    if (row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns)
        return letter_coordinate(row, uint16_t(column));
    return "(row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
}

// Orders the corners, so rows 5 and 2 with columns 3 and 1 put the top-left 2,1 first and the
// bottom-right 5,3 last.
std::string range_reference(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2) {
    return cell_reference(std::min(row1, row2), std::min(col1, col2)) + ":" +
           cell_reference(std::max(row1, row2), std::max(col1, col2));
}

// Counting from 1899-12-30, 1900-03-01 is day 61 and stays 61. 1900-02-28 is day 60 and drops to
// 59, leaving 60 for the 29 February the format counts. A time adds its fraction of 86400 seconds,
// so noon adds 0.5.
std::optional<double> date_serial(const DateTime& dt) noexcept {
    using namespace std::chrono;
    if (dt.year < 1900 || dt.year > 9999) return std::nullopt;
    auto day = sys_days(year_month_day(year(dt.year), month(dt.month), std::chrono::day(dt.day)));
    double days = double((day - sys_days(1899y / December / 30)).count());
    if (day < sys_days(1900y / March / 1)) days -= 1;  // the format counts a 29 February 1900
    double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond * 1e-9;
    return days + seconds / 86400.0;
}

// ---- reading ----


namespace {

bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

int hex_value(char c) noexcept {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The UTF-16 unit of an escape "_xHHHH_" starting at `at`, or -1.
int32_t escape_at(std::string_view s, size_t at) noexcept {
    if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
    int32_t v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int h = hex_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

// Takes up to three letters in either case, then up to ten digits; AB12 gives column 1*26+2 = 28
// and row 12, and a $ is not accepted. beyond is only ever set to true. It marks four or more
// letters, or a row or column past the grid. Other failures, such as A0, leave it unchanged.
std::optional<Coordinate> parse_cell_reference(std::string_view ref, bool* beyond) {
    size_t i = 0;
    uint32_t column = 0;
    while (i < ref.size() && is_letter(ref[i])) {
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

DateKind builtin_date_kind(uint32_t id) noexcept {
    if ((id >= 14 && id <= 17) || id == 22) return DateKind::Date;
    if ((id >= 18 && id <= 21) || id == 45 || id == 47) return DateKind::TimeOfDay;
    return id == 46 ? DateKind::Elapsed : DateKind::None;
}

// Worked examples: h:mm AM/PM gathers H then M, and since the M follows H it is minutes, giving
// TimeOfDay. mmm d, yyyy gathers M, D, Y and gives Date. [h]:mm gives Elapsed. [Red]0.00 gathers
// nothing and gives None.
DateKind date_kind(std::string_view code) noexcept {
    // Only the first section (positive numbers) decides. The codes are gathered ("m" decided
    // once its neighbours are known): d, y, m, h, s.
    char codes[64];
    size_t n = 0;
    bool elapsed = false;
    bool in_quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == ';') break;
        switch (c) {
            case '"':
                in_quote = true;
                continue;
            case '\\':
            case '_':
            case '*':
                ++i;  // the next character is literal (or a width), not a code
                continue;
            case '[': {
                size_t end = code.find(']', i);
                if (end == std::string_view::npos) return DateKind::None;
                std::string_view inside = code.substr(i + 1, end - i - 1);
                // [h], [mm], [ss]: elapsed times; anything else ([Red], [$-409]) is not a code.
                if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string_view::npos &&
                    (upper(inside[0]) == 'H' || upper(inside[0]) == 'M' || upper(inside[0]) == 'S'))
                    elapsed = true;
                i = end;
                continue;
            }
        }
        std::string_view rest = code.substr(i);
        auto starts = [&](std::string_view word) {
            if (rest.size() < word.size()) return false;
            for (size_t k = 0; k < word.size(); ++k)
                if (upper(rest[k]) != word[k]) return false;
            return true;
        };
        // This is checked before the letter test so that the M of AM/PM is not taken for a month.
        // The loop's own increment skips the word's last character, so the whole word is passed
        // over.
        if (starts("AM/PM") || starts("A/P")) {  // a time's half of the day, no month
            i += starts("AM/PM") ? 4 : 2;
            continue;
        }
        char u = upper(c);
        // Repeats of one letter collapse, so yyyy or mm adds a single code. At most 64 codes are
        // kept, and later ones are dropped.
        if ((u == 'D' || u == 'Y' || u == 'M' || u == 'H' || u == 'S') && n < sizeof codes &&
            (n == 0 || codes[n - 1] != u))
            codes[n++] = u;
    }
    if (elapsed) return DateKind::Elapsed;
    bool date = false, time = false;
    for (size_t k = 0; k < n; ++k) {
        char u = codes[k];
        if (u == 'M') {
            // A lone m, or one between d and y, is a month; in mm:ss it is minutes because S
            // follows.
            bool minutes = (k > 0 && codes[k - 1] == 'H') || (k + 1 < n && codes[k + 1] == 'S');
            (minutes ? time : date) = true;
        } else {
            (u == 'H' || u == 'S' ? time : date) = true;
        }
    }
    return date ? DateKind::Date : time ? DateKind::TimeOfDay : DateKind::None;
}

std::optional<DateTime> date_from_serial(double serial, bool date1904, DateKind kind) noexcept {
    using namespace std::chrono;
    if (!std::isfinite(serial) || serial < -1e7 || serial > 3e6) return std::nullopt;
    double day = std::floor(serial);
    // The fraction is rounded to whole milliseconds; a fraction that rounds up to 86400000 ms is
    // carried into the day below.
    int64_t ms = std::llround((serial - day) * 86400000.0);
    int64_t days = int64_t(day);
    // Times of day and elapsed times count from 1899-12-30 in both systems; true dates from each
    // system's own epoch. The 1900 system counts a 29 February 1900 that never was: its serials
    // before it are a day off.
    bool from_1899 =
        kind == DateKind::Elapsed || (kind == DateKind::TimeOfDay && serial >= 0 && serial < 1);
    bool from_1904 = date1904 && !from_1899;
    // Serials 1 to 59 get back the day that date_serial took off, so 59 reads as 1900-02-28.
    // Serial 60 is not shifted and also reads as 1900-02-28.
    if (!date1904 && !from_1899 && serial >= 1 && serial < 60) days += 1;
    days += ms / 86400000;
    ms %= 86400000;
    sys_days epoch = from_1904 ? sys_days(year(1904) / 1 / 1) : sys_days(year(1899) / 12 / 30);
    year_month_day ymd(epoch + std::chrono::days(days));
    // Serials near 3e6 land past 9999, and far negative ones before year 1; both are refused here.
    if (!ymd.ok() || int(ymd.year()) < 1 || int(ymd.year()) > 9999) return std::nullopt;
    DateTime dt;
    dt.year = int(ymd.year());
    dt.month = uint8_t(unsigned(ymd.month()));
    dt.day = uint8_t(unsigned(ymd.day()));
    dt.hour = uint8_t(ms / 3600000);
    dt.minute = uint8_t(ms / 60000 % 60);
    dt.second = uint8_t(ms / 1000 % 60);
    dt.nanosecond = uint32_t(ms % 1000) * 1000000u;
    return dt;
}

// Accepts yyyy-mm-dd alone, or followed by T or a space, then hh:mm, optional :ss, an optional
// fraction and an optional trailing Z. Offsets such as +02:00 fail, and each field must have
// exactly its width.
std::optional<DateTime> parse_iso_datetime(std::string_view t) noexcept {
    auto number = [&](size_t at, size_t width, int64_t& out) {
        if (at + width > t.size()) return false;
        out = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (!is_digit(t[i])) return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int64_t y, mo, d, h = 0, mi = 0, s = 0, ns = 0;
    if (!number(0, 4, y) || t.size() < 10 || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' ||
        !number(8, 2, d))
        return std::nullopt;
    size_t at = 10;
    if (at < t.size()) {
        if (t[at] != 'T' && t[at] != ' ') return std::nullopt;
        if (!number(at + 1, 2, h) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !number(at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!number(at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < t.size() && t[at] == '.') {
                size_t digits = 0;
                // Any number of fraction digits is read, but only the first nine count, so .5
                // becomes 500000000 ns and a tenth digit is dropped.
                for (++at; at < t.size() && is_digit(t[at]); ++at, ++digits)
                    if (digits < 9) ns = ns * 10 + (t[at] - '0');
                if (digits == 0) return std::nullopt;
                for (; digits < 9; ++digits) ns *= 10;
            }
        }
        if (at < t.size() && t[at] == 'Z') ++at;
        if (at != t.size()) return std::nullopt;
    }
    if (!is_valid_date(y, mo, d) || !is_valid_time(h, mi, s, ns)) return std::nullopt;
    return DateTime{int32_t(y), uint8_t(mo), uint8_t(d), uint8_t(h), uint8_t(mi), uint8_t(s),
                    uint32_t(ns)};
}

void decode_escapes(std::string& text) {
    size_t first = text.find("_x");
    if (first == std::string::npos) return;
    std::string out(text, 0, first);
    for (size_t i = first; i < text.size();) {
        int32_t unit = escape_at(text, i);
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        uint32_t cp = uint32_t(unit);
        i += 7;
        // A high unit not followed by a low escape becomes U+FFFD, and the text after it is read
        // normally.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int32_t low = escape_at(text, i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                i += 7;
            } else {
                cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(cp, out);
    }
    text = std::move(out);
}

namespace {

// A run of at most `longest` characters that `take` accepts, "$"-anchored or not, at the start of
// `s`, folded into `value`: its length with the "$" (0 when there is none, or it is longer).
template <typename Take, typename Fold>
size_t read_anchored(std::string_view s, bool& anchored, uint64_t& value, size_t longest, Take take,
                     Fold fold) {
    // As a column, $AB12 gives anchored, value 28 and the result 3, the length of $AB. ABCD gives
    // 0 because four letters exceed longest, and a $ with no run after it also gives 0.
    size_t i = 0;
    anchored = !s.empty() && s[0] == '$';
    if (anchored) ++i;
    size_t start = i;
    value = 0;
    for (; i < s.size() && take(s[i]); ++i)
        if (i - start < longest) value = fold(value, s[i]);
    return i == start || i - start > longest ? 0 : i;
}

// Column letters ([$]A..XFD) / row digits at the start of `s`.
size_t read_column(std::string_view s, bool& anchored, uint64_t& column) {
    return read_anchored(s, anchored, column, 3, is_letter,
                         [](uint64_t v, char c) { return v * 26 + uint64_t(upper(c) - 'A' + 1); });
}

size_t read_row(std::string_view s, bool& anchored, uint64_t& row) {
    return read_anchored(s, anchored, row, 10, is_digit,
                         [](uint64_t v, char c) { return v * 10 + uint64_t(c - '0'); });
}

// $ and bytes from 0x80 up are name characters, so $A$1 and UTF-8 names each stay one token.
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

void put_row(std::string& out, bool anchored, int64_t row) { put_part(out, anchored, std::to_string(row)); }

}  // namespace

// Moves each relative reference by rows and columns and keeps $-anchored parts as they are. With
// rows 1 and columns 1, =A1+$B$2+SUM(C1:C3) becomes =B2+$B$2+SUM(D2:D4). Texts, quoted sheet names
// and bracketed parts are copied untouched, and a reference moved off the grid becomes #REF!.
std::string shift_formula(std::string_view f, int64_t rows, int64_t columns) {
    std::string out;
    out.reserve(f.size() + 8);
    auto moved_column = [&](bool anchored, uint64_t c) { return anchored ? int64_t(c) : int64_t(c) + columns; };
    auto moved_row = [&](bool anchored, uint64_t r) { return anchored ? int64_t(r) : int64_t(r) + rows; };
    auto column_ok = [](int64_t c) { return c >= 1 && c <= kMaxColumns; };
    auto row_ok = [](int64_t r) { return r >= 1 && r <= kMaxRows; };
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // a text, or a quoted sheet name: copied as it is
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c) {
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
        // A neighbouring colon is what lets a bare column A or row 1 be taken as a range end
        // below; alone they stay names or numbers.
        bool in_range = next == ':' || prev == ':';
        i = j;
        // This is checked before parsing, so a sheet or function whose name looks like a cell, as
        // in AB1!, is not moved.
        if (next == '(' || next == '!') {  // a function or a sheet name
            out.append(token);
            continue;
        }
        bool ca, ra;
        uint64_t col;
        uint64_t row;
        size_t n = read_column(token, ca, col);
        if (n > 0 && n < token.size()) {
            size_t m = read_row(token.substr(n), ra, row);
            // A row with a leading zero, such as A01, is not a reference and is copied as it is;
            // ra ? 1 : 0 steps over the $.
            if (m > 0 && n + m == token.size() && token.substr(n)[ra ? 1 : 0] != '0') {
                int64_t nc = moved_column(ca, col), nr = moved_row(ra, row);
                // A1 moved up one row has row 0 and becomes #REF!; both parts are checked before
                // anything is written.
                if (!column_ok(nc) || !row_ok(nr)) {
                    out += "#REF!";
                } else {
                    put_column(out, ca, nc);
                    put_row(out, ra, nr);
                }
                continue;
            }
        }
        if (in_range && n == token.size() && col <= kMaxColumns) {  // a column range, A:C
            int64_t nc = moved_column(ca, col);
            if (column_ok(nc)) put_column(out, ca, nc); else out += "#REF!";
            continue;
        }
        // Row 0 is refused, so the 0 in 0:3 is copied unchanged while the 3 is still moved.
        if (in_range && read_row(token, ra, row) == token.size() && row >= 1) {  // a row range, 1:3
            int64_t nr = moved_row(ra, row);
            if (row_ok(nr)) put_row(out, ra, nr); else out += "#REF!";
            continue;
        }
        // Anything else is copied unchanged: a defined name, a number such as 3.5, or a lone
        // letter run outside a range.
        out.append(token);
    }
    return out;
}

}  // namespace plexa::xlsx
