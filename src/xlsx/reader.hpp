// Reads an .xlsx workbook into the model's own records: sheets in workbook order with their
// cells, merged ranges, row and column records and comments. Parts are parsed side by side on
// the worker pool; C++ alone, so the caller may let other threads run meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/book_styles.hpp"
#include "core/sheet.hpp"

namespace plexa::xlsx {

// What is read of each sheet: everything, or what the read-only views show (names, states,
// cells and merged ranges: the sheets as host sheets would give them, with default sizes and no
// comments).
enum class Detail { Whole, Views };

// Worksheets chosen by name or by position among the worksheets (from 0); the others are not
// inflated at all.
struct SheetChoice {
    std::vector<std::string> names;
    std::vector<int64_t> positions;
};

// The worksheets of the workbook in `bytes` (chart and dialog sheets left out), or those of them
// that `choice` names, in workbook order, and when `formats` is given, the cell formats their
// cells carry (src/xlsx/styles.hpp). Throws ReadError for a file that is not a readable
// workbook, naming the part and the cell, and for a chosen sheet that is not there.
std::vector<SheetRef> read_workbook(std::span<const char> bytes, Detail detail = Detail::Whole,
                                    const std::optional<SheetChoice>& choice = std::nullopt,
                                    BookStyles* formats = nullptr);

}  // namespace plexa::xlsx
