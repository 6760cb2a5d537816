// What an .xlsx file can hold, and what a book must satisfy to be saved: the format's limits,
// checked over the whole book before the first byte is written, and what the check learns that
// the parts need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/sheet.hpp"
#include "xlsx/errors.hpp"

namespace plexa::xlsx {

inline constexpr uint32_t kMaxRows = 1048576;
inline constexpr uint32_t kMaxColumns = 16384;
inline constexpr size_t kMaxText = 32767;    // characters of a cell's text or a comment
inline constexpr size_t kMaxFormula = 8192;  // characters
inline constexpr size_t kMaxSheetName = 31;  // characters
inline constexpr uint32_t kMaxOutlineLevel = 7;

// Characters (code points) of UTF-8 text, as the format counts them.
size_t character_count(std::string_view text) noexcept;

// A cell's link, found by the check; held beyond the cell's lock.
struct LinkAt {
    Coordinate at;
    std::shared_ptr<const Hyperlink> link;
};

// What the check of a sheet learned.
struct SheetFacts {
    std::vector<LinkAt> links;                   // in row-major order
    uint64_t estimated_bytes = 0;                // about how many bytes its cells take in the part
    uint32_t first_column = 0, last_column = 0;  // 0 without cells
    uint32_t row_levels = 0, column_levels = 0;  // the deepest outline levels
};

// Checks every sheet (the caller holds each one's lock shared, its store sorted) and the book
// as a whole, throwing LimitError naming what does not fit, and measures each sheet.
std::vector<SheetFacts> check_and_measure_book(const std::vector<const SheetData*>& sheets);

}  // namespace plexa::xlsx
