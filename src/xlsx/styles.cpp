#include "xlsx/styles.hpp"

#include <charconv>
#include <cstring>

#include "xlsx/formats.hpp"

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

// ---- the styles part ----

namespace {

// The default format's font, as the Python writers write it.
constexpr double kDefaultFontSize = 11;
constexpr const char* kDefaultFontName = "Calibri";
// How a date serial shows in a style without a number format of its own.
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";
// The first id a file may give a number format code of its own; below are the built-in ones.
constexpr uint32_t kFirstCustomFormat = 164;
constexpr size_t kMaxFormatCode = 255, kMaxFontName = 31;  // characters

constexpr const char* kHorizontalNames[] = {"",        "left",           "center",     "right",
                                            "fill",    "justify",        "centerContinuous",
                                            "distributed"};
constexpr const char* kVerticalNames[] = {"top", "bottom", "center", "justify", "distributed"};
constexpr const char* kBorderStyles[] = {
    "none",         "thin",          "medium",           "dashed",       "dotted",
    "thick",        "double",        "hair",             "mediumDashed", "dashDot",
    "mediumDashDot", "dashDotDot",   "mediumDashDotDot", "slantDashDot"};
constexpr const char* kUnderlines[] = {"none", "single", "double", "singleAccounting",
                                       "doubleAccounting"};

// Appends `text` as an XML attribute value.
void append_escaped(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

template <typename Number>
void append_number(Number value, std::string& out) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void append_attribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(value, out);
    out += '"';
}

template <typename Number>
void append_number_attribute(std::string& out, const char* name, Number value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_number(value, out);
    out += '"';
}

void append_rgb(std::string& out, const char* element, uint32_t rgb) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '<';
    out += element;
    out += " rgb=\"FF";
    for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 15];
    out += "\"/>";
}

std::string font_xml(const FormatSpec& s) {
    std::string x = "<font>";
    if (s.bold.value_or(false)) x += "<b/>";
    if (s.italic.value_or(false)) x += "<i/>";
    if (s.underline.value_or(0)) {
        x += "<u";
        if (*s.underline != 1) append_attribute(x, "val", kUnderlines[*s.underline]);
        x += "/>";
    }
    x += "<sz";
    append_number_attribute(x, "val", s.font_size.value_or(kDefaultFontSize));
    x += "/>";
    if (s.font_color)
        append_rgb(x, "color", *s.font_color);
    else
        x += "<color theme=\"1\"/>";
    x += "<name";
    append_attribute(x, "val", s.font_name ? *s.font_name : kDefaultFontName);
    x += "/><family val=\"2\"/>";
    if (!s.font_name || *s.font_name == kDefaultFontName) x += "<scheme val=\"minor\"/>";
    x += "</font>";
    return x;
}

std::string fill_xml(const FormatSpec& s) {
    if (!s.bg_color) return "<fill><patternFill patternType=\"none\"/></fill>";
    // A solid fill shows its foreground colour: the colour the writers call the background.
    std::string x = "<fill><patternFill patternType=\"solid\">";
    append_rgb(x, "fgColor", *s.bg_color);
    x += "<bgColor indexed=\"64\"/></patternFill></fill>";
    return x;
}

std::string border_xml(const FormatSpec& s) {
    std::string x = "<border>";
    for (const char* side : {"left", "right", "top", "bottom"}) {
        x += '<';
        x += side;
        if (s.border.value_or(0) == 0) {
            x += "/>";
            continue;
        }
        append_attribute(x, "style", kBorderStyles[*s.border]);
        x += '>';
        if (s.border_color)
            append_rgb(x, "color", *s.border_color);
        else
            x += "<color auto=\"1\"/>";
        x += "</";
        x += side;
        x += '>';
    }
    x += "<diagonal/></border>";
    return x;
}

// The file's rotation: counter-clockwise 0..90, clockwise 91..180, and 255 for stacked text.
uint32_t text_rotation(int16_t degrees) noexcept {
    if (degrees == 270) return 255;
    return degrees < 0 ? uint32_t(90 - degrees) : uint32_t(degrees);
}

std::string alignment_xml(const FormatSpec& s) {
    std::string x;
    if (s.align) append_attribute(x, "horizontal", kHorizontalNames[*s.align]);
    if (s.valign && *s.valign != 9) append_attribute(x, "vertical", kVerticalNames[*s.valign - 8]);
    if (s.indent.value_or(0)) append_number_attribute(x, "indent", *s.indent);
    if (s.rotation.value_or(0)) append_number_attribute(x, "textRotation", text_rotation(*s.rotation));
    if (s.text_wrap.value_or(false)) x += " wrapText=\"1\"";
    return x.empty() ? x : "<alignment" + x + "/>";
}

std::string protection_xml(const FormatSpec& s) {
    std::string x;
    if (s.locked && !*s.locked) x += " locked=\"0\"";
    if (s.hidden.value_or(false)) x += " hidden=\"1\"";
    return x.empty() ? x : "<protection" + x + "/>";
}

[[noreturn]] void refuse(const std::string& id, const char* property, const std::string& why) {
    throw LimitError("style '" + id + "', property '" + property + "': " + why);
}

void check_spec(const std::string& id, const FormatSpec& s) {
    if (s.num_format && character_count(*s.num_format) > kMaxFormatCode)
        refuse(id, "num_format",
               "a format code of " + std::to_string(character_count(*s.num_format)) +
                   " characters is longer than 255, the most an .xlsx file holds");
    if (s.font_name && character_count(*s.font_name) > kMaxFontName)
        refuse(id, "font_name",
               "a font name of " + std::to_string(character_count(*s.font_name)) +
                   " characters is longer than 31, the most an .xlsx file holds");
}

// A style without a number format shows a date serial as a date-time.
FormatSpec date_form(FormatSpec s) {
    if (!s.num_format && !s.num_format_index) s.num_format = kDateTimeFormat;
    return s;
}

}  // namespace

uint32_t StylesPart::Records::add(std::string record) {
    auto [it, fresh] = index.try_emplace(record, uint32_t(xml.size()));
    if (fresh) xml.push_back(std::move(record));
    return it->second;
}

uint32_t StylesPart::number_format(const FormatSpec& s) {
    if (s.num_format_index) return *s.num_format_index;
    if (!s.num_format || *s.num_format == "General") return 0;
    for (const auto& [id, code] : number_formats_)
        if (code == *s.num_format) return id;
    uint32_t id = kFirstCustomFormat + uint32_t(number_formats_.size());
    number_formats_.emplace_back(id, *s.num_format);
    return id;
}

uint32_t StylesPart::add_xf(const FormatSpec& s) {
    uint32_t num_fmt = number_format(s);
    uint32_t font = fonts_.add(font_xml(s));
    uint32_t fill = fills_.add(fill_xml(s));
    uint32_t border = borders_.add(border_xml(s));
    std::string alignment = alignment_xml(s), protection = protection_xml(s);
    std::string x = "<xf";
    append_number_attribute(x, "numFmtId", num_fmt);
    append_number_attribute(x, "fontId", font);
    append_number_attribute(x, "fillId", fill);
    append_number_attribute(x, "borderId", border);
    x += " xfId=\"0\"";
    if (num_fmt) x += " applyNumberFormat=\"1\"";
    if (font) x += " applyFont=\"1\"";
    if (fill) x += " applyFill=\"1\"";
    if (border) x += " applyBorder=\"1\"";
    if (!alignment.empty()) x += " applyAlignment=\"1\"";
    if (!protection.empty()) x += " applyProtection=\"1\"";
    if (alignment.empty() && protection.empty()) {
        x += "/>";
    } else {
        x += '>';
        x += alignment;
        x += protection;
        x += "</xf>";
    }
    return xfs_.add(std::move(x));
}

StylesPart::StylesPart(const StyleTable& styles) {
    // Index 0 of each list is the default; fill 1 is the gray pattern the format reserves.
    add_xf(FormatSpec{});
    fills_.add("<fill><patternFill patternType=\"gray125\"/></fill>");
    default_.date = add_xf(date_form(FormatSpec{}));
    for (const auto& [id, spec] : styles) {
        check_spec(id, spec);
        Xfs x{add_xf(spec), add_xf(date_form(spec))};
        ids_.insert_or_assign(id, x);
    }
}

uint32_t StylesPart::xf(const std::string* id, bool date_serial) const noexcept {
    const Xfs* x = &default_;
    if (id) {
        auto it = ids_.find(std::string_view(*id));
        if (it != ids_.end()) x = &it->second;
    }
    return date_serial ? x->date : x->plain;
}

namespace {

void append_list(std::string& out, const char* name, const std::vector<std::string>& records) {
    out += '<';
    out += name;
    append_number_attribute(out, "count", records.size());
    out += '>';
    for (const std::string& r : records) out += r;
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

void StylesPart::write(std::string& out) const {
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    if (!number_formats_.empty()) {
        out += "<numFmts";
        append_number_attribute(out, "count", number_formats_.size());
        out += '>';
        for (const auto& [id, code] : number_formats_) {
            out += "<numFmt";
            append_number_attribute(out, "numFmtId", id);
            append_attribute(out, "formatCode", code);
            out += "/>";
        }
        out += "</numFmts>";
    }
    append_list(out, "fonts", fonts_.xml);
    append_list(out, "fills", fills_.xml);
    append_list(out, "borders", borders_.xml);
    out +=
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>";
    append_list(out, "cellXfs", xfs_.xml);
    out +=
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
        "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
        "defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
        "</styleSheet>";
}

}  // namespace plexa::xlsx
