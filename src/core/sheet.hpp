// The shared sheet record: name, state, merged ranges, cells, row and column records, comments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/book_styles.hpp"
#include "core/cell_store.hpp"
#include "core/shared.hpp"
#include "core/sheet_rules.hpp"
#include "core/sheet_view.hpp"

namespace plexa {

inline constexpr double kDefaultRowHeight = 20.0;
inline constexpr double kDefaultColumnWidth = 22.5;

struct MergeRange {
    uint32_t start_row, end_row;
    uint16_t start_col, end_col;
};

// A record is `listed` (in the JSON export) once a size or hidden flag was set on it or it came
// from a file or an export; a record made only for a style or an outline level is not, so that
// the export shows what it showed before those existed.
struct RowDimension {
    uint32_t row_num;
    double height = kDefaultRowHeight;
    bool hidden = false;
    bool collapsed = false;
    uint32_t level = 0;
    bool listed = true;
    std::optional<std::string> style{};  // the style id of the row's cells without their own
};

struct ColumnDimension {
    uint16_t col_num;
    double width = kDefaultColumnWidth;
    bool hidden = false;
    bool collapsed = false;
    uint32_t level = 0;
    bool listed = true;
    std::optional<std::string> style{};  // the style id of the column's cells without their own
};

// The record of `num` in `map`, made when missing; `listed` marks it as one the export shows.
template <typename Map>
auto& touch_record(Map& map, typename Map::key_type num, bool listed) {
    auto [it, made] = map.try_emplace(num, typename Map::mapped_type{num});
    if (made) it->second.listed = listed;
    it->second.listed |= listed;
    return it->second;
}

// Ordered maps: lookups are rare and small, and the export writes them sorted by number.
struct RowDimensions {
    std::map<uint32_t, RowDimension> rows;
    double default_height = kDefaultRowHeight;
    // The row's record for a size or hidden flag (listed) or for a style or level (not).
    RowDimension& touch(uint32_t row, bool listed = true) {
        return touch_record(rows, row, listed);
    }
};

struct ColumnDimensions {
    std::map<uint16_t, ColumnDimension> columns;
    double default_width = kDefaultColumnWidth;
    ColumnDimension& touch(uint16_t col, bool listed = true) {
        return touch_record(columns, col, listed);
    }
};

class CommentData : public Counted {
  public:
    CommentData(Coordinate at, std::string a, std::string t)
        : coordinate(at), author(std::move(a)), text(std::move(t)) {}
    mutable RwLock lock;
    const Coordinate coordinate;
    std::string author;
    std::string text;
};

using CommentRef = Ref<CommentData>;

class SheetData : public Counted {
  public:
    SheetData(std::string n, std::string state)
        : name(std::move(n)), sheet_state(std::move(state)) {}
    // A copy for Book.copy_sheet: cells and comments shared, everything else duplicated.
    // The caller holds `source.lock` shared.
    explicit SheetData(const SheetData& source);
    // A sheet made whole from its parts (a sheet read from a host object): the cells keyed by
    // their own coordinates, a later cell replacing an earlier one at the same place.
    // `Cells`: a std::vector<CellRef> or FreshCells (see the CellStore constructors).
    template <typename Cells>
    SheetData(std::string n, std::string state, std::vector<MergeRange> merges,
              Cells&& cell_records)
        : name(std::move(n)),
          sheet_state(std::move(state)),
          merge_cells(std::move(merges)),
          cells(std::move(cell_records)) {}

    // Takes the lock shared with the cell store ready for what the reader needs: entries in
    // row-major order, or the index up to date. Preparing takes the lock exclusively for a moment.
    enum Need : uint8_t { Sorted = 1, Indexed = 2 };
    void lock_shared_for(Need need) const PLEXA_ACQUIRE_SHARED(lock);

    mutable RwLock lock;
    std::string name;
    std::string sheet_state;
    std::vector<MergeRange> merge_cells;
    CellStore cells;
    RowDimensions row_dimensions;
    ColumnDimensions column_dimensions;
    std::vector<CommentRef> comments;
    SheetView view;
    SheetRules rules;
    // The table names of the book the sheet is in (its own while it is in none).
    TableNamesRef table_names = TableNamesRef::make();
};

using SheetRef = Ref<SheetData>;

// Holds a sheet's lock shared with its cell store prepared as `Need` says.
template <SheetData::Need N>
class PLEXA_SCOPED_CAPABILITY PreparedReadGuard {
  public:
    explicit PreparedReadGuard(const SheetData& s) PLEXA_ACQUIRE_SHARED(s.lock) : sheet_(s) {
        sheet_.lock_shared_for(N);
    }
    ~PreparedReadGuard() PLEXA_RELEASE() { sheet_.lock.unlock_shared(); }
    PreparedReadGuard(const PreparedReadGuard&) = delete;
    PreparedReadGuard& operator=(const PreparedReadGuard&) = delete;

  private:
    const SheetData& sheet_;
};

// Cells in row-major order (listings, export) / cells found by key (look-ups).
using SortedReadGuard = PreparedReadGuard<SheetData::Sorted>;
using IndexedReadGuard = PreparedReadGuard<SheetData::Indexed>;

// What the handles of a sheet (writable and read-only) ask of it; each takes the locks it needs.

// The cell at `at`, created when missing. With a value, the cell takes it (and loses its
// formula); without one, a cell that is not a formula cell gets the data type "s".
CellRef get_or_create_cell(SheetData& sheet, Coordinate at, std::optional<CellValue> value);
// The text form of the value at `at`, or of the store's default value where there is no cell.
std::string value_text_or_default(const SheetData& sheet, Coordinate at);
// Every cell, in row-major order.
std::vector<CellRef> cells_in_order(const SheetData& sheet);
// The cells inside the bounds, in row-major order; a missing bound takes its default (rows 1 to
// 1048576, columns 1 to 16384).
std::vector<CellRef> cells_in_range(const SheetData& sheet, std::optional<uint32_t> start_row,
                                    std::optional<uint32_t> end_row,
                                    std::optional<uint16_t> start_col,
                                    std::optional<uint16_t> end_col);

// The ordered sheets of a book or service. Only ever grows.
class SheetList : public Counted {
  public:
    std::vector<SheetRef> snapshot() const;
    size_t size() const;
    SheetRef add_sheet(std::string name, std::string state);
    SheetRef copy_sheet(const SheetRef& source);
    SheetRef find_by_name(std::string_view name) const;
    SheetRef at(int64_t index) const;
    // Appends a sheet that no other thread can reach yet (the caller holds `lock` exclusively or
    // owns the list): it takes the book's table names, and a table whose name the book holds
    // already is renamed "<name>_2" (or the next number free).
    void adopt(SheetRef sheet);

    mutable RwLock lock;
    std::vector<SheetRef> sheets;
    BookStyles styles;  // the book's cell formats, under `lock` as the sheets are
    TableNamesRef table_names = TableNamesRef::make();
};

using SheetListRef = Ref<SheetList>;

// The sheets a Finder was made from, in the order given. Nothing changes it once made, so its
// lock is only ever taken shared.
class FinderData : public Counted {
  public:
    explicit FinderData(std::vector<SheetRef> s) noexcept : sheets(std::move(s)) {}
    mutable RwLock lock;
    const std::vector<SheetRef> sheets;
};

using FinderRef = Ref<FinderData>;

}  // namespace plexa
