// A sheet's cells: one entry per (row, column), kept in a dense vector that doubles as the
// row-major order, and an open-addressing index of 4-byte slots over it. Building row by row keeps
// the vector sorted for free; any other order is sorted once, on the next listing. A key beyond
// the last one of a vector in row-major order, or in column-major order (a sheet filled column by
// column), cannot be present, so such appends skip the index altogether; the index catches up on
// the first look-up that needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "core/pages.hpp"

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

class CellStore {
  public:
    struct Entry {
        // Left unset, so that room for many entries is made without writing it twice.
        Entry() noexcept {}
        Entry(uint64_t k, CellData* c) noexcept : key(k), cell(c) {}
        uint64_t key;    // Coordinate::key() of the entry (the record's own may differ later)
        CellData* cell;  // one counted reference
    };
    // A large sheet's entries come from reusable huge-page room (see take_large).
    using Entries = std::vector<Entry, LargeArrayAllocator<Entry>>;

    CellStore();
    CellStore(const CellStore& other);  // same keys and records, newly seeded index
    // The records keyed by their own coordinates, a later one replacing an earlier one at the
    // same place; sorted, and indexed by the first look-up that needs it. Takes the references
    // over (leaving `cells` empty handles) unless it fails.
    explicit CellStore(std::vector<CellRef>&& cells);
    // The same from records made with their keys (a file read piece by piece), taking them all.
    explicit CellStore(class FreshCells&& cells);
    CellStore& operator=(const CellStore&) = delete;
    ~CellStore();

    size_t size() const noexcept { return entries_.size(); }
    // Needs indexed(): the caller makes sure (see SheetData::lock_shared_for).
    CellData* find(Coordinate at) const noexcept;
    // The cell at `at`, created (Empty) when missing; `created` tells which.
    CellData* find_or_create(Coordinate at, bool& created);

    // Puts records made for one write (reachable from nowhere else, at distinct coordinates)
    // into the store: a cell already at a record's coordinate takes the record's value in place,
    // under its own lock, so its handles see it; every other record joins the store. Room is
    // made first, so a failure leaves the store as it was. The caller holds the sheet's lock
    // exclusively; the records that gave their value away stay in `fresh`.
    void put_all(class FreshCells& fresh);

    bool sorted() const noexcept { return sorted_; }
    bool indexed() const noexcept { return indexed_ == entries_.size(); }
    // Brings the index up to date; the caller holds the sheet's lock exclusively.
    void index_all();
    // Puts the entries in row-major order; the caller holds the sheet's lock exclusively.
    void sort();
    const Entries& entries() const noexcept { return entries_; }
    // The cells whose keys lie in `range`, in entry order. Reads keys only.
    std::vector<CellRef> in_range(const KeyRange& range) const;

    // Drops the cells of rows idx .. idx + amount - 1 and moves every later row up by `amount`,
    // key and record coordinate together, one record lock at a time (the caller holds the
    // sheet's lock exclusively). A band running past the last row reaches to the end. Relative
    // order is kept, so a sorted store stays sorted. On a failed allocation nothing changes.
    void delete_rows(uint32_t idx, uint32_t amount);
    // The same for columns.
    void delete_columns(uint16_t idx, uint16_t amount);

    uint32_t max_row() const noexcept;
    // Kept as cells come and go, so that readers need not scan the store for it.
    uint16_t max_column() const noexcept { return max_column_; }

    // The value answered for positions that hold no cell: always Empty.
    const CellValue& default_value() const noexcept { return default_value_; }

  private:
    enum class Axis : uint8_t { Row, Column };
    // Sorts the entries just taken, keeps the last of each key and learns their bounds.
    void take_entries() noexcept;
    void delete_band(Axis axis, uint32_t idx, uint32_t amount);
    // Index changes allocate first and change the store only once that succeeded.
    void rebuild_index(size_t capacity);
    void reserve_slot();  // room in the index for one more entry
    void grow_entries();  // room for more entries
    bool index_full(size_t entries) const noexcept;
    // Takes `slots` (zeroed, `capacity` a power of two with room for every entry) as the index
    // and fills it.
    void install_index(std::unique_ptr<uint32_t[]> slots, size_t capacity) noexcept;
    void index_rest() noexcept;
    size_t slot_of(uint64_t key) const noexcept;

    Entries entries_;
    std::unique_ptr<uint32_t[]> slots_;  // 0 = free, else entry index + 1
    size_t mask_ = 0;
    size_t indexed_ = 0;  // entries_[0, indexed_) are in the index
    uint64_t seed_;
    bool sorted_ = true;
    bool column_sorted_ = true;  // the entries are also in column-major order
    uint16_t max_column_ = 0;    // the highest column of any entry
    CellValue default_value_;
};

// Records made for one bulk write, each under its key, with one counted reference each until a
// store takes them (CellStore::put_all); the rest are released with the batch. Keys beside the
// records let the store take them in order without reading the records again.
class FreshCells {
  public:
    FreshCells() = default;
    FreshCells(FreshCells&&) noexcept = default;
    FreshCells(const FreshCells&) = delete;
    FreshCells& operator=(const FreshCells&) = delete;
    ~FreshCells() { clear(); }

    void add(CellRef cell) {
        entries.push_back({cell->coordinate().key(), nullptr});
        entries.back().cell = cell.leak();
    }
    // Moves the records of `parts` to the end, in order, the copying spread over the worker pool.
    void append_all(std::span<FreshCells* const> parts);
    // Room for n more entries at the end, left unset for the caller to fill (threads may fill
    // parts of it at once); a large store's room is faulted in by huge pages.
    CellStore::Entry* extend(size_t n);
    size_t size() const noexcept { return entries.size(); }
    // Drops the entries from position `mark` on, with the references they hold.
    void drop_from(size_t mark) noexcept;
    void clear() noexcept { drop_from(0); }

    CellStore::Entries entries;  // a null cell: taken by the store
    // Set by a maker whose keys come strictly increasing (row by row, each row left to right):
    // the store then need not read them all to learn so.
    bool ascending = false;
};

}  // namespace plexa
