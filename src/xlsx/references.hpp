// Cell and range references as the file and its readers spell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/coordinate.hpp"

namespace plexa::xlsx {

// "B7" inside the format's range, else "(row 0, column 2)".
std::string cell_reference(uint32_t row, uint32_t column);
// "A1:C3" for a range given by its corners in any order.
std::string range_reference(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2);

// "AB12": column letters, then the row (at most 10 bytes for the format's range).
char* put_cell_ref(char* p, uint32_t row, uint32_t column) noexcept;

// "B7" (no "$", no sheet) -> its coordinate; nullopt when the text is not a reference. Rows and
// columns beyond the format's limits give nullopt too, with `beyond` set.
std::optional<Coordinate> parse_cell_reference(std::string_view ref, bool* beyond = nullptr);

}  // namespace plexa::xlsx
