// Reading host sheets and cells: objects made by other Python code, or dicts, whose fields are
// copied into the module's own records. Every field read can run Python code (properties,
// __getattr__, __missing__, __str__), so reading holds the interpreter lock; afterwards nothing
// refers back to the host objects. A failure leaves the exception that stopped it set, unchanged:
// the lookup's AttributeError or KeyError, or whatever host code raised.
#pragma once

#include <tbb/enumerable_thread_specific.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bindings/classes.hpp"

namespace plexa::py {

// One host cell ("row", "column", "value", "formula", "data_type", "style_id") as a new record;
// empty on failure.
CellRef read_host_cell(PyObject* cell);

// A host sheet as read. The record is made by `build`, which is C++ alone (it sorts and indexes
// the cells), so a caller may let other Python threads run meanwhile.
struct HostSheet {
    std::string name;
    std::string sheet_state;
    std::vector<MergeRange> merge_cells;
    std::vector<CellRef> cells;  // in list order; a later cell at the same place wins in build()

    SheetRef build() &&;
};

// One host sheet ("name", "sheet_state", "merge_cells", "cells").
bool read_host_sheet(PyObject* sheet, HostSheet& out);
// Every sheet of `list` (a list or subclass), in order.
bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out);

// The cells of a list, for one search in list order. A ReadableCell item gives the record it
// holds, kept by holding the item (no count on the record changes); any other item is read as a
// host cell into a record of the list's own arenas (one per thread that reads). Dropped with the
// interpreter lock held, after release().
struct CellList {
    // References to items, released in order, fetching the next ones ahead: a million items lie
    // far apart in memory.
    class Held {
      public:
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();
        void reserve(size_t n) { items_.reserve(n); }
        // Holds `item` (room for it first, so a failure holds nothing).
        void hold(PyObject* item) {
            items_.push_back(item);
            Py_INCREF(item);
        }

      private:
        std::vector<PyObject*> items_;
    };

    class Arenas {
      public:
        CellArena& local();  // the calling thread's
        bool owns(const CellData* cell) const noexcept;
        void clear() noexcept;

      private:
        tbb::enumerable_thread_specific<CellArena> arenas_;
    };

    std::span<CellData* const> records() const noexcept { return {slots.get(), size}; }

    std::unique_ptr<CellData*[]> slots;  // in list order, `size` of them
    size_t size = 0;
    Held held;
    Arenas made;  // cleared by release(), which needs no interpreter lock
    void release() noexcept { made.clear(); }
};
bool read_cell_list(PyObject* list, CellList& out);

}  // namespace plexa::py
