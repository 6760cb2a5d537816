// The read-only layer of the readable submodule: classes and functions are registered with
// their final names and signatures; their behaviour comes with the search and reading work.
#include "bindings/classes.hpp"

namespace plexa::py {

namespace {

PyObject* finder_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
    return nullptr;
}

void opaque_dealloc(PyObject* self) { free_instance(self); }

PyTypeObject* opaque_class(PyTypeObject*& slot, const char* name, const char* ctor_doc = nullptr,
                           newfunc tp_new = nullptr) {
    if (!slot)
        slot = make_class({
            .name = name,
            .basicsize = int(sizeof(Object)),
            .dealloc = opaque_dealloc,
            .ctor_doc = ctor_doc,
            .tp_new = tp_new,
        });
    return slot;
}

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;
#define PLEXA_NOT_YET(name, sig)                                                                \
    {                                                                                           \
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(not_implemented_yet)), \
            kFlags, sig                                                                         \
    }

}  // namespace

PyTypeObject* finder_class() {
    static PyTypeObject* type = nullptr;
    return opaque_class(type, "plexa.readable.Finder", "Finder(sheets)\n--\n\n", finder_new);
}

PyTypeObject* readable_sheet_class() {
    static PyTypeObject* type = nullptr;
    return opaque_class(type, "plexa.readable.ReadableSheet");
}

PyTypeObject* readable_cell_class() {
    static PyTypeObject* type = nullptr;
    return opaque_class(type, "plexa.readable.ReadableCell");
}

PyMethodDef readable_functions[] = {
    PLEXA_NOT_YET("create_finder", "create_finder(sheets)\n--\n\n"),
    PLEXA_NOT_YET("find_cell_by_coords", "find_cell_by_coords(row, col, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_value_by_coords", "find_value_by_coords(row, col, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cell_by_regex", "find_cell_by_regex(regex, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cell_by_str", "find_cell_by_str(value, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cell_by_letter", "find_cell_by_letter(letter, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_by_regex", "find_cells_by_regex(regex, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_by_str", "find_cells_by_str(value, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_for_rows_by_regex",
                  "find_cells_for_rows_by_regex(regex, col_stop, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_for_cols_by_regex",
                  "find_cells_for_cols_by_regex(regex, row_stop, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_multi_regex",
                  "find_cells_multi_regex(before_regex, after_regex, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_between_regex",
                  "find_cells_between_regex(before_regex, after_regex, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_range_rows",
                  "find_cells_range_rows(start_row, end_row, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_cells_range_cols",
                  "find_cells_range_cols(start_col, end_col, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_values_by_col_rows", "find_values_by_col_rows(col, rows, cells)\n--\n\n"),
    PLEXA_NOT_YET("find_values_by_row_cols", "find_values_by_row_cols(row, cols, cells)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace plexa::py
