// Columnar input in the Arrow C Data Interface: the three structs as the Arrow format
// documentation defines them (a stable ABI, so no Arrow library is needed), and the column
// decoders that turn a batch of rows into cell records.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cell_store.hpp"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

namespace plexa::arrow {

// A failure of Arrow input, with the kind of Python exception it becomes.
class Error : public std::runtime_error {
  public:
    enum Kind : uint8_t { Type, Overflow, Value };
    Error(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
    Kind kind;
};

// How one column's values are stored.
struct ColumnType {
    enum Layout : uint8_t {
        Null,
        Bool,
        Int,     // `width` bytes, signed or not
        Float,   // 4 or 8 bytes
        Utf8,    // 32-bit offsets
        LargeUtf8,
        Utf8View,
        Date32,  // days since 1970-01-01
        Date64,  // milliseconds since 1970-01-01
        Timestamp,
    };
    Layout layout = Null;
    uint8_t width = 0;
    bool is_signed = false;
    int64_t per_second = 1;  // timestamps: units per second
    bool zoned = false;      // timestamps with a time zone: stored as UTC
    // Dictionary-encoded strings: `layout` is the index type (Int), `values` the strings'.
    bool dictionary = false;
    Layout values = Null;
};

// The columns of a table: a struct schema whose children are the columns.
struct Layout {
    std::vector<std::string> names;
    std::vector<ColumnType> types;
};

// Reads the table's schema. A column of a type that cannot become cells throws an Error of kind
// Type naming the column and its format, before any value is read.
Layout read_layout(const ArrowSchema& table);

// Records for the cells of one batch (a struct array of the layout's columns): row i of the batch
// goes to row first_row + i, column j to first_col + j; nulls make no record. The records come in
// row-major order; the rows are decoded in pieces on the worker pool. A value that cannot become a
// cell throws an Error naming its cell (the first such cell in row-major order).
void decode_batch(const Layout& layout, const ArrowArray& batch, uint32_t first_row,
                  uint16_t first_col, FreshCells& out);

}  // namespace plexa::arrow
