#include "xlsx/formats.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

#include "core/coordinate.hpp"

namespace plexa::xlsx {

namespace {

struct Named {
    const char* name;
    uint32_t code;
};

// The color names the Python writers accept, with their RGB values.
constexpr Named kColors[] = {
    {"black", 0x000000}, {"blue", 0x0000FF},  {"brown", 0x800000},   {"cyan", 0x00FFFF},
    {"gray", 0x808080},  {"green", 0x008000}, {"lime", 0x00FF00},    {"magenta", 0xFF00FF},
    {"navy", 0x000080},  {"orange", 0xFF6600}, {"pink", 0xFF00FF},   {"purple", 0x800080},
    {"red", 0xFF0000},   {"silver", 0xC0C0C0}, {"white", 0xFFFFFF},  {"yellow", 0xFFFF00},
};

// The library's alignment codes (format.h: LXW_ALIGN_LEFT = 1 ... LXW_ALIGN_VERTICAL_DISTRIBUTED).
constexpr Named kHorizontal[] = {
    {"left", 1},          {"center", 2},        {"centre", 2},      {"right", 3},
    {"fill", 4},          {"justify", 5},       {"center_across", 6}, {"centre_across", 6},
    {"distributed", 7},
};
constexpr Named kVertical[] = {
    {"top", 8},      {"bottom", 9},      {"vcenter", 10},      {"vcentre", 10},
    {"vjustify", 11}, {"vdistributed", 12},
};

template <size_t N>
std::optional<uint32_t> find(const Named (&table)[N], std::string_view name) {
    for (const Named& n : table)
        if (name == n.name) return n.code;
    return std::nullopt;
}

std::optional<bool> as_flag(const PropertyValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<int64_t>(&v); i && (*i == 0 || *i == 1)) return *i == 1;
    return std::nullopt;
}

std::optional<int64_t> as_int(const PropertyValue& v, int64_t lo, int64_t hi) {
    if (auto* i = std::get_if<int64_t>(&v); i && *i >= lo && *i <= hi) return *i;
    return std::nullopt;
}

std::optional<uint32_t> as_color(const PropertyValue& v) {
    if (auto* i = std::get_if<int64_t>(&v); i && *i >= 0 && *i <= 0xFFFFFF) return uint32_t(*i);
    auto* s = std::get_if<std::string>(&v);
    if (!s) return std::nullopt;
    if (s->size() == 7 && (*s)[0] == '#') {
        uint32_t rgb = 0;
        for (size_t i = 1; i < 7; ++i) {
            char c = (*s)[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return std::nullopt;
            rgb = rgb << 4 | uint32_t(d);
        }
        return rgb;
    }
    return find(kColors, *s);
}

}  // namespace

std::optional<std::string> set_property(FormatSpec& spec, std::string_view name,
                                        const PropertyValue& value) {
    auto flag = [&](std::optional<bool>& field) -> std::optional<std::string> {
        if (auto b = as_flag(value)) {
            field = *b;
            return std::nullopt;
        }
        return "True or False";
    };
    auto color = [&](std::optional<uint32_t>& field) -> std::optional<std::string> {
        if (auto c = as_color(value)) {
            field = *c;
            return std::nullopt;
        }
        return "a color: '#RRGGBB' or a name such as 'red'";
    };
    auto text = [&](std::optional<std::string>& field) -> std::optional<std::string> {
        auto* s = std::get_if<std::string>(&value);
        if (!s || s->empty() || std::memchr(s->data(), 0, s->size()))
            return "a non-empty str";
        field = *s;
        return std::nullopt;
    };
    if (name == "bold") return flag(spec.bold);
    if (name == "italic") return flag(spec.italic);
    if (name == "text_wrap") return flag(spec.text_wrap);
    if (name == "locked") return flag(spec.locked);
    if (name == "hidden") return flag(spec.hidden);
    if (name == "font_color") return color(spec.font_color);
    if (name == "bg_color") return color(spec.bg_color);
    if (name == "border_color") return color(spec.border_color);
    if (name == "font_name") return text(spec.font_name);
    if (name == "underline") {
        // 1 and 2 single and double, 33 and 34 their accounting forms; True is single.
        if (auto* b = std::get_if<bool>(&value)) {
            spec.underline = *b ? 1 : 0;
            return std::nullopt;
        }
        if (auto i = as_int(value, 0, 34); i && (*i <= 2 || *i >= 33)) {
            spec.underline = uint8_t(*i >= 33 ? *i - 30 : *i);
            return std::nullopt;
        }
        return "0, 1, 2, 33 or 34";
    }
    if (name == "font_size") {
        double size = 0;
        if (auto* d = std::get_if<double>(&value)) size = *d;
        if (auto* i = std::get_if<int64_t>(&value)) size = double(*i);
        if (!(size >= 1 && size <= 409)) return "a number from 1 to 409";
        spec.font_size = size;
        return std::nullopt;
    }
    if (name == "num_format") {
        if (std::holds_alternative<int64_t>(value)) {
            if (auto i = as_int(value, 0, 255)) {
                spec.num_format_index = uint8_t(*i);
                spec.num_format.reset();
                return std::nullopt;
            }
        } else if (!text(spec.num_format)) {
            spec.num_format_index.reset();
            return std::nullopt;
        }
        return "a format str such as '0.00', or a built-in format's index 0..255";
    }
    if (name == "align" || name == "valign") {
        auto* s = std::get_if<std::string>(&value);
        std::optional<uint32_t> code;
        if (s) code = find(kVertical, *s);
        if (s && !code && name == "align") code = find(kHorizontal, *s);
        if (!code)
            return name == "align" ? "one of left, center, right, fill, justify, center_across, "
                                     "distributed, top, vcenter, bottom, vjustify, vdistributed"
                                   : "one of top, vcenter, bottom, vjustify, vdistributed";
        (*code >= 8 ? spec.valign : spec.align) = uint8_t(*code);
        return std::nullopt;
    }
    if (name == "border") {
        if (auto i = as_int(value, 0, 13)) {
            spec.border = uint8_t(*i);
            return std::nullopt;
        }
        return "a border style 0..13";
    }
    if (name == "indent") {
        if (auto i = as_int(value, 0, 250)) {
            spec.indent = uint8_t(*i);
            return std::nullopt;
        }
        return "an int from 0 to 250";
    }
    if (name == "rotation") {
        if (auto i = as_int(value, -90, 270); i && (*i <= 90 || *i == 270)) {
            spec.rotation = int16_t(*i);
            return std::nullopt;
        }
        return "an angle from -90 to 90, or 270";
    }
    return std::string();
}

size_t character_count(std::string_view text) noexcept {
    size_t n = 0;
    for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

std::string cell_reference(uint32_t row, uint32_t column) {
    if (row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns)
        return letter_coordinate(row, uint16_t(column));
    return "(row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
}

std::string range_reference(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2) {
    return cell_reference(std::min(row1, row2), std::min(col1, col2)) + ":" +
           cell_reference(std::max(row1, row2), std::max(col1, col2));
}

std::optional<double> date_serial(const DateTime& dt) noexcept {
    using namespace std::chrono;
    if (dt.year < 1900 || dt.year > 9999) return std::nullopt;
    auto day = sys_days(year_month_day(year(dt.year), month(dt.month), std::chrono::day(dt.day)));
    double days = double((day - sys_days(1899y / December / 30)).count());
    if (day < sys_days(1900y / March / 1)) days -= 1;  // the format counts a 29 February 1900
    double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond * 1e-9;
    return days + seconds / 86400.0;
}

}  // namespace plexa::xlsx
