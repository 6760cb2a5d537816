// What an .xlsx file can hold: the format's limits, the cell formats a style id may name, date
// serials and cell references as the file and its readers spell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cell_value.hpp"

namespace plexa::xlsx {

inline constexpr uint32_t kMaxRows = 1048576;
inline constexpr uint32_t kMaxColumns = 16384;
inline constexpr size_t kMaxText = 32767;     // characters of a cell's text or a comment
inline constexpr size_t kMaxFormula = 8192;   // characters
inline constexpr size_t kMaxSheetName = 31;   // characters
inline constexpr uint32_t kMaxOutlineLevel = 7;

// The format properties a style id maps to, named as the Python writers name them; an unset
// property keeps the default format's.
struct FormatSpec {
    std::optional<bool> bold, italic, text_wrap, locked, hidden;
    std::optional<uint8_t> underline;  // the library's underline codes
    std::optional<std::string> font_name, num_format;
    std::optional<uint8_t> num_format_index;  // a built-in number format
    std::optional<double> font_size;
    std::optional<uint32_t> font_color, bg_color, border_color;  // 0xRRGGBB
    std::optional<uint8_t> align, valign;                         // the library's alignment codes
    std::optional<uint8_t> border;                                // the library's border codes
    std::optional<uint8_t> indent;
    std::optional<int16_t> rotation;
};

// A property value as the caller read it.
using PropertyValue = std::variant<bool, int64_t, double, std::string>;

// Sets property `name` of `spec` from `value`. Returns nullopt when set; otherwise what the
// property takes ("True or False", ...), or an empty text when no property has that name.
std::optional<std::string> set_property(FormatSpec& spec, std::string_view name,
                                        const PropertyValue& value);

// Characters (code points) of UTF-8 text, as the format counts them.
size_t character_count(std::string_view text) noexcept;

// "B7" inside the format's range, else "(row 0, column 2)".
std::string cell_reference(uint32_t row, uint32_t column);
// "A1:C3" for a range given by its corners in any order.
std::string range_reference(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2);

// The date serial of a date-time (days since 1899-12-30, with the day that the format counts
// for 29 February 1900 before March 1900), or nullopt outside 1900-01-01..9999-12-31, which the
// format cannot hold as dates.
std::optional<double> date_serial(const DateTime& dt) noexcept;

}  // namespace plexa::xlsx
