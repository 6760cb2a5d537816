/*
 * Turns named format properties into FormatSpec fields and back, and builds the workbook's styles
 * part from a table of named specs. set_property checks one value against the forms its name
 * accepts, properties_of gives set fields back in those forms, and merged lays one spec over
 * another. StylesPart's constructor merges each style over the default and gives it two cell
 * formats, plain and with a date form for date serials, while Records shares identical font, fill,
 * border and xf texts. add_dxfs looks styles up in what the constructor stored, and write emits
 * all the lists.
 */
#include "xlsx/styles.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "xlsx/dates.hpp"
#include "xlsx/limits.hpp"

namespace plexa::xlsx {

namespace {

// A name and its code for the lookup tables below. Lookups are linear and return the first match.
struct Named {
    const char* name;
    uint32_t code;
};

// The color names the Python writers accept, with their RGB values.
constexpr Named kColors[] = {
    {"black", 0x000000}, {"blue", 0x0000FF},   {"brown", 0x800000}, {"cyan", 0x00FFFF},
    {"gray", 0x808080},  {"green", 0x008000},  {"lime", 0x00FF00},  {"magenta", 0xFF00FF},
    {"navy", 0x000080},  {"orange", 0xFF6600}, {"pink", 0xFF00FF},  {"purple", 0x800080},
    {"red", 0xFF0000},   {"silver", 0xC0C0C0}, {"white", 0xFFFFFF}, {"yellow", 0xFFFF00},
};

// The alignment codes: horizontal 1..7, vertical 8..12 (the first name of a code is its own).
constexpr Named kHorizontal[] = {
    {"left", 1},    {"center", 2},        {"centre", 2},        {"right", 3},       {"fill", 4},
    {"justify", 5}, {"center_across", 6}, {"centre_across", 6}, {"distributed", 7},
};
constexpr Named kVertical[] = {
    {"top", 8},      {"bottom", 9},    {"vcenter", 10},
    {"vcentre", 10}, {"vjustify", 11}, {"vdistributed", 12},
};

// The file's names of the codes, by code.
constexpr const char* kHorizontalNames[] = {"",     "left",    "center",           "right",
                                            "fill", "justify", "centerContinuous", "distributed"};
// Indexed by a vertical code minus 8, so vcenter (10) gives "center".
constexpr const char* kVerticalNames[] = {"top", "bottom", "center", "justify", "distributed"};
constexpr const char* kPatterns[] = {
    "none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
    "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
    "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
    "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};
// Indexed by the stored underline value 0..4. Values 3 and 4 are the accounting forms that
// set_property maps from 33 and 34.
constexpr const char* kUnderlines[] = {"none", "single", "double", "singleAccounting",
                                       "doubleAccounting"};
constexpr const char* kSchemes[] = {"none", "major", "minor"};

template <size_t N>
std::optional<uint32_t> find(const Named (&table)[N], std::string_view name) {
    for (const Named& n : table)
        if (name == n.name) return n.code;
    return std::nullopt;
}

template <size_t N>
std::optional<uint8_t> index_of(const char* const (&names)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return uint8_t(i);
    return std::nullopt;
}

// Accepts only the int64 alternative, within lo..hi. A double or bool of the same value is
// refused.
std::optional<int64_t> as_int(const PropertyValue& v, int64_t lo, int64_t hi) {
    if (auto* i = std::get_if<int64_t>(&v); i && *i >= lo && *i <= hi) return *i;
    return std::nullopt;
}

// Builds rgb nibble by nibble, so "1f4E79" gives 0x1F4E79. as_color passes it only six digits,
// which keeps the result within 24 bits.
bool parse_hex_rgb(std::string_view hex, uint32_t& rgb) {
    rgb = 0;
    for (char c : hex) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        rgb = rgb << 4 | uint32_t(d);
    }
    return true;
}

// A theme colour's text, "theme:N" or "theme:N:tint".
std::optional<Color> parse_theme_color(std::string_view s) {
    if (!s.starts_with("theme:")) return std::nullopt;
    s.remove_prefix(6);
    Color c;
    unsigned index = 0;
    // from_chars needs at least one digit, and an index above 255 is refused, so "theme:300"
    // fails.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), index);
    if (ec != std::errc() || end == s.data() || index > 255) return std::nullopt;
    c.theme = int16_t(index);
    std::string_view rest(end, size_t(s.data() + s.size() - end));
    if (rest.empty()) return c;
    // After the index only the end of the text or ':tint' may follow, so "theme:4x" fails.
    if (rest[0] != ':') return std::nullopt;
    rest.remove_prefix(1);
    auto [tend, tec] = std::from_chars(rest.data(), rest.data() + rest.size(), c.tint);
    // The tint must use the rest of the text and lie in -1..1. A parsed NaN fails too, since both
    // of its comparisons are false.
    if (tec != std::errc() || tend != rest.data() + rest.size() || !(c.tint >= -1 && c.tint <= 1))
        return std::nullopt;
    return c;
}

// An int in 0..0xFFFFFF is taken as RGB. Strings are tried as "#RRGGBB", then as a theme, then
// "auto", then a colour name, so 0xFF0000, "#FF0000" and "red" all give the same colour.
std::optional<Color> as_color(const PropertyValue& v) {
    if (auto* i = std::get_if<int64_t>(&v); i && *i >= 0 && *i <= 0xFFFFFF)
        return Color{uint32_t(*i)};
    auto* s = std::get_if<std::string>(&v);
    if (!s) return std::nullopt;
    uint32_t rgb;
    if (s->size() == 7 && (*s)[0] == '#' && parse_hex_rgb(std::string_view(*s).substr(1), rgb))
        return Color{rgb};
    if (auto theme = parse_theme_color(*s)) return theme;
    if (*s == "auto") return Color{.automatic = true};
    if (auto named = find(kColors, *s)) return Color{*named};
    return std::nullopt;
}

// The first name of an alignment code.
const char* alignment_name(int64_t code) {
    for (const Named& n : kHorizontal)
        if (n.code == code) return n.name;
    for (const Named& n : kVertical)
        if (n.code == code) return n.name;
    return "";
}

template <typename Number>
void append_number(Number value, std::string& out) {
    char buf[32];
    // to_chars without a precision writes the shortest form that reads back the same, so a tint of
    // -0.25 gives "-0.25".
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// Writes "auto", then "theme:N" with ":tint" when the tint is nonzero, and otherwise "#RRGGBB" in
// upper case. A named colour therefore comes back as hex: "red" gives "#FF0000".
std::string color_text(const Color& c) {
    if (c.automatic) return "auto";
    std::string s;
    if (c.theme >= 0) {
        s = "theme:";
        append_number(c.theme, s);
        if (c.tint != 0) {
            s += ':';
            append_number(c.tint, s);
        }
        return s;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    s = "#";
    // Six hex digits, from the top nibble of the 24 bits down.
    for (int shift = 20; shift >= 0; shift -= 4) s += kHex[(c.rgb >> shift) & 15];
    return s;
}

}  // namespace

// On success the field is set and a default outcome is returned. A wrong value gives the text of
// the accepted forms and leaves spec unchanged, and an unknown name gives
// PropertyOutcome::unknown().
PropertyOutcome set_property(FormatSpec& spec, std::string_view name, const PropertyValue& value) {
    auto flag = [&](std::optional<bool>& field) -> PropertyOutcome {
        if (auto* b = std::get_if<bool>(&value)) {
            field = *b;
            return {};
        }
        return "True or False";
    };
    auto color = [&](std::optional<Color>& field) -> PropertyOutcome {
        if (auto c = as_color(value)) {
            field = *c;
            return {};
        }
        return "a color: '#RRGGBB', a name such as 'red', 'theme:N' with an optional ':tint', "
               "or 'auto'";
    };
    auto text = [&](std::optional<std::string>& field) -> PropertyOutcome {
        auto* s = std::get_if<std::string>(&value);
        // Empty strings and strings holding a NUL byte are refused.
        if (!s || s->empty() || std::memchr(s->data(), 0, s->size())) return "a non-empty str";
        field = *s;
        return {};
    };
    auto number = [&](std::optional<uint8_t>& field, int64_t most,
                      const char* takes) -> PropertyOutcome {
        if (auto i = as_int(value, 0, most)) {
            field = uint8_t(*i);
            return {};
        }
        return takes;
    };
    auto border = [&](std::optional<uint8_t>& field) {
        // Border styles 0..13 later index kBorderStyles in append_side.
        return number(field, 13, "a border style 0..13");
    };
// Each macro line tests the name against the field's own spelling, so "bold" sets spec.bold.
#define PLEXA_FLAG(n) \
    if (name == #n) return flag(spec.n);
#define PLEXA_COLOR(n) \
    if (name == #n) return color(spec.n);
#define PLEXA_BORDER(n) \
    if (name == #n) return border(spec.n);
    PLEXA_FLAG(bold)
    PLEXA_FLAG(italic)
    PLEXA_FLAG(text_wrap)
    PLEXA_FLAG(locked)
    PLEXA_FLAG(hidden)
    PLEXA_FLAG(font_strikeout)
    PLEXA_FLAG(font_outline)
    PLEXA_FLAG(font_shadow)
    PLEXA_FLAG(font_condense)
    PLEXA_FLAG(font_extend)
    PLEXA_FLAG(shrink)
    PLEXA_COLOR(font_color)
    PLEXA_COLOR(bg_color)
    PLEXA_COLOR(fg_color)
    PLEXA_COLOR(border_color)
    PLEXA_COLOR(left_color)
    PLEXA_COLOR(right_color)
    PLEXA_COLOR(top_color)
    PLEXA_COLOR(bottom_color)
    PLEXA_COLOR(diag_color)
    PLEXA_BORDER(border)
    PLEXA_BORDER(left)
    PLEXA_BORDER(right)
    PLEXA_BORDER(top)
    PLEXA_BORDER(bottom)
    PLEXA_BORDER(diag_border)
#undef PLEXA_FLAG
#undef PLEXA_COLOR
#undef PLEXA_BORDER
    if (name == "font_name") return text(spec.font_name);
    if (name == "font_script")
        return number(spec.font_script, 2, "0, 1 (superscript) or 2 (subscript)");
    if (name == "font_family") return number(spec.font_family, 255, "an int from 0 to 255");
    if (name == "font_charset") return number(spec.font_charset, 255, "an int from 0 to 255");
    if (name == "pattern") return number(spec.pattern, 18, "a pattern 0..18");
    if (name == "diag_type") return number(spec.diag_type, 3, "0, 1 (up), 2 (down) or 3 (both)");
    if (name == "reading_order") return number(spec.reading_order, 2, "0, 1 or 2");
    if (name == "indent") return number(spec.indent, 250, "an int from 0 to 250");
    if (name == "font_scheme") {
        auto* s = std::get_if<std::string>(&value);
        if (!s || !index_of(kSchemes, *s)) return "one of minor, major, none";
        spec.font_scheme = *s;
        return {};
    }
    if (name == "underline") {
        // 1 and 2 single and double, 33 and 34 their accounting forms; True is single.
        if (auto* b = std::get_if<bool>(&value)) {
            spec.underline = *b ? 1 : 0;
            return {};
        }
        if (auto i = as_int(value, 0, 34); i && (*i <= 2 || *i >= 33)) {
            // 33 and 34 are stored as 3 and 4 so that the value indexes kUnderlines, and
            // properties_of adds 30 back. True stores 1, False 0.
            spec.underline = uint8_t(*i >= 33 ? *i - 30 : *i);
            return {};
        }
        return "0, 1, 2, 33 or 34";
    }
    if (name == "font_size") {
        double size = 0;
        // Ints and doubles are both accepted. Any other type leaves size at 0, which fails the
        // range test.
        if (auto* d = std::get_if<double>(&value)) size = *d;
        if (auto* i = std::get_if<int64_t>(&value)) size = double(*i);
        // The negated test also refuses NaN.
        if (!(size >= 1 && size <= 409)) return "a number from 1 to 409";
        spec.font_size = size;
        return {};
    }
    if (name == "num_format") {
        // An int picks a built-in format and clears any code. A string sets the code and clears
        // the index, so at most one of the two is set. An int outside 0..255 gets the message
        // without being tried as text.
        if (std::holds_alternative<int64_t>(value)) {
            if (auto i = as_int(value, 0, 255)) {
                spec.num_format_index = uint8_t(*i);
                spec.num_format.reset();
                return {};
            }
        } else if (text(spec.num_format).kind == PropertyOutcome::Set) {
            spec.num_format_index.reset();
            return {};
        }
        return "a format str such as '0.00', or a built-in format's index 0..255";
    }
    if (name == "align" || name == "valign") {
        auto* s = std::get_if<std::string>(&value);
        std::optional<uint32_t> code;
        // Vertical names are accepted for both align and valign, horizontal ones only for align.
        // The code picks the field, so align="top" sets valign to 8.
        if (s) code = find(kVertical, *s);
        if (s && !code && name == "align") code = find(kHorizontal, *s);
        if (!code)
            return name == "align" ? "one of left, center, right, fill, justify, center_across, "
                                     "distributed, top, vcenter, bottom, vjustify, vdistributed"
                                   : "one of top, vcenter, bottom, vjustify, vdistributed";
        (*code >= 8 ? spec.valign : spec.align) = uint8_t(*code);
        return {};
    }
    if (name == "rotation") {
        // Angles from -90 to 90 and 270 pass. An angle of 91..269 is refused.
        if (auto i = as_int(value, -90, 270); i && (*i <= 90 || *i == 270)) {
            spec.rotation = int16_t(*i);
            return {};
        }
        return "an angle from -90 to 90, or 270";
    }
    return PropertyOutcome::unknown();
}

// Lists each set field of s, in PLEXA_FORMAT_PROPERTIES order, as a name and value in the forms
// set_property accepts.
StyleProperties properties_of(const FormatSpec& s) {
    StyleProperties out;
    auto put = [&](const char* name, StyleValue v) { out.emplace_back(name, std::move(v)); };
    // Colours become text, and bools, strings and doubles stay as they are. Every other field, the
    // small integer codes, becomes int64.
    auto value_of = [](const auto& v) -> StyleValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Color>)
            return color_text(v);
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                           std::is_same_v<T, double>)
            return v;
        else
            return int64_t(v);
    };
#define PLEXA_PUT(type, name) \
    if (s.name) put(#name, value_of(*s.name));
    PLEXA_FORMAT_PROPERTIES(PLEXA_PUT)
#undef PLEXA_PUT
    // The codes that the Python writers give other names or forms.
    for (auto& [name, v] : out) {
        if (name == "num_format_index") name = "num_format";
        // Stored underline values 3 and 4 become 33 and 34 again.
        if (name == "underline" && std::get<int64_t>(v) >= 3) v = std::get<int64_t>(v) + 30;
        // Alignment codes become their first names, so 10 gives "vcenter".
        if (name == "align" || name == "valign")
            v = std::string(alignment_name(std::get<int64_t>(v)));
    }
    return out;
}

// Each field set in over replaces base's, and fields over leaves unset keep base's values.
FormatSpec merged(FormatSpec base, const FormatSpec& over) {
    // A font name without its own scheme drops base's scheme, so the named font is not left paired
    // with the default's "minor".
    if (over.font_name && !over.font_scheme) base.font_scheme.reset();
    // A format code and an index replace each other. A code over a base that has an index keeps
    // only the code.
    if (over.num_format || over.num_format_index) {
        base.num_format.reset();
        base.num_format_index.reset();
    }
#define PLEXA_MERGE(type, name) \
    if (over.name) base.name = over.name;
    PLEXA_FORMAT_PROPERTIES(PLEXA_MERGE)
#undef PLEXA_MERGE
    return base;
}

// ---- the styles part ----

namespace {

// The default format when the table has none of its own (the id ""), as the Python writers
// write it.
FormatSpec builtin_default() {
    FormatSpec s;
    s.font_name = "Calibri";
    s.font_size = 11;
    s.font_color = Color{0, 1};
    s.font_family = 2;
    s.font_scheme = "minor";
    return s;
}

// How a date serial shows in a style without a number format of its own.
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";
// The first id a file may give a number format code of its own; below are the built-in ones.
constexpr uint32_t kFirstCustomFormat = 164;
constexpr size_t kMaxFormatCode = 255, kMaxFontName = 31;  // characters

// Appends `text` as an XML attribute value.
void append_escaped(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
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

// <element val="..."/>, the form of a font's properties.
template <typename Value>
void append_val(std::string& out, const char* element, const Value& value) {
    out += '<';
    out += element;
    if constexpr (std::is_arithmetic_v<Value>)
        append_number_attribute(out, "val", value);
    else
        append_attribute(out, "val", value);
    out += "/>";
}

void append_color(std::string& out, const char* element, const Color& c) {
    out += '<';
    out += element;
    if (c.automatic) {
        out += " auto=\"1\"";
    } else if (c.theme >= 0) {
        append_number_attribute(out, "theme", c.theme);
        if (c.tint != 0) append_number_attribute(out, "tint", c.tint);
    } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += " rgb=\"FF";
        // An RGB colour is written as opaque ARGB, so 0x1F4E79 gives rgb="FF1F4E79".
        for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(c.rgb >> shift) & 15];
        out += '"';
    }
    out += "/>";
}

// Every font record names a size and a face, 11 and Calibri when unset. A spec that leaves them
// unset therefore gives the same text as one that sets those values, and both share one font
// index.
std::string font_xml(const FormatSpec& s) {
    std::string x = "<font>";
    if (s.bold.value_or(false)) x += "<b/>";
    if (s.italic.value_or(false)) x += "<i/>";
    if (s.font_strikeout.value_or(false)) x += "<strike/>";
    if (s.font_condense.value_or(false)) x += "<condense/>";
    if (s.font_extend.value_or(false)) x += "<extend/>";
    if (s.font_outline.value_or(false)) x += "<outline/>";
    if (s.font_shadow.value_or(false)) x += "<shadow/>";
    if (s.underline.value_or(0)) {
        x += "<u";
        // Single underline is the element's own default, so val is written only for double and the
        // accounting forms.
        if (*s.underline != 1) append_attribute(x, "val", kUnderlines[*s.underline]);
        x += "/>";
    }
    // Script 1 is written as superscript and 2 as subscript.
    if (s.font_script.value_or(0))
        append_val(x, "vertAlign", *s.font_script == 1 ? "superscript" : "subscript");
    append_val(x, "sz", s.font_size.value_or(11));
    if (s.font_color) append_color(x, "color", *s.font_color);
    append_val(x, "name", s.font_name ? std::string_view(*s.font_name) : "Calibri");
    // A family of 0 is omitted, but a charset is written whenever it is set, 0 included.
    if (s.font_family.value_or(0)) append_val(x, "family", unsigned(*s.font_family));
    if (s.font_charset) append_val(x, "charset", unsigned(*s.font_charset));
    if (s.font_scheme) append_val(x, "scheme", *s.font_scheme);
    x += "</font>";
    return x;
}

std::string fill_xml(const FormatSpec& s) {
    uint8_t pattern = s.pattern.value_or(0);
    std::optional<Color> fg = s.fg_color, bg = s.bg_color;
    // A solid fill shows its foreground colour, which the Python writers call the background:
    // a colour without a pattern asks for a solid fill of it.
    if (pattern <= 1 && (fg || bg)) {
        // With no pattern or a solid one, any colour makes the fill solid, and a set bg is swapped
        // into fg. bg_color red alone gives fgColor red; with both set, the two trade places.
        if (bg) std::swap(fg, bg);
        pattern = 1;
    }
    std::string x = "<fill><patternFill";
    append_attribute(x, "patternType", kPatterns[pattern]);
    // With no colours only the pattern is written, such as patternType="none" for a plain cell.
    if (!fg && !bg) return x + "/></fill>";
    x += '>';
    if (fg) append_color(x, "fgColor", *fg);
    // A solid fill without a second colour gets bgColor indexed="64".
    if (bg)
        append_color(x, "bgColor", *bg);
    else if (pattern == 1)
        x += "<bgColor indexed=\"64\"/>";
    x += "</patternFill></fill>";
    return x;
}

// A style of 0, or none, gives an empty side element. A colour is written only along with a style.
void append_side(std::string& x, const char* side, std::optional<uint8_t> style,
                 const std::optional<Color>& color) {
    x += '<';
    x += side;
    if (!style.value_or(0)) {
        x += "/>";
        return;
    }
    append_attribute(x, "style", kBorderStyles[*style]);
    if (!color) {
        x += "/>";
        return;
    }
    x += '>';
    append_color(x, "color", *color);
    x += "</";
    x += side;
    x += '>';
}

// Each side's style and colour fall back to border and border_color, while the diagonal takes only
// its own. border=1 with left=2 gives a left style of 2 and style 1 elsewhere.
std::string border_xml(const FormatSpec& s) {
    std::string x = "<border";
    uint8_t diagonal = s.diag_type.value_or(0);
    // diag_type is a bit set: 1 is up, 2 is down, and 3 gives both attributes.
    if (diagonal & 1) x += " diagonalUp=\"1\"";
    if (diagonal & 2) x += " diagonalDown=\"1\"";
    x += '>';
    const auto& all = s.border_color;
    append_side(x, "left", s.left ? s.left : s.border, s.left_color ? s.left_color : all);
    append_side(x, "right", s.right ? s.right : s.border, s.right_color ? s.right_color : all);
    append_side(x, "top", s.top ? s.top : s.border, s.top_color ? s.top_color : all);
    append_side(x, "bottom", s.bottom ? s.bottom : s.border, s.bottom_color ? s.bottom_color : all);
    append_side(x, "diagonal", s.diag_border, s.diag_color);
    x += "</border>";
    return x;
}

// The file's rotation: counter-clockwise 0..90, clockwise 91..180, and 255 for stacked text.
uint32_t text_rotation(int16_t degrees) noexcept {
    if (degrees == 270) return 255;
    // A negative angle counts clockwise from 90, so -45 becomes 135, while 45 stays 45.
    return degrees < 0 ? uint32_t(90 - degrees) : uint32_t(degrees);
}

// Only set, non-default parts become attributes. With none, no alignment element is written and
// the xf does not apply alignment.
std::string alignment_xml(const FormatSpec& s) {
    std::string x;
    if (s.align) append_attribute(x, "horizontal", kHorizontalNames[*s.align]);
    // valign holds codes 8..12, which index kVerticalNames from 0.
    if (s.valign) append_attribute(x, "vertical", kVerticalNames[*s.valign - 8]);
    if (s.indent.value_or(0)) append_number_attribute(x, "indent", unsigned(*s.indent));
    if (s.rotation.value_or(0))
        append_number_attribute(x, "textRotation", text_rotation(*s.rotation));
    if (s.text_wrap.value_or(false)) x += " wrapText=\"1\"";
    if (s.shrink.value_or(false)) x += " shrinkToFit=\"1\"";
    if (s.reading_order.value_or(0))
        append_number_attribute(x, "readingOrder", unsigned(*s.reading_order));
    return x.empty() ? x : "<alignment" + x + "/>";
}

std::string protection_xml(const FormatSpec& s) {
    std::string x;
    // Cells are locked unless told otherwise, so only an explicit false is written.
    if (s.locked && !*s.locked) x += " locked=\"0\"";
    if (s.hidden.value_or(false)) x += " hidden=\"1\"";
    return x.empty() ? x : "<protection" + x + "/>";
}

[[noreturn]] void refuse(const std::string& id, const char* property, const std::string& why) {
    throw LimitError("style '" + id + "', property '" + property + "': " + why);
}

// Throws LimitError through refuse for a format code over 255 characters or a font name over 31,
// as counted by character_count. The message names the style and the length.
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
    // A style with its own format keeps it even for date serials, so its date xf matches its plain
    // one.
    if (!s.num_format && !s.num_format_index) s.num_format = kDateTimeFormat;
    return s;
}

// Tests the format that applies, the code or else the built-in index, for an elapsed-time date
// kind.
bool shows_elapsed(const FormatSpec& s) noexcept {
    if (s.num_format) return date_kind(*s.num_format) == DateKind::Elapsed;
    return s.num_format_index && builtin_date_kind(*s.num_format_index) == DateKind::Elapsed;
}

}  // namespace

// Shares records by their exact text. The first add of a text appends it and returns its new
// index, and a repeat returns that first index, so identical fonts get one id.
uint32_t StylesPart::Records::add(std::string record) {
    // The index stored is xml.size() before the push, which is the record's position once pushed.
    auto [it, fresh] = index.try_emplace(record, uint32_t(xml.size()));
    if (fresh) xml.push_back(std::move(record));
    return it->second;
}

// The index wins over a code, and no code or "General" is built-in 0. New codes are numbered from
// 164 in first-seen order, so two new codes get 164 and 165, and a repeated code reuses its id.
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
    // Every xf points at the single cellStyleXfs entry that write emits.
    x += " xfId=\"0\"";
    if (num_fmt) x += " applyNumberFormat=\"1\"";
    // Index 0 of each list is the default's record, so a nonzero index means the cell differs from
    // it and the apply flag is set.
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
    // The table's default format (the id "") replaces the built-in one whole.
    FormatSpec base = builtin_default();
    // An entry with the empty id replaces the built-in default as the base.
    for (const auto& [id, spec] : styles)
        if (id.empty()) base = spec;
    // Every spec is checked before any record is made, so a bad style throws before the part holds
    // anything.
    for (const auto& [id, spec] : styles) check_spec(id, spec);
    // Index 0 of each list is the default's; fill 1 is the gray pattern the format reserves.
    add_xf(base);
    // The default's xf is added first, so its font, fill, border and xf all take index 0. The fill
    // list then holds one record, and gray125 takes index 1 before any style's fill.
    if (fills_.xml.size() == 1) fills_.add("<fill><patternFill patternType=\"gray125\"/></fill>");
    // The date xf for cells with no style, or a style id the table lacks.
    default_.date = add_xf(date_form(base));
    default_.elapsed = shows_elapsed(base);
    for (const auto& [id, spec] : styles) {
        // Each style is merged over the base, so a style setting only bold keeps the default's
        // Calibri 11. specs_ keeps the spec unmerged, and dxfs are built from it.
        FormatSpec full = merged(base, spec);
        // Styles whose merged specs match share their xfs through the records' sharing.
        ids_.insert_or_assign(id, Xfs{add_xf(full), add_xf(date_form(full)), shows_elapsed(full)});
        specs_.insert_or_assign(id, spec);
    }
}

namespace {

// A conditional format's look: the font's colour, bold and italic, the fill and the borders the
// style sets, and nothing it leaves out (the cell keeps its own there).
std::string dxf_xml(const FormatSpec& s) {
    std::string x = "<dxf>";
    if (s.bold || s.italic || s.font_color) {
        x += "<font>";
        // An explicit false is written as val="0", so a rule can turn bold or italic off.
        if (s.bold) x += *s.bold ? "<b/>" : "<b val=\"0\"/>";
        if (s.italic) x += *s.italic ? "<i/>" : "<i val=\"0\"/>";
        if (s.font_color) append_color(x, "color", *s.font_color);
        x += "</font>";
    }
    // A differential fill shows its background colour where a cell's solid fill shows the
    // foreground: the colour the Python writers call the background goes there.
    if (s.bg_color || s.fg_color) {
        x += "<fill><patternFill>";
        // With both colours set, fg goes to fgColor and bg to bgColor. With only one set, that
        // colour goes to bgColor.
        if (s.bg_color && s.fg_color) append_color(x, "fgColor", *s.fg_color);
        append_color(x, "bgColor", s.bg_color ? *s.bg_color : *s.fg_color);
        x += "</patternFill></fill>";
    }
    // Borders are written only when a style is set, so border colours alone bring no border
    // element.
    if (s.border || s.left || s.right || s.top || s.bottom) x += border_xml(s);
    x += "</dxf>";
    return x;
}

}  // namespace

// Must run after construction, since it finds styles in specs_. A rule without a style, with a
// name specs_ lacks, or with one already given an id is skipped, so each style name gets one dxf,
// numbered in first use across the sheets.
void StylesPart::add_dxfs(const std::vector<const SheetData*>& sheets) {
    for (const SheetData* sheet : sheets)
        for (const ConditionalFormat& f : sheet->rules.formats) {
            if (!f.has_style || dxf_ids_.contains(std::string_view(f.style))) continue;
            auto spec = specs_.find(std::string_view(f.style));
            if (spec == specs_.end()) continue;
            dxf_ids_.emplace(f.style, dxfs_.add(dxf_xml(spec->second)));
        }
}

// Returns nullopt for a name that add_dxfs did not register.
std::optional<uint32_t> StylesPart::dxf(const std::string& id) const noexcept {
    auto it = dxf_ids_.find(std::string_view(id));
    if (it == dxf_ids_.end()) return std::nullopt;
    return it->second;
}

// A null id, or one the table lacks, falls back to the default's xfs.
const StylesPart::Xfs& StylesPart::xfs_of(const std::string* id) const noexcept {
    if (id) {
        auto it = ids_.find(std::string_view(*id));
        if (it != ids_.end()) return it->second;
    }
    return default_;
}

// Picks the date xf for a date serial and the plain one otherwise.
uint32_t StylesPart::xf(const std::string* id, bool date_serial) const noexcept {
    const Xfs& x = xfs_of(id);
    return date_serial ? x.date : x.plain;
}

bool StylesPart::elapsed(const std::string* id) const noexcept { return xfs_of(id).elapsed; }

namespace {

// Writes the list's element with a count attribute and then the records, in index order.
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

// The element order is numFmts, fonts, fills, borders, cellStyleXfs, cellXfs, cellStyles, dxfs,
// tableStyles. numFmts appears only when a custom code exists, while dxfs is always written, even
// with a count of 0.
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
        "</cellStyles>";
    append_list(out, "dxfs", dxfs_.xml);
    out +=
        "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
        "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
}

}  // namespace plexa::xlsx
