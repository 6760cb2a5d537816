// Reading host sheets and cells: objects made by other Python code, or dicts, whose fields are
// copied into the module's own records. Every field read can run Python code (properties,
// __getattr__, __missing__, __str__), so reading holds the interpreter lock; afterwards nothing
// refers back to the host objects. A failure leaves the exception that stopped it set, unchanged:
// the lookup's AttributeError or KeyError, or whatever host code raised.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bindings/classes.hpp"
#include "core/pool.hpp"

namespace plexa::py {

// A host sheet as read. The record is made by `build`, which is C++ alone (it sorts and indexes
// the cells), so a caller may let other Python threads run meanwhile.
struct HostSheet {
    std::string name;
    std::string sheet_state;
    std::vector<MergeRange> merge_cells;
    std::vector<CellRef> cells;  // in list order; a later cell at the same place wins in build()

    SheetRef build() &&;
};

// Every host sheet ("name", "sheet_state", "merge_cells", "cells") of `list` (a list or
// subclass), in order.
bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out);

// The cells of a list, for one search in list order. A ReadableCell item gives the record it
// holds, kept by a count on the record; any other item is read as a host cell ("row", "column",
// "value", "formula", "data_type", "style_id") into a record of the list's own arenas (one per
// thread that reads). release() drops both; it needs no interpreter lock and runs on the pool.
struct CellList {
    // By position, the record, and whether the list counts it in (a ReadableCell's record, one
    // reference taken) or its arenas hold it. Every position is set before it is read.
    class Slots {
      public:
        void reset(size_t n) {  // n positions, none counted
            cells_.reset(new CellData*[n]);
            counted_.reset(new bool[n]());
        }
        // A record the arenas hold (null until it is made: a failed read leaves nothing to drop).
        void hold(size_t i, CellData* cell) noexcept {
            cells_[i] = cell;
            counted_[i] = false;
        }
        // A ReadableCell's record, counted in (a relaxed count on the record: safe on any thread).
        void count(size_t i, CellData* cell) noexcept {
            cell->retain();
            cells_[i] = cell;
            counted_[i] = true;
            if (!any_counted_.load(std::memory_order_relaxed))
                any_counted_.store(true, std::memory_order_relaxed);
        }
        bool counted(size_t i) const noexcept { return counted_[i]; }
        // Drops the count at position i, if any; a second call does nothing.
        void uncount(size_t i) noexcept {
            if (counted_[i]) CellRef::adopt(cells_[i]);
            counted_[i] = false;
        }
        // Whether any position was counted in: a list of host cells alone has nothing to drop.
        bool any_counted() const noexcept { return any_counted_.load(std::memory_order_relaxed); }
        CellData* const* cells() const noexcept { return cells_.get(); }

      private:
        std::unique_ptr<CellData*[]> cells_;
        std::unique_ptr<bool[]> counted_;
        std::atomic<bool> any_counted_{false};
    };

    class Arenas {
      public:
        CellArena& local();  // the calling thread's
        bool owns(const CellData* cell) const noexcept;
        void clear() noexcept;

      private:
        PerThread<CellArena> arenas_;
    };

    CellList() = default;
    CellList(const CellList&) = delete;
    CellList& operator=(const CellList&) = delete;
    ~CellList() { release(); }

    std::span<CellData* const> records() const noexcept { return {slots.cells(), size}; }
    void release() noexcept;

    Slots slots;  // `size` of them, in list order
    size_t size = 0;
    Arenas made;
};
bool read_cell_list(PyObject* list, CellList& out);

}  // namespace plexa::py
