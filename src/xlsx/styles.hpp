// Cell formats: the properties a style id names, as the Python writers name them, and the
// styles part (xl/styles.xml) of a file being written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/book_styles.hpp"
#include "core/sheet.hpp"
#include "xlsx/errors.hpp"

namespace pugi {
class xml_node;
}

namespace plexa::xlsx {

// The border styles by their number (0..13) as the format names them, written and read alike.
inline constexpr const char* kBorderStyles[] = {"none",
                                                "thin",
                                                "medium",
                                                "dashed",
                                                "dotted",
                                                "thick",
                                                "double",
                                                "hair",
                                                "mediumDashed",
                                                "dashDot",
                                                "mediumDashDot",
                                                "dashDotDot",
                                                "mediumDashDotDot",
                                                "slantDashDot"};

// A colour: RGB, one of the theme's colours made lighter or darker by a tint, or the automatic
// one (the window's text colour, as a font without a colour shows).
struct Color {
    uint32_t rgb = 0;  // 0xRRGGBB, when theme < 0 and not automatic
    int16_t theme = -1;
    double tint = 0;  // -1 (black) .. 1 (white)
    bool automatic = false;
    bool operator==(const Color&) const = default;
    // The RGB value, for writers that know no theme colours.
    operator uint32_t() const noexcept { return rgb; }
};

// Every format property: X(type, name), the name as the Python writers name it. An unset
// property keeps the default format's.
#define PLEXA_FORMAT_PROPERTIES(X)                                                   \
    X(std::string, font_name)                                                        \
    X(double, font_size)                                                             \
    X(Color, font_color)                                                             \
    X(bool, bold)                                                                    \
    X(bool, italic)                                                                  \
    X(uint8_t, underline) /* 1 single, 2 double, 3 and 4 their accounting forms */   \
    X(bool, font_strikeout)                                                          \
    X(uint8_t, font_script) /* 1 superscript, 2 subscript */                         \
    X(bool, font_outline)                                                            \
    X(bool, font_shadow)                                                             \
    X(bool, font_condense)                                                           \
    X(bool, font_extend)                                                             \
    X(uint8_t, font_family) /* 0: none */                                            \
    X(uint8_t, font_charset)                                                         \
    X(std::string, font_scheme)                                                      \
    X(std::string, num_format)                                                       \
    X(uint8_t, num_format_index) /* a built-in number format */                      \
    X(uint8_t, pattern)          /* 0 none, 1 solid .. 18 */                         \
    X(Color, bg_color)                                                               \
    X(Color, fg_color)                                                               \
    X(uint8_t, border) /* every side's style: 0 none, 1 thin .. 13 slant dash-dot */ \
    X(Color, border_color)                                                           \
    X(uint8_t, left)                                                                 \
    X(uint8_t, right)                                                                \
    X(uint8_t, top)                                                                  \
    X(uint8_t, bottom)                                                               \
    X(Color, left_color)                                                             \
    X(Color, right_color)                                                            \
    X(Color, top_color)                                                              \
    X(Color, bottom_color)                                                           \
    X(uint8_t, diag_type) /* 1 up, 2 down, 3 both */                                 \
    X(uint8_t, diag_border)                                                          \
    X(Color, diag_color)                                                             \
    X(uint8_t, align)  /* 1 left .. 7 distributed */                                 \
    X(uint8_t, valign) /* 8 top .. 12 distributed */                                 \
    X(bool, text_wrap)                                                               \
    X(bool, shrink)                                                                  \
    X(uint8_t, indent)                                                               \
    X(int16_t, rotation)                                                             \
    X(uint8_t, reading_order) /* 0 context, 1 left to right, 2 right to left */      \
    X(bool, locked)                                                                  \
    X(bool, hidden)

struct FormatSpec {
#define PLEXA_FORMAT_FIELD(type, name) std::optional<type> name;
    PLEXA_FORMAT_PROPERTIES(PLEXA_FORMAT_FIELD)
#undef PLEXA_FORMAT_FIELD
    bool operator==(const FormatSpec&) const = default;
};

// `over`'s set properties over `base`'s. A font name without a scheme of its own leaves the
// base's scheme out, which would otherwise show the theme's font instead of the one named.
FormatSpec merged(FormatSpec base, const FormatSpec& over);

// A property value as the caller read it.
using PropertyValue = StyleValue;

// What set_property did with a property.
struct PropertyOutcome {
    enum Kind : uint8_t { Set, Unknown, Refused };
    Kind kind = Set;
    const char* takes = "";  // with Refused: what the property takes ("True or False", ...)

    PropertyOutcome() = default;
    // A refused value, from what the property takes.
    PropertyOutcome(const char* what_it_takes) : kind(Refused), takes(what_it_takes) {}
    static PropertyOutcome unknown() {
        PropertyOutcome o;
        o.kind = Unknown;
        return o;
    }
};

// Sets property `name` of `spec` from `value`, unless no property has that name or the value is
// not one the property takes.
PropertyOutcome set_property(FormatSpec& spec, std::string_view name, const PropertyValue& value);

// The set properties of `spec` with the values set_property takes for them: colours as
// '#RRGGBB', 'theme:N[:tint]' or 'auto', alignments and scripts by their names and codes.
StyleProperties properties_of(const FormatSpec& spec);

// ---- reading ----

// The cell formats of a styles part (its <styleSheet> element): one per cellXfs entry. The
// first, the default format, is given whole; each other one by what differs from it.
std::vector<FormatSpec> read_cell_formats(const pugi::xml_node& style_sheet);

// The styles of a read book: the default format as the id "", and the format of each style id
// that a cell of `sheets` carries (the cellXfs index as text, as the reader gives it; `used`
// marks those of the cells, as the sheet reader noted them) or a row or column record names; and
// the differential format of each "dxf<N>" style a conditional format of `sheets` names (those
// naming none the file has lose their style). The sheets are the reader's own, not yet shared.
BookStyles book_styles(const std::vector<FormatSpec>& formats, const std::vector<FormatSpec>& dxfs,
                       std::vector<bool> used, const std::vector<SheetRef>& sheets);
// The differential formats (dxfs/dxf) of a styles part: font, fill and borders.
std::vector<FormatSpec> read_differential_formats(const pugi::xml_node& style_sheet);

// Style ids and the formats they name; a cell whose style id is not here gets the default. A
// later entry for the same id replaces an earlier one.
using StyleTable = std::vector<std::pair<std::string, FormatSpec>>;

// xl/styles.xml of a file being written: each style id of the table gets its cell formats (a
// plain one, and a date one for date serials when the style has no number format of its own).
class StylesPart {
  public:
    // LimitError naming the style id and the property that the format cannot hold.
    explicit StylesPart(const StyleTable& styles);
    // The cellXfs index for a cell whose style id is `id` (nullptr or an id not in the table:
    // the default's). Const and thread-safe: sheet pieces call it from the pool.
    uint32_t xf(const std::string* id, bool date_serial) const noexcept;
    // Whether the cell's number format shows an elapsed time ([h]:mm), whose serial counts days
    // from 1899-12-30 with no leap-day correction, as the reader reads it back.
    bool elapsed(const std::string* id) const noexcept;
    // An id's cell formats at once, for a writer that resolves an id once for many cells.
    struct Xfs {
        uint32_t plain = 0, date = 0;
        bool elapsed = false;
    };
    const Xfs& xfs_of(const std::string* id) const noexcept;
    // Differential formats for the style ids that the sheets' conditional formats name (an id
    // not in the table gets none), and the index of an id's.
    void add_dxfs(const std::vector<const SheetData*>& sheets);
    std::optional<uint32_t> dxf(const std::string& id) const noexcept;
    void write(std::string& out) const;  // the whole part

  private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    // Each record's XML, in index order; equal records are written once.
    struct Records {
        std::vector<std::string> xml;
        std::unordered_map<std::string, uint32_t> index;
        uint32_t add(std::string record);
    };
    uint32_t add_xf(const FormatSpec& format);  // the format as given, merged with the default
    uint32_t number_format(const FormatSpec& spec);

    std::unordered_map<std::string, Xfs, TextHash, std::equal_to<>> ids_;
    Xfs default_;
    Records fonts_, fills_, borders_, xfs_, dxfs_;
    std::unordered_map<std::string, FormatSpec, TextHash, std::equal_to<>> specs_;
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> dxf_ids_;
    std::vector<std::pair<uint32_t, std::string>> number_formats_;  // custom codes, from 164
};

}  // namespace plexa::xlsx
