// Fields of host sheets and cells (objects or dicts made by other Python code) once the reader has
// classified them, and the fixed conversions that turn them into record fields: row and column
// numbers, the optional and plain text forms, a cell's value and a sheet's merged ranges.
// None of the conversions fails: odd values become 0, the empty text, absent or Text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_value.hpp"
#include "core/sheet.hpp"

namespace plexa {

// A host field by kind. A text and a list's items are views: the reader keeps what they point
// into alive for as long as it uses the value.
struct HostValue {
    enum class Kind : uint8_t { Text, Integer, Float, Bool, List, None };

    Kind kind = Kind::None;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string_view text{};
    std::span<const HostValue> items{};
};

// Integers keep their low 32 bits; floats are truncated and saturated (NaN gives 0); texts must
// be [+]digits within range; a bool gives 1 or 0; lists and None give 0.
uint32_t host_row(const HostValue& v) noexcept;
// The same rule at 16 bits.
uint16_t host_column(const HostValue& v) noexcept;

// Absent for None; a list is "[" + the plain forms of its items joined by ", " + "]"; a float
// is written like a Number's text form.
std::optional<std::string> host_optional_text(const HostValue& v);
// The optional form with absent as the empty text.
std::string host_text_form(const HostValue& v);

// A host cell's value: absent is Empty; with the data type exactly "s" the text is kept as Text,
// otherwise it goes through the value parse.
CellValue host_cell_value(const HostValue& value, std::string_view data_type);

// One range per entry of a list (anything else gives none): a list entry supplies start_row,
// end_row, start_col, end_col from its first four items by the row rule, columns cut to their
// low 16 bits, missing items 0; any other entry gives (its row number, 0, 0, 0).
std::vector<MergeRange> host_merge_ranges(const HostValue& v);

}  // namespace plexa
