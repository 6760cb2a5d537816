// The cell searches over a candidate sequence, and the sheet-name searches of a sheet list.
// Every search returns positions in its input, so the caller makes handles from the records
// there. Patterns come compiled: the caller decides when a bad one is reported.
//
// Each candidate is read under its own lock, taken shared for the moment of reading; a caller
// that takes candidates from a sheet's store holds the sheet's lock shared for the whole search.
// The scans run on the worker pool; `grain` is the size below which they stay on the calling
// thread (tests lower it to force many pieces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/cell_store.hpp"
#include "core/coordinate.hpp"
#include "core/pattern.hpp"
#include "core/pool.hpp"
#include "core/sheet.hpp"

namespace plexa {

// An ordered run of cell records read in place: the entries of a sheet's cell store, or a list of
// record pointers the caller keeps alive. Costs nothing to build; holds no references.
class Candidates {
  public:
    Candidates() noexcept = default;
    explicit Candidates(std::span<CellData* const> cells) noexcept
        : Candidates(cells.data(), sizeof(CellData*), cells.size()) {}
    explicit Candidates(std::span<const CellRef> cells) noexcept
        : Candidates(reinterpret_cast<CellData* const*>(cells.data()), sizeof(CellRef),
                     cells.size()) {}
    explicit Candidates(std::span<const CellStore::Entry> entries) noexcept
        : Candidates(entries.empty() ? nullptr : &entries.data()->cell, sizeof(CellStore::Entry),
                     entries.size()) {}

    // The same candidates, read without taking each record's lock (see StableReads).
    Candidates stable(StableReads) const noexcept {
        Candidates c = *this;
        c.reads_ = RecordReads::Stable;
        return c;
    }
    RecordReads reads() const noexcept { return reads_; }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CellData& operator[](size_t i) const noexcept {
        return **reinterpret_cast<CellData* const*>(first_ + i * stride_);
    }

  private:
    // A CellRef is a lone pointer at offset 0, so a run of them reads as a run of pointers.
    static_assert(std::is_standard_layout_v<CellRef> && sizeof(CellRef) == sizeof(CellData*));

    Candidates(CellData* const* first, size_t stride, size_t size) noexcept
        : first_(reinterpret_cast<const std::byte*>(first)), stride_(stride), size_(size) {}

    const std::byte* first_ = nullptr;  // the first record pointer
    size_t stride_ = sizeof(CellData*);
    size_t size_ = 0;
    RecordReads reads_ = RecordReads::Locked;
};

// What a pattern search over these candidates (or these sheets' names) reads, for the choice of
// JIT compilation. Texts are measured only when there are too few of them to decide by count.
ScanSize scan_size(Candidates cells);
ScanSize scan_size(std::span<const SheetRef> sheets);

// ---- text, pattern and coordinate searches ----

// Text form equal to `value`, both with White_Space trimmed from either end.
std::optional<size_t> find_cell_by_str(Candidates cells, std::string_view value,
                                       size_t grain = kScanGrain);
std::vector<size_t> find_cells_by_str(Candidates cells, std::string_view value,
                                      size_t grain = kScanGrain);

// Pattern matching somewhere in the text form.
std::optional<size_t> find_cell_by_regex(Candidates cells, const Pattern& pattern,
                                         size_t grain = kScanGrain);
std::vector<size_t> find_cells_by_regex(Candidates cells, const Pattern& pattern,
                                        size_t grain = kScanGrain);

// The record's own coordinate equal to `at`.
std::optional<size_t> find_cell_by_coords(Candidates cells, Coordinate at,
                                          size_t grain = kScanGrain);
// The text form of the first cell at `at`.
std::optional<std::string> find_value_by_coords(Candidates cells, Coordinate at,
                                                size_t grain = kScanGrain);

// A letter reference ("B7", "$b$7") parsed first: a malformed one is reported and nothing is
// searched.
struct LetterSearch {
    std::optional<LetterError> error;
    std::optional<size_t> position;
};
LetterSearch find_cell_by_letter(Candidates cells, std::string_view letter,
                                 size_t grain = kScanGrain);

// ---- range, value-list and pattern-bounded searches ----

// Both bounds inclusive; a start above its end selects nothing.
std::vector<size_t> find_cells_range_cols(Candidates cells, uint16_t start_col, uint16_t end_col,
                                          size_t grain = kScanGrain);
std::vector<size_t> find_cells_range_rows(Candidates cells, uint32_t start_row, uint32_t end_row,
                                          size_t grain = kScanGrain);

// Text forms of the cells in column `col` whose row is listed (or in row `row` whose column is
// listed), in candidate order; a number listed twice gives one text.
std::vector<std::string> find_values_by_col_rows(Candidates cells, uint16_t col,
                                                 std::span<const uint32_t> rows,
                                                 size_t grain = kScanGrain);
std::vector<std::string> find_values_by_row_cols(Candidates cells, uint32_t row,
                                                 std::span<const uint16_t> cols,
                                                 size_t grain = kScanGrain);

// Pattern matches among the cells up to a row (or column) limit, inclusive; the limit is tested
// first, so cells beyond it are never matched.
std::vector<size_t> find_cells_for_cols_by_regex(Candidates cells, const Pattern& pattern,
                                                 uint32_t row_stop, size_t grain = kScanGrain);
std::vector<size_t> find_cells_for_rows_by_regex(Candidates cells, const Pattern& pattern,
                                                 uint16_t col_stop, size_t grain = kScanGrain);

// The marker cells in scan order: a cell matching `before` opens a band, then the next cell
// matching `after` closes it, and so on. Sequential, on the calling thread.
std::vector<size_t> find_cells_multi_regex(Candidates cells, const Pattern& before,
                                           const Pattern& after);
// Every cell whose row lies from the first opener's row to the first closer's row (no upper
// bound without a closer; nothing when the closer's row is lower).
std::vector<size_t> find_cells_between_regex(Candidates cells, const Pattern& before,
                                             const Pattern& after, size_t grain = kScanGrain);

// ---- sheet-name searches ----
// Each test reads a sheet's name under the sheet's lock, taken shared.

// The first sheet whose name is byte-for-byte `name`.
std::optional<size_t> find_sheet_by_name(std::span<const SheetRef> sheets, std::string_view name,
                                         size_t grain = kScanGrain);
// The first sheet whose name the pattern matches somewhere.
std::optional<size_t> find_sheet_by_regex(std::span<const SheetRef> sheets, const Pattern& pattern,
                                          size_t grain = kScanGrain);

enum class NameList : uint8_t { Listed, Unlisted };
// The sheets whose names are (or are not) among `names`, in list order.
std::vector<size_t> find_sheets_by_names(std::span<const SheetRef> sheets,
                                         std::span<const std::string> names, NameList keep,
                                         size_t grain = kScanGrain);

}  // namespace plexa
