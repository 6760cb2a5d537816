// What an .xlsx file can hold: the format's limits, date
// serials and cell references as the file and its readers spell them; and for reading, the
// number formats that show dates, the _xHHHH_ escapes of its texts and shared formulas.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "core/cell_value.hpp"
#include "core/coordinate.hpp"

namespace plexa::xlsx {

inline constexpr uint32_t kMaxRows = 1048576;
inline constexpr uint32_t kMaxColumns = 16384;
inline constexpr size_t kMaxText = 32767;     // characters of a cell's text or a comment
inline constexpr size_t kMaxFormula = 8192;   // characters
inline constexpr size_t kMaxSheetName = 31;   // characters
inline constexpr uint32_t kMaxOutlineLevel = 7;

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

// ---- reading ----

// A file that is not a workbook this reader can take, or a damaged one; the message names the
// part and, where there is one, the cell.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "B7" (no "$", no sheet) -> its coordinate; nullopt when the text is not a reference. Rows and
// columns beyond the format's limits give nullopt too, with `beyond` set.
std::optional<Coordinate> parse_cell_reference(std::string_view ref, bool* beyond = nullptr);

// What a number format shows a number as: a number, a date (perhaps with its time), a time of
// day alone, or an elapsed time ([h]:mm).
enum class DateKind : uint8_t { None, Date, TimeOfDay, Elapsed };

// The kind of a built-in format (dates 14 to 17 and 22, times 18 to 21, 45 and 47, elapsed 46),
// and of a custom code: decided by its first section's date and time letters outside quoted and
// escaped text and outside bracketed parts other than elapsed times ("m" is minutes after "h"
// or before "s", else months; AM/PM is no month).
DateKind builtin_date_kind(uint32_t id) noexcept;
DateKind date_kind(std::string_view code) noexcept;

// The date-time of a serial shown as `kind` (not None), to the millisecond, as the reading guide
// has it: a true date in the 1900 system (date_serial's inverse) or the 1904 system; a time of
// day (a serial from 0 to 1) and an elapsed time from 1899-12-30 in both. nullopt when it falls
// outside the years the model holds.
std::optional<DateTime> date_from_serial(double serial, bool date1904, DateKind kind) noexcept;

// "2024-03-01T08:05:09.5" (the format's ISO dates; the time and its fraction may be left out).
std::optional<DateTime> parse_iso_datetime(std::string_view text) noexcept;

// Decodes the _xHHHH_ escapes in place (a UTF-16 unit each; a surrogate pair across two).
void decode_escapes(std::string& text);

// The formula of a shared group's first cell, as the cell `by` rows and columns away reads it:
// relative references move, "$"-anchored parts stay, texts and sheet names are left alone. A
// reference moved off the sheet becomes #REF!.
std::string shift_formula(std::string_view formula, int64_t rows, int64_t columns);

}  // namespace plexa::xlsx
