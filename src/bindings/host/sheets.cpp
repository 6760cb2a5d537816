#include <algorithm>

#include "bindings/host.hpp"
#include "bindings/host/cells.hpp"

namespace plexa::py {

using namespace host;

namespace {

// ---- sheets ----

// Values whose reading runs no Python code: the exact kinds (any text) and exact lists of them,
// a few levels deep.
bool runs_no_code(PyObject* o, int depth = 0) {
    if (exact_kind(o) != ExactKind::Other) return true;
    if (!PyList_CheckExact(o) || depth == 3) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
        if (!runs_no_code(PyList_GET_ITEM(o, i), depth + 1)) return false;
    return true;
}

// The cells list of a host sheet whose reading (but for its cells) runs no Python code: an exact
// dict with exact str keys alone, whose name, state and merged ranges are such values and whose
// cells are an exact list. Null otherwise.
PyObject* codeless_sheet_cells(PyObject* sheet, PyObject* const* names) {
    if (!PyDict_CheckExact(sheet)) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(sheet, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return nullptr;
    for (Field f : {Name, SheetState, MergeCells}) {
        PyObject* v = PyDict_GetItemWithError(sheet, names[f]);  // compares strs alone
        if (!v || !runs_no_code(v)) return nullptr;
    }
    PyObject* cells = PyDict_GetItemWithError(sheet, names[Cells]);
    return cells && PyList_CheckExact(cells) ? cells : nullptr;
}

// A sheet's name, state and merged ranges, and its cells list (not yet read).
bool read_sheet_head(PyObject* sheet, PyObject* const* names, HostSheet& out, PyRef& cells) {
    HostValue field;
    ReadScope scope;
    if (!read(sheet, Name, names, field, scope)) return false;
    out.name = host_text_form(field);
    if (!read(sheet, SheetState, names, field, scope)) return false;
    out.sheet_state = host_text_form(field);
    if (!read(sheet, MergeCells, names, field, scope)) return false;
    out.merge_cells = host_merge_ranges(field);
    cells = read_field(sheet, names[Cells]);
    if (!cells) return false;
    if (!PyList_Check(cells.get())) return cast_error(cells.get(), "list");
    return true;
}

// Reads the cells of a sheet item by item from position `from` on (n: the list's length when
// reading began) into `out`, which already holds the cells before `from`.
bool read_sheet_cells(PyObject* cells, PyObject* const* names, size_t from, size_t n,
                      std::vector<CellRef>& out) {
    out.resize(std::max(out.size(), n));
    Py_ssize_t read = for_each_item(
        cells, Py_ssize_t(from), Py_ssize_t(n),
        [&](PyObject* item, size_t i) { return bool(out[i] = read_host_cell(item, names)); });
    if (read < 0) return false;
    out.resize(size_t(read));
    return true;
}

bool read_host_sheet(PyObject* sheet, PyObject* const* names, HostSheet& out) {
    PyRef cells;
    if (!read_sheet_head(sheet, names, out, cells)) return false;
    return read_sheet_cells(cells.get(), names, 0, size_t(PyList_GET_SIZE(cells.get())), out.cells);
}

// The leading sheets whose reading runs no Python code but in their cells, read but for their
// cells, with the cells lists; stops at the first other sheet. Only worth it when their cells
// are many.
size_t read_codeless_heads(PyObject* list, PyObject* const* names, std::vector<HostSheet>& out,
                           std::vector<PyRef>& cell_lists) {
    size_t total = 0;
    for (Py_ssize_t s = 0; s < PyList_GET_SIZE(list); ++s) {
        PyObject* sheet = PyList_GET_ITEM(list, s);
        PyObject* cells = codeless_sheet_cells(sheet, names);
        if (!cells) break;
        PyRef held;
        if (!read_sheet_head(sheet, names, out.emplace_back(), held)) {
            // Read again in order by the second pass, which reports this.
            PyErr_Clear();
            out.pop_back();
            break;
        }
        cell_lists.push_back(std::move(held));
        total += size_t(PyList_GET_SIZE(cells));
    }
    return total;
}

}  // namespace

bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out) {
    PyObject* const* names = field_names();
    if (!names) return false;
    Py_ssize_t n = PyList_GET_SIZE(list);
    out.reserve(size_t(n));
    size_t next = 0;  // the first sheet read item by item
    std::vector<PyRef> cell_lists;
    if (read_codeless_heads(list, names, out, cell_lists) < kPoolRead) {
        out.clear();
    } else {
        // The cells of the codeless sheets, numbered through: sheet k's from starts[k] on.
        std::vector<size_t> starts{0};
        std::vector<PyObject* const*> items;
        for (size_t k = 0; k < cell_lists.size(); ++k) {
            size_t len = size_t(PyList_GET_SIZE(cell_lists[k].get()));
            starts.push_back(starts.back() + len);
            items.push_back(items_of(cell_lists[k].get()));
            out[k].cells.resize(len);
        }
        std::vector<PyObject*> all(starts.back());
        for (size_t k = 0; k < items.size(); ++k)
            std::copy(items[k], items[k] + (starts[k + 1] - starts[k]), all.begin() + starts[k]);
        constexpr size_t kNone = size_t(-1);
        auto sheet_of = [&](size_t at) {
            return size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        };
        auto slot = [&](size_t at) -> CellRef& {
            size_t k = sheet_of(at);
            return out[k].cells[at - starts[k]];
        };
        std::vector<Pass> passes = first_pass(all.data(), all.size(), names, [&] {
            // A piece runs left to right: its sheet is found once and then followed.
            return [&, batch = std::make_unique<CellBatch>(), k = kNone](size_t at,
                                                                         auto fields) mutable {
                if (k == kNone || at >= starts[k + 1]) k = sheet_of(at);
                CellRef& cell = out[k].cells[at - starts[k]];
                return read_codeless_cell(fields, [&](Coordinate c, CellValue v) -> CellData& {
                    cell = batch->make(c, std::move(v));
                    return *cell;
                });
            };
        });
        size_t stop = second_pass(
            passes, [&](size_t at) { return bool(slot(at) = read_host_cell(all[at], names)); });
        if (stop == kFailed) return false;
        next = cell_lists.size();
        if (stop < all.size()) {
            // Python code may run from here on: the rest of this sheet and every later one are
            // read item by item.
            size_t k = sheet_of(stop), i = stop - starts[k];
            out.resize(k + 1);
            PyObject* cells = cell_lists[k].get();
            size_t len = starts[k + 1] - starts[k];
            if (!read_sheet_cells(cells, names, i, len, out[k].cells)) return false;
            next = k + 1;
        }
    }
    return for_each_item(list, Py_ssize_t(next), n, [&](PyObject* sheet, size_t) {
               return read_host_sheet(sheet, names, out.emplace_back());
           }) >= 0;
}

SheetRef HostSheet::build() && {
    return SheetRef::make(std::move(name), std::move(sheet_state), std::move(merge_cells),
                          std::move(cells));
}

}  // namespace plexa::py
