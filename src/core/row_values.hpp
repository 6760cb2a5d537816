// A window of a sheet's rows as plain values, copied a block of rows at a time: what a row by
// row reader (Sheet.iter_rows) takes under the sheet's lock before it makes anything of them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sheet.hpp"

namespace plexa {

struct RowWindow {
    uint32_t first_row, last_row;  // inclusive
    uint16_t first_col, last_col;  // inclusive, first_col <= last_col
    size_t width() const noexcept { return size_t(last_col) - first_col + 1; }
};

// Copies the values of rows `row` .. min(window.last_row, row + rows - 1) of the window into
// `out`, row by row, one value a column (Empty where there is no cell); returns the number of
// rows copied. Takes the sheet's lock shared; the cells are read without their own locks, so
// the caller holds leave to (see StableReads).
size_t copy_rows(const SheetData& sheet, const RowWindow& window, uint32_t row, size_t rows,
                 StableReads, std::vector<CellValue>& out);

}  // namespace plexa
