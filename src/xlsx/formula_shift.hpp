// Shared formulas: a group's first formula as each other cell of the group reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plexa::xlsx {

// The formula of a shared group's first cell, as the cell `by` rows and columns away reads it:
// relative references move, "$"-anchored parts stay, texts and sheet names are left alone. A
// reference moved off the sheet becomes #REF!.
std::string shift_formula(std::string_view formula, int64_t rows, int64_t columns);

}  // namespace plexa::xlsx
