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

#include "xlsx/limit_error.hpp"

namespace plexa::xlsx {

// The format properties a style id maps to, named as the Python writers name them; an unset
// property keeps the default format's.
struct FormatSpec {
    std::optional<bool> bold, italic, text_wrap, locked, hidden;
    std::optional<uint8_t> underline;  // 1 single, 2 double, 3 and 4 their accounting forms
    std::optional<std::string> font_name, num_format;
    std::optional<uint8_t> num_format_index;  // a built-in number format
    std::optional<double> font_size;
    std::optional<uint32_t> font_color, bg_color, border_color;  // 0xRRGGBB
    std::optional<uint8_t> align, valign;  // 1 left .. 7 distributed; 8 top .. 12 distributed
    std::optional<uint8_t> border;         // a border style: 0 none, 1 thin .. 13 slant dash-dot
    std::optional<uint8_t> indent;
    std::optional<int16_t> rotation;
};

// A property value as the caller read it.
using PropertyValue = std::variant<bool, int64_t, double, std::string>;

// Sets property `name` of `spec` from `value`. Returns nullopt when set; otherwise what the
// property takes ("True or False", ...), or an empty text when no property has that name.
std::optional<std::string> set_property(FormatSpec& spec, std::string_view name,
                                        const PropertyValue& value);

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
    void write(std::string& out) const;  // the whole part

  private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct Xfs {
        uint32_t plain = 0, date = 0;
    };
    // Each record's XML, in index order; equal records are written once.
    struct Records {
        std::vector<std::string> xml;
        std::unordered_map<std::string, uint32_t> index;
        uint32_t add(std::string record);
    };
    uint32_t add_xf(const FormatSpec& spec);
    uint32_t number_format(const FormatSpec& spec);

    std::unordered_map<std::string, Xfs, TextHash, std::equal_to<>> ids_;
    Xfs default_;
    Records fonts_, fills_, borders_, xfs_;
    std::vector<std::pair<uint32_t, std::string>> number_formats_;  // custom codes, from 164
};

}  // namespace plexa::xlsx
