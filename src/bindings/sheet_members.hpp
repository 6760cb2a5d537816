// Members that Sheet and ReadableSheet share: both hold a sheet record and read it the same way.
// A view says how a class shows cells (as Cell or as ReadableCell objects) and whether it lets
// other Python threads run while it works on the records.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

// Every writer of a writable sheet's records holds the interpreter lock, which work through this
// view keeps from start to end: it may read the records without their own locks.
struct WritableView {
    static PyTypeObject* cell_type() { return cell_class(); }
    static constexpr bool releases_gil = false;
    static StableReads stable_reads() noexcept { return {}; }
};

// Read-only records are never written, so work on them never waits for a writer and reads them
// without their own locks.
struct ReadableView {
    static PyTypeObject* cell_type() { return readable_cell_class(); }
    static constexpr bool releases_gil = true;
    static StableReads stable_reads() noexcept { return {}; }
};

// Records a call made for itself, or read-only ones: no other thread can write them.
struct OwnRecords {
    static StableReads stable_reads() noexcept { return {}; }
};

// Runs `work` (C++ over records, no Python objects) without the interpreter lock if the view
// says so; the record locks it takes are all released again inside.
template <typename View, typename F>
auto on_records(F&& work) {
    if constexpr (View::releases_gil) {
        WithoutGil unlocked;
        return work();
    } else {
        return work();
    }
}

inline SheetData& sheet_of(PyObject* self) { return record<SheetData>(self); }

// What `read(sheet)` copies out of the sheet under its shared lock; the caller makes the Python
// objects from it once the lock is released.
template <typename F>
auto read_sheet(PyObject* self, F read) {
    const SheetData& sheet = sheet_of(self);
    SharedGuard g(sheet.lock);
    return read(sheet);
}

template <typename View>
PyObject* new_cells_of(std::vector<CellRef>&& cells) {
    PyTypeObject* type = View::cell_type();
    return list_of(std::move(cells), [type](CellRef&& c) { return wrap(type, std::move(c)); });
}

template <typename View>
PyObject* new_cell_of(CellRef cell) {
    if (!cell) Py_RETURN_NONE;
    return wrap(View::cell_type(), std::move(cell));
}

PyObject* get_sheet_name(PyObject* self);
PyObject* get_sheet_state(PyObject* self);
PyObject* get_max_row(PyObject* self);
PyObject* get_max_column(PyObject* self);
PyObject* get_merge_cells(PyObject* self);
PyObject* get_value_cell(PyObject* self, uint32_t row, uint16_t col);
// "<prefix> (<name>) cells: <count>"
PyObject* sheet_repr_with(PyObject* self, PyObject* prefix);

template <typename View>
PyObject* get_cells(PyObject* self) {
    return new_cells_of<View>(cells_in_order(sheet_of(self)));
}

template <typename View>
PyObject* get_cells_by_range(PyObject* self, std::optional<uint32_t> start_row,
                             std::optional<uint32_t> end_row, std::optional<uint16_t> start_col,
                             std::optional<uint16_t> end_col) {
    std::vector<CellRef> cells = on_records<View>(
        [&] { return cells_in_range(sheet_of(self), start_row, end_row, start_col, end_col); });
    return new_cells_of<View>(std::move(cells));
}

inline constexpr Param kRowColParams[] = {{"row"}, {"col"}};
inline constexpr Param kRangeParams[] = {{"start_row", Param::Optional},
                                         {"end_row", Param::Optional},
                                         {"start_col", Param::Optional},
                                         {"end_col", Param::Optional}};

}  // namespace plexa::py
