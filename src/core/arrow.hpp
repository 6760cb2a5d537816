// Columnar input in the Arrow C Data Interface (the structs in core/arrow_abi.hpp): the column
// decoders that turn a batch of rows into cell records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/arrow_abi.hpp"
#include "core/cell_store.hpp"
#include "core/errors.hpp"

namespace plexa::arrow {

// Failures are plexa::Error (core/errors.hpp) of kinds Type, Overflow or Value.

// How one column's values are stored.
struct ColumnType {
    enum Layout : uint8_t {
        Null,
        Bool,
        Int,      // `width` bytes, signed or not
        Float,    // 2, 4 or 8 bytes
        Decimal,  // `width` bytes of a signed integer, scaled by 10^-scale
        Utf8,     // 32-bit offsets
        LargeUtf8,
        Utf8View,
        Date32,  // days since 1970-01-01
        Date64,  // milliseconds since 1970-01-01
        Timestamp,
        Time,      // `width` bytes of `per_second` units since midnight
        Duration,  // 8 bytes of `per_second` units
    };
    Layout layout = Null;
    uint8_t width = 0;
    bool is_signed = false;
    int64_t per_second = 1;  // timestamps, times and durations: units per second
    bool zoned = false;      // timestamps with a time zone: stored as UTC
    int32_t scale = 0;       // decimals
    // Dictionary-encoded strings: `layout` is the index type (Int), `values` the strings'.
    bool dictionary = false;
    Layout values = Null;
};

// The columns of a table in the order they are written: a struct schema whose children are the
// columns, a pandas frame's index columns first (as a spreadsheet export of the frame has them).
struct Layout {
    std::vector<std::string> names;
    std::vector<ColumnType> types;
    std::vector<size_t> source;    // the child of the struct that column j reads
    std::vector<bool> has_header;  // false for an index that has no name of its own
};

// Reads the table's schema. A column of a type that cannot become cells throws an Error of kind
// Type naming the column and its format, before any value is read; a malformed schema or a name
// that is not UTF-8 throws one of kind Value.
Layout read_layout(const ArrowSchema& table);

// Records for the cells of one batch (a struct array of the layout's columns): row i of the batch
// goes to row first_row + i, column j to first_col + j; nulls make no record. The records come in
// row-major order; the rows are decoded in pieces on the worker pool. A value that cannot become a
// cell (a text that is not UTF-8 among them) throws an Error naming its cell (the first such cell
// in row-major order); so does a malformed array, where the C interface lets it be seen.
void decode_batch(const Layout& layout, const ArrowArray& batch, uint32_t first_row,
                  uint16_t first_col, FreshCells& out);

}  // namespace plexa::arrow
