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

    std::span<CellData* const> records() const noexcept { return {slots.get(), size}; }
    void release() noexcept;

    // By position, `size` of them in list order: the record, and whether this list counts in it
    // (a ReadableCell's record) or its arenas hold it. Every position is written before it is
    // read.
    std::unique_ptr<CellData*[]> slots;
    std::unique_ptr<bool[]> counted;
    // Whether any position was counted in: a list of host cells alone has nothing to drop.
    std::atomic<bool> any_counted{false};
    size_t size = 0;
    Arenas made;
};
bool read_cell_list(PyObject* list, CellList& out);

}  // namespace plexa::py
