#include "bindings/host.hpp"

#include "core/host_value.hpp"

namespace plexa::py {

namespace {

enum Field : uint8_t {
    Row,
    Column,
    Value,
    Formula,
    DataType,
    StyleId,
    Name,
    SheetState,
    MergeCells,
    Cells,
    kFields,
};

// The field names as interned strs, made once (their hashes are then cached, so each dict look-up
// costs no hashing) and kept for the process. nullptr with an exception set when they cannot be
// made; the next read tries again.
PyObject* const* field_names() {
    static PyObject* names[kFields] = {};
    static bool ready = false;
    if (ready) return names;
    static constexpr const char* kTexts[kFields] = {
        "row",      "column", "value",       "formula",     "data_type",
        "style_id", "name",   "sheet_state", "merge_cells", "cells",
    };
    for (size_t i = 0; i < kFields; ++i)
        if (!names[i] && !(names[i] = PyUnicode_InternFromString(kTexts[i]))) return nullptr;
    ready = true;
    return names;
}

// The field of a host object: the item for a dict or subclass (so __missing__ takes part), the
// attribute for anything else (so properties and __getattr__ do).
PyRef read_field(PyObject* obj, PyObject* name) {
    if (PyDict_CheckExact(obj)) {
        PyObject* item = PyDict_GetItemWithError(obj, name);
        if (item) return PyRef::borrow(item);
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
        return {};
    }
    if (PyDict_Check(obj)) return PyRef::steal(PyObject_GetItem(obj, name));
    return PyRef::steal(PyObject_GetAttr(obj, name));
}

using HostKind = HostValue::Kind;

bool classify(PyObject* o, HostValue& out);

bool text_of(PyObject* str, HostValue& out) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str, &n);  // a lone surrogate raises here
    if (!s) return false;
    out = HostValue{.kind = HostKind::Text, .text = std::string(s, size_t(n))};
    return true;
}

bool integer_of(PyObject* o, HostValue& out) {
    long long v = PyLong_AsLongLong(o);  // beyond 64 bits: OverflowError
    if (v == -1 && PyErr_Occurred()) return false;
    out = HostValue{.kind = HostKind::Integer, .integer = v};
    return true;
}

// A float or subclass: the interpreter's conversion reads its value without calling Python.
void float_of(PyObject* o, HostValue& out) {
    out = HostValue{.kind = HostKind::Float, .number = PyFloat_AsDouble(o)};
}

// Everything but None, bool and the exact str, int and float types: subclasses, lists, and
// anything else as the text str() gives.
[[gnu::noinline]] bool classify_other(PyObject* o, HostValue& out) {
    if (PyLong_Check(o)) return integer_of(o, out);
    if (PyFloat_Check(o)) {
        float_of(o, out);
        return true;
    }
    if (PyUnicode_Check(o)) return text_of(o, out);
    if (PyList_Check(o)) {
        // A list that holds itself, or nests too deep, ends in RecursionError.
        if (Py_EnterRecursiveCall(" while reading a host list")) return false;
        std::vector<HostValue> items;
        bool ok = true;
        // str() of an item may change the list: each item is held while it is read.
        for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(o); ++i) {
            PyRef item = PyRef::borrow(PyList_GET_ITEM(o, i));
            ok = classify(item.get(), items.emplace_back());
        }
        Py_LeaveRecursiveCall();
        if (ok) out = HostValue{.kind = HostKind::List, .items = std::move(items)};
        return ok;
    }
    PyRef text = PyRef::steal(PyObject_Str(o));
    return text && text_of(text.get(), out);
}

// The first matching kind in the order None, bool, int, float, str, list, anything else; the
// exact types come first, since host fields are nearly always of them.
bool classify(PyObject* o, HostValue& out) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return text_of(o, out);
    if (type == &PyLong_Type) return integer_of(o, out);
    if (o == Py_None) {
        out = HostValue();
        return true;
    }
    if (type == &PyBool_Type) {
        out = HostValue{.kind = HostKind::Bool, .boolean = o == Py_True};
        return true;
    }
    if (type == &PyFloat_Type) {
        float_of(o, out);
        return true;
    }
    return classify_other(o, out);
}

// Reads one field and classifies it.
bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out) {
    PyRef value = read_field(obj, names[field]);
    return value && classify(value.get(), out);
}

// Visits the items by position up to the length at the start, stopping early if host code run
// by a visit has made the list shorter; each item is held while it is visited.
template <typename Visit>
bool for_each_item(PyObject* list, Visit visit) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        if (!visit(item.get())) return false;
    }
    return true;
}

// The records of the cells of `list`, in list order. An item of type `own` (if given) gives the
// record it holds; any other item is read as a host cell.
bool read_cells(PyObject* list, PyTypeObject* own, std::vector<CellRef>& out) {
    out.reserve(size_t(PyList_GET_SIZE(list)));
    return for_each_item(list, [&](PyObject* item) {
        CellRef cell = own && PyObject_TypeCheck(item, own) ? CellRef(&record<CellData>(item))
                                                            : read_host_cell(item);
        if (!cell) return false;
        out.push_back(std::move(cell));
        return true;
    });
}

}  // namespace

CellRef read_host_cell(PyObject* cell) {
    PyObject* const* names = field_names();
    if (!names) return {};
    // Each field is converted before the next is read, so the first missing one is reported.
    HostValue row, column, value, formula, data_type, style;
    if (!read(cell, Row, names, row) || !read(cell, Column, names, column) ||
        !read(cell, Value, names, value) || !read(cell, Formula, names, formula) ||
        !read(cell, DataType, names, data_type) || !read(cell, StyleId, names, style))
        return {};
    std::string type = host_plain_text(data_type);
    CellRef made =
        CellRef::make(Coordinate{host_row(row), host_column(column)}, host_cell_value(value, type));
    // Nothing else can reach the new record yet: no lock needed.
    if (formula.kind != HostKind::None) made->set_formula(host_plain_text(formula));
    if (style.kind != HostKind::None) made->set_style(host_plain_text(style));
    made->set_data_type_text(type);
    return made;
}

bool read_host_sheet(PyObject* sheet, HostSheet& out) {
    PyObject* const* names = field_names();
    if (!names) return false;
    HostValue field;
    if (!read(sheet, Name, names, field)) return false;
    out.name = host_plain_text(field);
    if (!read(sheet, SheetState, names, field)) return false;
    out.sheet_state = host_plain_text(field);
    if (!read(sheet, MergeCells, names, field)) return false;
    out.merge_cells = host_merge_ranges(field);
    PyRef cells = read_field(sheet, names[Cells]);
    if (!cells) return false;
    if (!PyList_Check(cells.get())) return cast_error(cells.get(), "list");
    return read_cells(cells.get(), nullptr, out.cells);
}

bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out) {
    out.reserve(size_t(PyList_GET_SIZE(list)));
    return for_each_item(list,
                         [&](PyObject* item) { return read_host_sheet(item, out.emplace_back()); });
}

SheetRef HostSheet::build() && {
    return SheetRef::make(std::move(name), std::move(sheet_state), std::move(merge_cells),
                          std::span<const CellRef>(cells));
}

bool read_cell_list(PyObject* list, std::vector<CellRef>& out) {
    PyTypeObject* readable = readable_cell_class();
    return readable && read_cells(list, readable, out);
}

}  // namespace plexa::py
