// Dates and times as the format stores them: serials (days since 1899-12-30, or since 1904-01-01
// in the 1904 system), the number formats that show a serial as a date or a time, and ISO dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cell_value.hpp"

namespace plexa::xlsx {

// The date serial of a date-time (days since 1899-12-30, with the day that the format counts
// for 29 February 1900 before March 1900), or nullopt outside 1900-01-01..9999-12-31, which the
// format cannot hold as dates.
std::optional<double> date_serial(const DateTime& dt) noexcept;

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

}  // namespace plexa::xlsx
