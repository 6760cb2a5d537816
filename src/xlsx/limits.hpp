// What a book must satisfy to be saved: the format's limits, checked over the whole book before
// the first byte is written, and what the check learns that the parts need.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sheet.hpp"
#include "xlsx/limit_error.hpp"

namespace plexa::xlsx {

// What the check of a sheet learned.
struct SheetFacts {
    uint64_t bytes = 0;  // about how many bytes its cells take in the file
    uint32_t first_column = 0, last_column = 0;  // 0 without cells
    uint32_t row_levels = 0, column_levels = 0;  // the deepest outline levels
};

// Checks every sheet (the caller holds each one's lock shared, its store sorted) and the book
// as a whole; throws LimitError naming what does not fit.
std::vector<SheetFacts> check_book(const std::vector<const SheetData*>& sheets);

}  // namespace plexa::xlsx
