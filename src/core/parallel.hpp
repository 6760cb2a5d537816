// Data-parallel scans over a sheet's entries on the process-wide worker pool.
#pragma once

#include <vector>

#include "core/cell_store.hpp"

namespace plexa {

// Inclusive bounds on row and column.
struct KeyRange {
    uint32_t start_row, end_row;
    uint16_t start_col, end_col;
    bool contains(Coordinate c) const noexcept {
        return c.row >= start_row && c.row <= end_row && c.column >= start_col &&
               c.column <= end_col;
    }
};

// The cells whose keys lie in `range`, in entry order. Reads keys only.
std::vector<CellRef> filter_by_range(const std::vector<CellStore::Entry>& entries,
                                     const KeyRange& range);

}  // namespace plexa
