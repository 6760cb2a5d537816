// The .xlsx format's small rules that the reader needs: its limits, cell references, number
// formats that show dates, date serials, the _xHHHH_ escapes of its texts, and the shifting of
// a shared formula to the cells that share it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/cell_value.hpp"
#include "core/coordinate.hpp"

namespace plexa::xlsx {

inline constexpr uint32_t kMaxRow = 1048576;
inline constexpr uint16_t kMaxColumn = 16384;

// A file that is not a workbook this reader can take, or a damaged one; the message names the
// part and, where there is one, the cell.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "B7" (no "$", no sheet) -> its coordinate; nullopt when the text is not a reference. Rows and
// columns beyond the format's limits give nullopt too, with `beyond` set.
std::optional<Coordinate> parse_cell_reference(std::string_view ref, bool* beyond = nullptr);

// Whether a number format shows a date or a time: the built-in date formats (14 to 22, 45 to 47)
// and any custom code whose first section has a date or time letter outside quoted and escaped
// text and outside bracketed parts other than elapsed times.
bool is_builtin_date_format(uint32_t id) noexcept;
bool is_date_format_code(std::string_view code) noexcept;

// A date serial in the 1900 system (with its phantom 29 February 1900) or the 1904 system, to
// the millisecond. nullopt when it falls outside the years the model holds.
std::optional<DateTime> date_from_serial(double serial, bool date1904) noexcept;

// "2024-03-01T08:05:09.5" (the format's ISO dates; the time and its fraction may be left out).
std::optional<DateTime> parse_iso_datetime(std::string_view text) noexcept;

// Decodes the _xHHHH_ escapes in place (a UTF-16 unit each; a surrogate pair across two).
void decode_escapes(std::string& text);

// The formula of a shared group's first cell, as the cell `by` rows and columns away reads it:
// relative references move, "$"-anchored parts stay, texts and sheet names are left alone. A
// reference moved off the sheet becomes #REF!.
std::string shift_formula(std::string_view formula, int64_t rows, int64_t columns);

}  // namespace plexa::xlsx
