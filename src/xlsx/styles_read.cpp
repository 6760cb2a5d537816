// The cell formats of a read file's styles part, as format properties.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "xlsx/read_parts.hpp"
#include "xlsx/styles.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

namespace {

// The colours of the indexed palette, where the file has none of its own.
constexpr uint32_t kPalette[64] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// Parses the whole of `s` as a number of type T with std::from_chars, so it takes no sign for
// unsigned types, no leading spaces and no trailing text. "12" gives true; "", " 12" and "12a"
// give false.
template <typename T>
bool parse_number(std::string_view s, T& out) {
    // On a partial parse such as "12a", from_chars has already stored 12 in `out` even though
    // false is returned, so callers that ignore the result see that leading number.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Reads a boolean attribute. A missing attribute gives `absent`; a present one is true only for
// "1" or "true", so "0", "false", "yes" and "" are all false.
bool truth(pugi::xml_attribute a, bool absent) {
    if (!a) return absent;
    std::string_view v = a.value();
    return v == "1" || v == "true";
}

// <b/>, <b val="1"/>: true; <b val="0"/> and no element: false.
bool font_flag(pugi::xml_node font, std::string_view name) {
    pugi::xml_node n = child(font, name);
    return n && truth(attribute(n, "val"), true);
}

// Takes the last six hex digits of an ARGB string, which drops the alpha byte, and counts any
// non-hex character as 0. "FF1F497D" becomes 0x1F497D, and a short "F00" becomes 0xF00.
uint32_t rgb_of(std::string_view argb) {
    uint32_t v = 0;
    if (argb.size() > 6) argb.remove_prefix(argb.size() - 6);
    for (char c : argb) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 0;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

// Holds the state shared by colour and format reading: the indexed palette and the custom number
// format codes, both taken once from the styleSheet root when the Reader is built.
struct Reader {
    // Starts as a copy of kPalette. The file's indexedColors entries then overwrite it in order.
    uint32_t palette[64];
    std::unordered_map<uint32_t, std::string> codes;  // the file's number format codes

    explicit Reader(pugi::xml_node root) {
        // The palette is copied first so that entries the file leaves out keep their defaults.
        // With ten rgbColor entries, indexes 0 to 9 come from the file and 10 to 63 from kPalette;
        // entries past 64 are ignored.
        std::memcpy(palette, kPalette, sizeof palette);
        size_t i = 0;
        for (pugi::xml_node c : child(child(root, "colors"), "indexedColors").children())
            if (local_name(c.name()) == "rgbColor" && i < 64)
                palette[i++] = rgb_of(attribute(c, "rgb").value());
        // A numFmt whose id does not parse is skipped. When an id appears twice, the later code
        // wins.
        for (pugi::xml_node f : child(root, "numFmts").children()) {
            uint32_t id;
            if (local_name(f.name()) == "numFmt" &&
                parse_number(std::string_view(attribute(f, "numFmtId").value()), id))
                codes[id] = attribute(f, "formatCode").value();
        }
    }

    // A colour element: RGB (its alpha left out), a theme colour with its tint, or a palette
    // entry; the system's and the automatic colours are none.
    std::optional<Color> color(pugi::xml_node n) const {
        // The attributes are tried in this order: theme, rgb, auto, indexed. An element with both
        // theme and rgb therefore reads as the theme colour, and an unparseable or out-of-range
        // theme gives nullopt rather than falling back to rgb.
        if (!n) return std::nullopt;
        if (pugi::xml_attribute theme = attribute(n, "theme")) {
            Color c;
            unsigned index = 0;
            // A theme index above 255 is rejected, so it always fits the int16_t field.
            if (!parse_number(std::string_view(theme.value()), index) || index > 255)
                return std::nullopt;
            c.theme = int16_t(index);
            double tint = 0;
            // A tint is kept only when it parses and lies within -1..1. Otherwise the theme colour
            // has no tint.
            if (parse_number(std::string_view(attribute(n, "tint").value()), tint) && tint >= -1 &&
                tint <= 1)
                c.tint = tint;
            return c;
        }
        if (pugi::xml_attribute rgb = attribute(n, "rgb")) return Color{rgb_of(rgb.value())};
        if (truth(attribute(n, "auto"), false)) return Color{.automatic = true};
        unsigned index = 0;
        // Only the palette's 64 slots resolve. indexed="64" and above give nullopt.
        if (parse_number(std::string_view(attribute(n, "indexed").value()), index) && index < 64)
            return Color{palette[index]};
        return std::nullopt;
    }

    // Copies one font element's properties into `s`; a null font leaves `s` untouched.
    // Out-of-range or unknown values leave a property unset rather than giving an error.
    void font(pugi::xml_node f, FormatSpec& s) const {
        if (!f) return;
        if (pugi::xml_node n = child(f, "name")) s.font_name = attribute(n, "val").value();
        // An empty name attribute counts as no name.
        if (s.font_name && s.font_name->empty()) s.font_name.reset();
        double size = 0;
        // Sizes outside 1..409 points, or sizes that do not parse, leave font_size unset.
        if (parse_number(std::string_view(attribute(child(f, "sz"), "val").value()), size) &&
            size >= 1 && size <= 409)
            s.font_size = size;
        // Always assigned, so a font without a colour element clears any earlier font_color.
        s.font_color = color(child(f, "color"));
        // Only ever sets true. An absent flag or val="0" leaves the field unset instead of false,
        // so difference() sees the property as unset.
        auto set = [](std::optional<bool>& field, bool on) {
            if (on) field = true;
        };
        set(s.bold, font_flag(f, "b"));
        set(s.italic, font_flag(f, "i"));
        set(s.font_strikeout, font_flag(f, "strike"));
        set(s.font_outline, font_flag(f, "outline"));
        set(s.font_shadow, font_flag(f, "shadow"));
        set(s.font_condense, font_flag(f, "condense"));
        set(s.font_extend, font_flag(f, "extend"));
        if (pugi::xml_node u = child(f, "u")) {
            std::string_view v = attribute(u, "val").value();
            // A missing val or "single" gives 1, then double 2, singleAccounting 3 and
            // doubleAccounting 4. Any other value maps to 0, which leaves underline unset.
            uint8_t code = v.empty() || v == "single" ? 1
                           : v == "double"            ? 2
                           : v == "singleAccounting"  ? 3
                           : v == "doubleAccounting"  ? 4
                                                      : 0;
            if (code) s.underline = code;
        }
        std::string_view script = attribute(child(f, "vertAlign"), "val").value();
        // "baseline" and any other value leave font_script unset.
        if (script == "superscript") s.font_script = 1;
        if (script == "subscript") s.font_script = 2;
        // The same `n` is reused for family and then charset. Each value must fit a byte to be
        // kept.
        unsigned n = 0;
        if (parse_number(std::string_view(attribute(child(f, "family"), "val").value()), n) &&
            n <= 255)
            s.font_family = uint8_t(n);
        if (parse_number(std::string_view(attribute(child(f, "charset"), "val").value()), n) &&
            n <= 255)
            s.font_charset = uint8_t(n);
        std::string_view scheme = attribute(child(f, "scheme"), "val").value();
        // Only the three known scheme values are kept; anything else leaves font_scheme unset.
        if (scheme == "minor" || scheme == "major" || scheme == "none")
            s.font_scheme = std::string(scheme);
    }

    // Reads pattern fills only. A fill element without a patternFill child sets nothing.
    void fill(pugi::xml_node f, FormatSpec& s) const {
        pugi::xml_node p = child(f, "patternFill");
        if (!p) return;
        // A pattern's code is its position in this list, with 0 for none and 1 for solid. The loop
        // below relies on the list having 19 entries.
        static constexpr const char* kPatterns[] = {
            "none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
            "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
            "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
            "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};
        std::string_view type = attribute(p, "patternType").value();
        uint8_t pattern = 0;
        // An unknown patternType leaves the pattern at 0 (none), which returns below unless the
        // fgColor rule applies.
        for (uint8_t i = 0; i < 19; ++i)
            if (type == kPatterns[i]) pattern = i;
        if (type.empty() && child(p, "fgColor")) pattern = 1;  // the format's default is solid
        // With no pattern, the colours are not read at all, so a "none" fill adds no properties.
        if (pattern == 0) return;
        std::optional<Color> fg = color(child(p, "fgColor")), bg = color(child(p, "bgColor"));
        s.pattern = pattern;
        // A solid fill's foreground is the colour the Python writers call the background.
        if (pattern == 1) std::swap(fg, bg);
        s.fg_color = fg;
        s.bg_color = bg;
    }

    // Reads the five border sides plus the diagonal directions. A null border leaves `s`
    // untouched.
    void border(pugi::xml_node b, FormatSpec& s) const {
        if (!b) return;
        // The loop starts at 1, so a style only matches codes 1..13 of kBorderStyles. A side's
        // colour is read only once it has a matched style, so a coloured side without a style adds
        // nothing.
        auto side = [&](const char* name, std::optional<uint8_t>& style,
                        std::optional<Color>& colour) {
            pugi::xml_node n = child(b, name);
            std::string_view v = attribute(n, "style").value();
            for (uint8_t i = 1; i < 14; ++i)
                if (v == kBorderStyles[i]) style = i;
            if (style) colour = color(child(n, "color"));
        };
        side("left", s.left, s.left_color);
        side("right", s.right, s.right_color);
        side("top", s.top, s.top_color);
        side("bottom", s.bottom, s.bottom_color);
        side("diagonal", s.diag_border, s.diag_color);
        // diagonalUp gives bit 1 and diagonalDown gives bit 2, so both together give 3. The type
        // is kept only when the diagonal side has a style.
        uint8_t diagonal = uint8_t(truth(attribute(b, "diagonalUp"), false) |
                                   truth(attribute(b, "diagonalDown"), false) << 1);
        if (diagonal && s.diag_border) s.diag_type = diagonal;
    }

    // Maps alignment attributes to numeric codes. A null element leaves `s` untouched.
    void alignment(pugi::xml_node a, FormatSpec& s) const {
        if (!a) return;
        static constexpr const char* kHorizontal[] = {
            "general", "left",    "center",           "right",
            "fill",    "justify", "centerContinuous", "distributed"};
        static constexpr const char* kVertical[] = {"top", "bottom", "center", "justify",
                                                    "distributed"};
        std::string_view h = attribute(a, "horizontal").value();
        // The loop starts at 1, so "general" (code 0) is never stored.
        for (uint8_t i = 1; i < 8; ++i)
            if (h == kHorizontal[i]) s.align = i;
        std::string_view v = attribute(a, "vertical").value();
        for (uint8_t i = 0; i < 5; ++i)
            if (v == kVertical[i] && i != 1) s.valign = uint8_t(8 + i);
        if (truth(attribute(a, "wrapText"), false)) s.text_wrap = true;
        if (truth(attribute(a, "shrinkToFit"), false)) s.shrink = true;
        unsigned n = 0;
        // An indent of 0 or above 250 is ignored.
        if (parse_number(std::string_view(attribute(a, "indent").value()), n) && n && n <= 250)
            s.indent = uint8_t(n);
        if (parse_number(std::string_view(attribute(a, "textRotation").value()), n) && n &&
            (n <= 180 || n == 255))
            s.rotation = int16_t(n == 255 ? 270 : n <= 90 ? int(n) : 90 - int(n));
        // Only reading orders 1 and 2 are kept.
        if (parse_number(std::string_view(attribute(a, "readingOrder").value()), n) && n && n <= 2)
            s.reading_order = uint8_t(n);
    }

    // Builds the full FormatSpec of one cellXfs entry. fontId, fillId and borderId index the lists
    // built by elements(); an id that does not parse or is out of range gives a null node, which
    // the readers above ignore.
    FormatSpec xf(pugi::xml_node x, const std::vector<pugi::xml_node>& fonts,
                  const std::vector<pugi::xml_node>& fills,
                  const std::vector<pugi::xml_node>& borders) const {
        FormatSpec s;
        auto pick = [&](const std::vector<pugi::xml_node>& list, const char* id) {
            unsigned i = 0;
            return parse_number(std::string_view(attribute(x, id).value()), i) && i < list.size()
                       ? list[i]
                       : pugi::xml_node();
        };
        font(pick(fonts, "fontId"), s);
        fill(pick(fills, "fillId"), s);
        border(pick(borders, "borderId"), s);
        alignment(child(x, "alignment"), s);
        pugi::xml_node p = child(x, "protection");
        // locked defaults to true when absent, so only an explicit false is stored. hidden is
        // stored only when true.
        if (!truth(attribute(p, "locked"), true)) s.locked = false;
        if (truth(attribute(p, "hidden"), false)) s.hidden = true;
        unsigned id = 0;
        // The result is unchecked: an id that does not parse stays 0 (General), and a partly
        // parsed one keeps its leading digits.
        parse_number(std::string_view(attribute(x, "numFmtId").value()), id);
        // A custom code takes precedence: numFmtId 164 with code "0.00%" gives num_format "0.00%".
        // A custom "General" or empty code sets nothing. An id without a custom code, such as 14,
        // becomes num_format_index 14, and id 0 leaves both unset.
        if (auto it = codes.find(id); it != codes.end()) {
            if (!it->second.empty() && it->second != "General") s.num_format = it->second;
        } else if (id && id <= 255) {
            s.num_format_index = uint8_t(id);
        }
        return s;
    }
};

// Collects the direct children with the given local name, in document order. Their positions are
// the ids that xf attributes such as fontId refer to; a null list gives an empty vector.
std::vector<pugi::xml_node> elements(pugi::xml_node list, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n : list.children())
        if (local_name(n.name()) == name) out.push_back(n);
    return out;
}

// What a property unset in a format means, or shows alike: no colour as the automatic one, no
// scheme as "none"; nullopt where the properties cannot say it (a font without a name).
template <typename T>
std::optional<T> unset_value(const char* name) {
    // Each property's default is true for locked and false for other booleans, 9 (bottom) for
    // valign and 0 for other integers. Colours default to automatic. Strings other than
    // font_scheme have no value, so their differences are dropped (see difference).
    if (std::strcmp(name, "font_charset") == 0) return std::nullopt;  // 0 is a charset
    if constexpr (std::is_same_v<T, bool>)
        return std::strcmp(name, "locked") == 0;
    else if constexpr (std::is_integral_v<T>)
        return T(std::strcmp(name, "valign") == 0 ? 9 : 0);
    else if constexpr (std::is_same_v<T, Color>)
        return Color{.automatic = true};
    else if constexpr (std::is_same_v<T, std::string>)
        return std::strcmp(name, "font_scheme") == 0 ? std::optional<T>("none") : std::nullopt;
    else
        return std::nullopt;
}

// `x` by what differs from the default format `d`.
FormatSpec difference(const FormatSpec& x, const FormatSpec& d) {
    // For each property where `x` differs from `d`, this takes x's value. If `x` has none, it
    // takes what unset means, so the result overrides the default. A default with bold true and an
    // unset x gives bold false; a default font colour with no x colour gives automatic.
    FormatSpec out;
#define PLEXA_DIFF(type, name) \
    if (x.name != d.name) out.name = x.name ? x.name : unset_value<type>(#name);
    PLEXA_FORMAT_PROPERTIES(PLEXA_DIFF)
#undef PLEXA_DIFF
    // A font named apart from the default's keeps its own scheme, or none (see merged).
    if (out.font_name) out.font_scheme = x.font_scheme;
    // The number format is compared as a pair and copied from `x` as a pair. A custom code clears
    // the index, and when `x` has neither, index 0 (General) is written so the default's format is
    // overridden.
    if (x.num_format != d.num_format || x.num_format_index != d.num_format_index) {
        out.num_format = x.num_format;
        out.num_format_index = x.num_format ? std::nullopt : x.num_format_index;
        if (!x.num_format && !x.num_format_index) out.num_format_index = 0;
    }
    return out;
}

}  // namespace

// Reads every cellXfs entry in order, so a format's vector index is the style id cells use. Entry
// 0 is kept whole and every later one is reduced to its differences from entry 0: with a default
// of Calibri 11, an xf with the same font plus bold keeps only bold=true.
std::vector<FormatSpec> read_cell_formats(const pugi::xml_node& root) {
    Reader reader(root);
    auto fonts = elements(child(root, "fonts"), "font");
    auto fills = elements(child(root, "fills"), "fill");
    auto borders = elements(child(root, "borders"), "border");
    std::vector<FormatSpec> formats;
    for (pugi::xml_node x : elements(child(root, "cellXfs"), "xf"))
        formats.push_back(reader.xf(x, fonts, fills, borders));
    for (size_t i = 1; i < formats.size(); ++i) formats[i] = difference(formats[i], formats[0]);
    return formats;
}

// Builds one spec per dxf element, in order, so the vector index is the dxfId that rules name.
// Only the font, the fill colours and the border are read.
std::vector<FormatSpec> read_differential_formats(const pugi::xml_node& root) {
    Reader reader(root);
    std::vector<FormatSpec> formats;
    for (pugi::xml_node d : elements(child(root, "dxfs"), "dxf")) {
        FormatSpec& s = formats.emplace_back();
        reader.font(child(d, "font"), s);
        // A differential fill shows its background colour (the writer's dxf_xml says why).
        pugi::xml_node p = child(child(d, "fill"), "patternFill");
        std::optional<Color> fg = reader.color(child(p, "fgColor")),
                             bg = reader.color(child(p, "bgColor"));
        // The background is used when present, and the foreground otherwise. A dxf with only
        // fgColor red gives bg_color red; fg_color is set only when both colours are given.
        s.bg_color = bg ? bg : fg;
        if (bg && fg) s.fg_color = fg;
        reader.border(child(d, "border"), s);
    }
    return formats;
}

// `used` is taken by value and resized to the format count, and entries it gains start false. Row
// and column records then mark the styles they name. Format 0 is always emitted under the name "",
// while the others are emitted, named by their index, only when marked.
BookStyles book_styles(const std::vector<FormatSpec>& formats, const std::vector<FormatSpec>& dxfs,
                       std::vector<bool> used, const std::vector<SheetRef>& sheets) {
    used.resize(formats.size());
    // A style string is an index into `formats`. "5" marks used[5]; a null, unset, unparseable or
    // out-of-range style marks nothing.
    auto use = [&](const std::optional<std::string>* style) {
        size_t index = 0;
        if (style && *style && parse_number(std::string_view(**style), index) &&
            index < used.size())
            used[index] = true;
    };
    for (const SheetRef& sheet : sheets) {
        for (const auto& [num, d] : sheet->row_dimensions.rows) use(&d.style);
        for (const auto& [num, d] : sheet->column_dimensions.columns) use(&d.style);
    }
    BookStyles out;
    if (!formats.empty()) out.emplace_back("", properties_of(formats[0]));
    for (size_t i = 1; i < formats.size(); ++i)
        if (used[i]) out.emplace_back(std::to_string(i), properties_of(formats[i]));
    // The conditional formats' looks, as styles "dxf<N>"; a rule naming none the file has keeps
    // no style.
    std::vector<bool> dxf_used(dxfs.size());
    // This loop changes the sheets' rules through SheetRef. Each dxf is emitted once, at the first
    // rule naming it, in sheet-then-rule order.
    for (const SheetRef& sheet : sheets)
        for (ConditionalFormat& f : sheet->rules.formats) {
            if (!f.has_style) continue;
            size_t index = 0;
            // The number after the three-character prefix is the dxf index. "dxf2" gives 2.
            if (!parse_number(std::string_view(f.style).substr(3), index) || index >= dxfs.size()) {
                f.has_style = false;
                f.style.clear();
            } else if (!dxf_used[index]) {
                dxf_used[index] = true;
                out.emplace_back(f.style, properties_of(dxfs[index]));
            }
        }
    return out;
}

// An empty name or a missing part returns Styles with present left at its default. xf_date is
// built for every load, with one entry per cellXfs xf in order, while the full formats are read
// only when `formats` is true.
Styles read_styles(const Archive& archive, const std::string& name, bool formats) {
    Styles styles;
    if (name.empty() || !archive.has(name)) return styles;
    Part part;
    pugi::xml_node root = load_part(archive, name, "styleSheet", part);
    styles.present = true;
    std::unordered_map<uint32_t, DateKind> custom;
    // Custom codes are classified by date_kind. An xf whose numFmtId has no custom code falls back
    // to builtin_date_kind, which also covers id 0 when the attribute is missing or does not
    // parse.
    for (pugi::xml_node f : child(root, "numFmts").children()) {
        uint32_t id;
        if (local_name(f.name()) == "numFmt" && parse_integer(attribute(f, "numFmtId").value(), id))
            custom[id] = date_kind(attribute(f, "formatCode").value());
    }
    for (pugi::xml_node xf : child(root, "cellXfs").children()) {
        if (local_name(xf.name()) != "xf") continue;
        uint32_t id = 0;
        parse_integer(attribute(xf, "numFmtId").value(), id);
        auto it = custom.find(id);
        styles.xf_date.push_back(it != custom.end() ? it->second : builtin_date_kind(id));
    }
    if (formats) {
        styles.formats = read_cell_formats(root);
        styles.dxfs = read_differential_formats(root);
    }
    return styles;
}

}  // namespace plexa::xlsx
