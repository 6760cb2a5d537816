// Column widths that fit the cells' displayed texts, as a spreadsheet program's default font
// (11-point, digits 7 pixels wide) shows them: texts as written (their longest line), numbers in
// the General format, booleans as TRUE and FALSE, date-times in the format the .xlsx writer gives
// them. A cell's own number format is the book's (the sheet cannot see it) and is not measured.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/sheet.hpp"

namespace plexa {

struct FitBounds {
    uint16_t first_col, last_col;
    double min_width, max_width;
};

// The fitting width of every column in the bounds that holds a cell with something to show, in
// column order, each within [min_width, max_width]. The caller holds the sheet's lock shared;
// each cell's lock is taken shared while it is measured. Measured on the worker pool.
std::vector<std::pair<uint16_t, double>> fit_widths(const SheetData& sheet, FitBounds bounds);

// The width, in the format's character units, of `text` shown in the default font.
double text_width(std::string_view text) noexcept;

}  // namespace plexa
