/*
 * Copies blocks of a sheet window's rows into a flat, row-major vector of values, with one slot
 * for each column. It holds the sheet's lock shared and keeps the store sorted while it reads, and
 * it starts the scan at the first cell key of the block.
 */
#include "core/row_values.hpp"

#include <algorithm>

namespace plexa {

size_t copy_rows(const SheetData& sheet, const RowWindow& window, uint32_t row, size_t rows,
                 StableReads, std::vector<CellValue>& out) {
    if (row > window.last_row || row < window.first_row) return 0;
    // The sum is taken in 64 bits, so row + rows cannot wrap. For example, row 8, rows 5 and
    // last_row 10 give min(10, 12) = 10, which is three rows.
    uint32_t last = uint32_t(std::min<uint64_t>(window.last_row, uint64_t(row) + rows - 1));
    size_t count = size_t(last - row) + 1, width = window.width();
    out.clear();
    // Every slot starts as a default value, so a column with no cell stays that way.
    out.resize(count * width);
    SortedReadGuard g(sheet);
    const CellStore::Entries& entries = sheet.cells.entries();
    uint64_t from = Coordinate{row, window.first_col}.key();
    // Entries are sorted by key under the guard, so this finds the first key at or after (row,
    // first_col).
    auto it = std::partition_point(entries.begin(), entries.end(),
                                   [from](const CellStore::Entry& e) { return e.key < from; });
    for (; it != entries.end(); ++it) {
        Coordinate at = Coordinate::from_key(it->key);
        // The break relies on key order putting lower rows first.
        if (at.row > last) break;
        if (at.column < window.first_col || at.column > window.last_col) continue;
        out[size_t(at.row - row) * width + (at.column - window.first_col)] = it->cell->value;
    }
    return count;
}

}  // namespace plexa
