/*
 * Turns classified host fields into record fields. Row and column numbers share one template that
 * wraps, saturates, truncates or rejects depending on the kind. Text forms come from a writer that
 * recurses into lists. Cell values skip the text round trip for numbers and bools, and merge
 * ranges apply the row rule to every item.
 */
#include "core/host_value.hpp"

#include "core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace plexa {

namespace {

template <typename T>
T number_from(const HostValue& v) noexcept {
    constexpr T kMax = std::numeric_limits<T>::max();
    switch (v.kind) {
        case HostValue::Kind::Integer:
            // Going through uint64_t keeps the low bits, so -1 becomes 4294967295 as a row and
            // 65535 as a column.
            return T(uint64_t(v.integer));  // the low bits, two's complement
        case HostValue::Kind::Float:
            if (!(v.number > 0)) return 0;  // NaN and negatives too
            // Values at or above the maximum saturate; smaller ones are truncated toward zero, so
            // 3.9 gives 3.
            if (v.number >= double(kMax)) return kMax;
            return T(v.number);
        case HostValue::Kind::Text: {
            std::string_view s = v.text;
            if (!s.empty() && s[0] == '+') s.remove_prefix(1);
            if (s.empty()) return 0;
            uint64_t n = 0;
            for (char c : s) {
                if (c < '0' || c > '9') return 0;
                n = n * 10 + uint64_t(c - '0');
                // The check after each digit keeps n from overflowing: for a column, "65536"
                // passes 65535 at its last digit and gives 0.
                if (n > kMax) return 0;
            }
            return T(n);
        }
        case HostValue::Kind::Bool:
            return v.boolean ? 1 : 0;
        case HostValue::Kind::List:
        case HostValue::Kind::None:
            return 0;
    }
    return 0;
}

// Appends the text form; false (nothing appended) for None.
bool append_host_text(const HostValue& v, std::string& out) {
    switch (v.kind) {
        case HostValue::Kind::Text:
            out += v.text;
            return true;
        case HostValue::Kind::Integer:
            append_int(v.integer, out);
            return true;
        case HostValue::Kind::Float:
            append_number_text(v.number, out);
            return true;
        case HostValue::Kind::Bool:
            out += v.boolean ? "true" : "false";
            return true;
        case HostValue::Kind::List:
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i > 0) out += ", ";
                // A None item writes nothing, so [1, None, 2] reads "[1, , 2]".
                append_host_text(v.items[i], out);
            }
            out += ']';
            return true;
        case HostValue::Kind::None:
            return false;
    }
    return false;
}

bool fits_integer(double d) noexcept {
    // The range is checked before any cast to int32_t so that the cast is defined; NaN and
    // infinities fail the comparisons and stay Numbers.
    return d >= double(std::numeric_limits<int32_t>::min()) &&
           d <= double(std::numeric_limits<int32_t>::max()) && std::trunc(d) == d;
}

}  // namespace

uint32_t host_row(const HostValue& v) noexcept { return number_from<uint32_t>(v); }
uint16_t host_column(const HostValue& v) noexcept { return number_from<uint16_t>(v); }

std::optional<std::string> host_optional_text(const HostValue& v) {
    std::string out;
    if (!append_host_text(v, out)) return std::nullopt;
    return out;
}

std::string host_text_form(const HostValue& v) {
    std::string out;
    append_host_text(v, out);
    return out;
}

CellValue host_cell_value(const HostValue& value, std::string_view data_type) {
    using K = HostValue::Kind;
    if (value.kind == K::None) return {};
    // With type "s", any non-None value becomes Text: an integer 5 becomes the text "5".
    if (data_type == "s") {
        if (value.kind == K::Text) return CellValue::text(value.text);
        return CellValue::text(host_text_form(value));
    }
    // Numbers and bools skip writing their text form and parsing it back; the results are those
    // the parse would give (an integral float's text has no point, so it reads as an Integer).
    switch (value.kind) {
        case K::Integer:
            if (value.integer >= std::numeric_limits<int32_t>::min() &&
                value.integer <= std::numeric_limits<int32_t>::max())
                return CellValue::integer(int32_t(value.integer));
            // Outside the 32-bit range the integer is kept as a double Number.
            return CellValue::number(double(value.integer));
        case K::Float:
            // An integral float such as 3.0 becomes Integer 3, as the parse of its text "3" would
            // give.
            if (fits_integer(value.number)) return CellValue::integer(int32_t(value.number));
            return CellValue::number(value.number);
        case K::Bool:
            return CellValue::boolean(value.boolean);
        case K::Text:
            return parse_value(value.text);
        default:
            // Lists reach the value parse through their bracketed text form.
            return parse_value(host_text_form(value));
    }
}

std::vector<MergeRange> host_merge_ranges(const HostValue& v) {
    std::vector<MergeRange> ranges;
    if (v.kind != HostValue::Kind::List) return ranges;
    ranges.reserve(v.items.size());
    for (const HostValue& entry : v.items) {
        if (entry.kind != HostValue::Kind::List) {
            // A bare entry such as 4 gives the range (4, 0, 0, 0).
            ranges.push_back({host_row(entry), 0, 0, 0});
            continue;
        }
        uint32_t n[4] = {0, 0, 0, 0};
        // Each item goes through host_row, and the columns are then cut to 16 bits by the cast; an
        // entry with only two items leaves both columns 0.
        for (size_t i = 0; i < 4 && i < entry.items.size(); ++i) n[i] = host_row(entry.items[i]);
        ranges.push_back({n[0], n[1], uint16_t(n[2]), uint16_t(n[3])});
    }
    return ranges;
}

}  // namespace plexa
