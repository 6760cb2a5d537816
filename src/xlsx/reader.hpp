// Reads an .xlsx workbook into the model's own records: sheets in workbook order with their
// cells, merged ranges, row and column records and comments. Parts are parsed side by side on
// the worker pool; C++ alone, so the caller may let other threads run meanwhile.
#pragma once

#include <span>
#include <vector>

#include "core/sheet.hpp"

namespace plexa::xlsx {

// The worksheets of the workbook in `bytes` (chart and dialog sheets left out). Throws
// ReadError for a file that is not a readable workbook, naming the part and the cell.
std::vector<SheetRef> read_workbook(std::span<const char> bytes);

}  // namespace plexa::xlsx
