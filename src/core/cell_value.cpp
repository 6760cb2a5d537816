// Cell values: the value parse, the canonical text form, and the number and date-time layouts
// that other writers build on. Everything appends into the caller's buffer; digits go through
// std::to_chars into stack buffers so the per-cell paths do not allocate temporaries.
#include "core/cell_value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/decimal.hpp"
#include "core/unicode.hpp"

namespace plexa {

namespace {

constexpr uint32_t kNanosPerSecond = 1'000'000'000;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_leap_year(int64_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int64_t year, int64_t month) noexcept {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

void append_two_digits(unsigned value, std::string& out) {
    char buf[2] = {char('0' + value / 10 % 10), char('0' + value % 10)};
    out.append(buf, 2);
}

// Writes `value` with at least `width` digits, zero-padded on the left.
void append_padded(uint64_t value, int width, std::string& out) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    int len = int(res.ptr - buf);
    if (len < width) out.append(size_t(width - len), '0');
    out.append(buf, res.ptr);
}

// ---- value parse --------------------------------------------------------------------------

bool ascii_equals_upper(std::string_view text, std::string_view upper) noexcept {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Step 2 of the parse: 1 for "TRUE", 0 for "FALSE", -1 otherwise, after full upper-casing.
// Only texts of at most 20 bytes can upper-case to one of the two words (five characters, each
// from at most four bytes), and pure ASCII upper-cases within ASCII, so the full mapping runs
// only for short texts with non-ASCII bytes.
int parse_bool(std::string_view text) {
    if (text.size() > 20) return -1;
    bool ascii = true;
    for (char c : text) ascii &= (static_cast<unsigned char>(c) < 0x80);
    if (ascii) {
        if (ascii_equals_upper(text, "TRUE")) return 1;
        if (ascii_equals_upper(text, "FALSE")) return 0;
        return -1;
    }
    thread_local std::string upper;  // reused: no allocation per parsed cell
    upper.clear();
    append_upper_full(text, upper);
    if (upper == "TRUE") return 1;
    if (upper == "FALSE") return 0;
    return -1;
}

bool parse_integer(std::string_view text, int32_t& result) noexcept {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
        if (value > limit) return false;  // still scanning would only grow it
    }
    result = int32_t(negative ? -value : value);
    return true;
}

bool equals_ignore_ascii_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Checks the decimal float syntax that std::from_chars would otherwise stretch (it also takes
// "nan(...)" and stops at the first foreign character). For a numeric form, `magnitude` is
// the decimal exponent of the first non-zero digit, or INT64_MIN for a zero mantissa.
bool check_float_syntax(std::string_view text, bool& special, int64_t& magnitude) noexcept {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::string_view rest = text.substr(i);
    if (equals_ignore_ascii_case(rest, "inf") || equals_ignore_ascii_case(rest, "infinity") ||
        equals_ignore_ascii_case(rest, "nan")) {
        special = true;
        return true;
    }
    special = false;

    size_t int_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    size_t int_len = i - int_begin;
    size_t frac_begin = i, frac_len = 0;
    if (i < text.size() && text[i] == '.') {
        frac_begin = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac_len = i - frac_begin;
    }
    if (int_len + frac_len == 0) return false;

    // Saturate the exponent well beyond any double's range; only its sign matters then.
    constexpr int64_t kExponentCap = int64_t(1) << 40;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        size_t exp_begin = i;
        while (i < text.size() && is_digit(text[i])) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == exp_begin) return false;
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return false;

    magnitude = std::numeric_limits<int64_t>::min();
    for (size_t k = 0; k < int_len; ++k) {
        if (text[int_begin + k] != '0') {
            magnitude = int64_t(int_len - 1 - k) + exponent;
            return true;
        }
    }
    for (size_t k = 0; k < frac_len; ++k) {
        if (text[frac_begin + k] != '0') {
            magnitude = -int64_t(k + 1) + exponent;
            return true;
        }
    }
    return true;
}

bool parse_float(std::string_view text, double& result) noexcept {
    bool special = false;
    int64_t magnitude = 0;
    if (!check_float_syntax(text, special, magnitude)) return false;
    bool negative = text[0] == '-';
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);  // from_chars takes no '+'
    const char* last = text.data() + text.size();
    double value = 0;
    auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large rounds to infinity, too small to zero; the decimal magnitude tells which.
        value = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    } else if (res.ec != std::errc() || res.ptr != last) {
        return false;
    }
    result = value;
    return true;
}

// Reads exactly two ASCII digits at text[pos].
bool read_two_digits(std::string_view text, size_t pos, int& value) noexcept {
    if (pos + 2 > text.size() || !is_digit(text[pos]) || !is_digit(text[pos + 1])) return false;
    value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    return true;
}

// "%Y-%m-%d %H:%M:%S" with `separator` between date and time: a year of an optional sign and four
// or more digits, then two digits for every other field, each separator exactly as in the
// pattern. A second of 60 is a leap second, and "." with 3, 6 or 9 digits (not all zero) may
// follow: every form append_datetime writes reads back. Nothing else may follow.
bool parse_datetime_as(std::string_view text, char separator, DateTime& result) noexcept {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t year_begin = i;
    int64_t year = 0;
    while (i < text.size() && is_digit(text[i])) {
        year = year * 10 + (text[i] - '0');
        if (year > int64_t(1) << 31) return false;
        ++i;
    }
    if (i - year_begin < 4) return false;
    if (negative) year = -year;

    int month, day, hour, minute, second;
    if (text.size() - i < 15) return false;  // "-MM-DD HH:MM:SS"
    if (text[i] != '-' || !read_two_digits(text, i + 1, month) || text[i + 3] != '-' ||
        !read_two_digits(text, i + 4, day) || text[i + 6] != separator ||
        !read_two_digits(text, i + 7, hour) || text[i + 9] != ':' ||
        !read_two_digits(text, i + 10, minute) || text[i + 12] != ':' ||
        !read_two_digits(text, i + 13, second))
        return false;
    std::string_view rest = text.substr(i + 15);
    int64_t nanos = 0;
    if (!rest.empty()) {
        size_t digits = rest.size() - 1;
        if (rest[0] != '.' || (digits != 3 && digits != 6 && digits != 9)) return false;
        for (char c : rest.substr(1)) {
            if (!is_digit(c)) return false;
            nanos = nanos * 10 + (c - '0');
        }
        for (size_t k = digits; k < 9; ++k) nanos *= 10;
        if (nanos == 0) return false;  // the writer leaves a zero fraction out
    }
    if (second == 60) {
        second = 59;
        nanos += kNanosPerSecond;
    }
    if (!is_valid_date(year, month, day) || !is_valid_time(hour, minute, second, nanos))
        return false;

    result.year = int32_t(year);
    result.month = uint8_t(month);
    result.day = uint8_t(day);
    result.hour = uint8_t(hour);
    result.minute = uint8_t(minute);
    result.second = uint8_t(second);
    result.nanosecond = uint32_t(nanos);
    return true;
}

bool parse_datetime(std::string_view text, DateTime& result) noexcept {
    return parse_datetime_as(text, ' ', result);
}

}  // namespace

bool parse_json_datetime(std::string_view text, DateTime& out) noexcept {
    return parse_datetime_as(text, 'T', out);
}

bool integer_value(uint64_t v, CellValue& out) noexcept {
    if (v <= uint64_t(std::numeric_limits<int64_t>::max())) return integer_value(int64_t(v), out);
    double d = double(v);
    if (d >= 18446744073709551616.0 || uint64_t(d) != v) return false;
    out.set_number(d);
    return true;
}

bool is_valid_date(int64_t year, int64_t month, int64_t day) noexcept {
    if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max())
        return false;
    if (month < 1 || month > 12) return false;
    return day >= 1 && day <= days_in_month(year, month);
}

bool is_valid_time(int64_t hour, int64_t minute, int64_t second, int64_t nanosecond) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    if (nanosecond < 0) return false;
    if (nanosecond < kNanosPerSecond) return true;
    return second == 59 && nanosecond < 2 * int64_t(kNanosPerSecond);  // leap second
}

// Whether an ASCII first byte can start anything but text: a sign, a digit, a point, or the first
// letter of true, false, inf, infinity or nan in either case.
constexpr auto kStartsNonText = [] {
    std::array<bool, 128> t{};
    for (char c : std::string_view("+-.0123456789tTfFiInN")) t[size_t(c)] = true;
    return t;
}();

CellValue parse_value(std::string_view text) {
    // Full upper-casing maps every character to at least one, so only "" upper-cases to "".
    if (text.empty()) return CellValue();
    // Most texts are told apart by their first byte; a non-ASCII one may still upper-case to a
    // word of the bool forms.
    auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80 && !kStartsNonText[first]) return CellValue::text(text);
    int b = parse_bool(text);
    if (b >= 0) return CellValue::boolean(b == 1);
    int32_t integer;
    if (parse_integer(text, integer)) return CellValue::integer(integer);
    double number;
    if (parse_float(text, number)) return CellValue::number(number);
    DateTime dt;
    if (parse_datetime(text, dt)) return CellValue::datetime(dt);
    return CellValue::text(text);
}

// ---- text forms ---------------------------------------------------------------------------

ShortestDigits shortest_digits(double magnitude) noexcept {
    // Scientific form without a precision gives the shortest round-trip digits: "d[.ddd]e±XX".
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    ShortestDigits sd{};
    const char* p = buf;
    const char* end = res.ptr;
    if (p < end && *p == '-') ++p;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') sd.digits[sd.count++] = *p;
    while (sd.count > 1 && sd.digits[sd.count - 1] == '0') --sd.count;
    if (p < end) {
        ++p;  // 'e'
        bool negative = *p == '-';
        int exponent = 0;
        for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
        sd.exponent = negative ? -exponent : exponent;
    }
    return sd;
}

void append_positional(const ShortestDigits& sd, std::string_view whole_suffix, std::string& out) {
    const int n = sd.count, e = sd.exponent;
    if (e >= n - 1) {
        out.append(sd.digits, size_t(n));
        out.append(size_t(e - n + 1), '0');
        out.append(whole_suffix);
    } else if (e >= 0) {
        out.append(sd.digits, size_t(e + 1));
        out += '.';
        out.append(sd.digits + e + 1, size_t(n - e - 1));
    } else {
        out.append("0.", 2);
        out.append(size_t(-e - 1), '0');
        out.append(sd.digits, size_t(n));
    }
}

void append_number_text(double d, std::string& out) {
    if (std::isnan(d)) {
        out.append("NaN", 3);
        return;
    }
    if (std::signbit(d)) out += '-';
    if (std::isinf(d)) {
        out.append("inf", 3);
        return;
    }
    if (d == 0) {
        out += '0';
        return;
    }
    append_positional(shortest_digits(std::fabs(d)), {}, out);
}

void append_datetime(const DateTime& dt, char separator, std::string& out) {
    int64_t year = dt.year;
    if (year < 0) {
        out += '-';
        year = -year;
    } else if (year > 9999) {
        out += '+';
    }
    append_padded(uint64_t(year), 4, out);
    out += '-';
    append_two_digits(dt.month, out);
    out += '-';
    append_two_digits(dt.day, out);
    out += separator;
    append_two_digits(dt.hour, out);
    out += ':';
    append_two_digits(dt.minute, out);
    out += ':';
    uint32_t nanos = dt.nanosecond;
    if (nanos >= kNanosPerSecond) {  // leap second
        out.append("60", 2);
        nanos -= kNanosPerSecond;
    } else {
        append_two_digits(dt.second, out);
    }
    if (nanos == 0) return;
    out += '.';
    if (nanos % 1'000'000 == 0)
        append_padded(nanos / 1'000'000, 3, out);
    else if (nanos % 1'000 == 0)
        append_padded(nanos / 1'000, 6, out);
    else
        append_padded(nanos, 9, out);
}

void append_text_form(const CellValue& value, std::string& out) {
    switch (value.kind()) {
        case Kind::Empty:
            return;
        case Kind::Text:
            out.append(value.as_text());
            return;
        case Kind::Number:
            append_number_text(value.as_number(), out);
            return;
        case Kind::Integer:
            append_int(value.as_integer(), out);
            return;
        case Kind::Bool:
            if (value.as_bool())
                out.append("true", 4);
            else
                out.append("false", 5);
            return;
        case Kind::DateTime:
            append_datetime(value.as_datetime(), ' ', out);
            return;
    }
}

std::string text_form(const CellValue& value) {
    std::string out;
    append_text_form(value, out);
    return out;
}

}  // namespace plexa
