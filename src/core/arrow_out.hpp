// A sheet as a table of typed columns in the Arrow C Data Interface: the columns are built on the
// worker pool from the sheet's cells and handed out as a schema and a stream of record batches
// whose buffers the table keeps alive (no Arrow library needed, and nothing copied on the way
// out). The structs and the input side are in core/arrow.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow.hpp"
#include "core/sheet.hpp"

namespace plexa::arrow {

// The type of an output column. Null: a column with no values.
enum class OutType : uint8_t { Null, Int64, Float64, Bool, Timestamp, String };

// "int64", "float64", "bool", "datetime", "string" -> the type; false for any other name.
bool out_type_named(std::string_view name, OutType& out) noexcept;
// The Arrow format string of a type ("l", "g", "b", "tsu:", "u" or "U", "n").
const char* format_of(OutType type, bool large_offsets) noexcept;

// A column as the caller named it: by number (from 1) or by its name in the header.
struct ColumnKey {
    uint16_t number = 0;  // used when `name` is empty
    std::string name;
    std::string shown;  // as the caller wrote it, for the errors ("F", "12", "'price'")
    bool by_name = false;
};

// "A:C,F" -> the columns A, B, C and F, each shown by its letters. Throws Error (Value) naming
// the part that is not a letter or a range of letters.
std::vector<ColumnKey> parse_column_letters(std::string_view spec);

struct TableRequest {
    std::optional<uint32_t> header_row = 1;  // none: columns named "column_1", ...
    uint32_t skip_rows = 0;
    std::optional<uint32_t> n_rows;
    std::optional<std::vector<ColumnKey>> columns;      // none: every column up to the last
    std::vector<std::pair<ColumnKey, OutType>> dtypes;  // fixed types, by column
};

struct OutColumn {
    std::string name;
    OutType type = OutType::Null;
    bool large_offsets = false;  // strings of more than 2 GiB in all: 64-bit offsets
    int64_t null_count = 0;
    std::vector<uint8_t> validity;  // one bit a row, set where there is a value; empty: no nulls
    std::vector<uint8_t> data;      // values (bool: one bit a row), or the strings' bytes
    std::vector<int64_t> offsets;   // strings: length + 1 (narrowed on export when not large)
    std::vector<int32_t> narrow_offsets;
};

// The built table: columns of `rows` values each.
class Table : public Counted {
  public:
    std::vector<OutColumn> columns;
    int64_t rows = 0;
};
using TableRef = Ref<Table>;

// The columns of `sheet` as `request` asks. Takes the sheet's lock shared and each cell's lock
// for its read (without them where the caller holds leave, see StableReads); the columns are
// typed and filled on the worker pool. Throws Error (Value) for a selection or type that names no
// column, and for a value that does not fit its column's fixed type, naming the cell (the first
// such cell in row-major order).
TableRef build_table(const SheetData& sheet, const TableRequest& request);
TableRef build_table(const SheetData& sheet, const TableRequest& request, StableReads);

// Fills `out` with the table's schema (a struct of its columns) / a stream of its one record
// batch. Each keeps the table alive until released.
void export_schema(const TableRef& table, ArrowSchema* out);
void export_stream(const TableRef& table, ArrowArrayStream* out);

}  // namespace plexa::arrow
