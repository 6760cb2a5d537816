// Python class Book: the root of a workbook, one handle to its own sheet list; pickling and copies
// through the book's snapshot (core/snapshot.hpp).
#include "bindings/bulk.hpp"
#include "bindings/sheet_list.hpp"
#include "bindings/sheet_members.hpp"
#include "core/snapshot.hpp"

namespace plexa::py {

namespace {

PyObject* book_new(PyTypeObject* type) { return wrap(type, SheetListRef::make()); }

PyObject* book_repr(PyObject* self) {
    return PyUnicode_FromFormat("Book, sheets: %zu", sheet_list_of(self).size());
}

// A book pickles (and copies) as Book() given the book's snapshot by __setstate__.
PyObject* book_reduce(PyObject* self) {
    Snapshot snapshot = write_snapshot(sheet_list_of(self), WritableView::stable_reads());
    // Made once the record locks are gone.
    PyRef state = PyRef::steal(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(snapshot.size())));
    if (!state) return nullptr;
    snapshot.copy_to(PyBytes_AS_STRING(state.get()));
    return Py_BuildValue("(O()O)", reinterpret_cast<PyObject*>(Py_TYPE(self)), state.get());
}

// Fills a book that has no sheets yet from a snapshot that __reduce__ made.
PyObject* book_setstate(PyObject* self, PyObject* state) {
    if (!PyBytes_Check(state)) {
        PyErr_Format(PyExc_TypeError, "argument 'state': expected bytes, not '%s'",
                     Py_TYPE(state)->tp_name);
        return nullptr;
    }
    std::string_view bytes(PyBytes_AS_STRING(state), size_t(PyBytes_GET_SIZE(state)));
    SheetListRef made;
    {
        // The caller holds the bytes for the whole call, and bytes never change.
        WithoutGil unlocked;
        made = read_snapshot(bytes);
    }
    if (!check_styles(made->styles)) return nullptr;
    SheetList& list = sheet_list_of(self);
    {
        ExclusiveGuard g(list.lock);
        if (list.sheets.empty()) {
            list.sheets.swap(made->sheets);
            list.styles.swap(made->styles);
            std::swap(list.table_names, made->table_names);
            Py_RETURN_NONE;
        }
    }
    PyErr_SetString(PyExc_ValueError, "a book that has sheets takes no snapshot");
    return nullptr;
}

constexpr Param kStateParams[] = {{"state"}};

constexpr char kNewName[] = "Book.__new__";

constexpr auto kMethods = join(list_methods({
                                   .add_sheet = "add_sheet",
                                   .copy_sheet = "copy_sheet",
                                   .get_sheet_name = "get_sheet_name",
                                   .get_sheet_index = "get_sheet_index",
                               }),
                               std::array{method<book_reduce, kNoParams>("__reduce__"),
                                          method<book_setstate, kStateParams>("__setstate__")});

constexpr Param kTextParams[] = {{"text"}};
constexpr Param kDocParams[] = {{"doc"}};
constexpr char kFromJsonName[] = "from_json";
constexpr char kFromDictName[] = "from_dict";

// The export read back (bindings/bulk.cpp) and an .xlsx file read (bindings/xlsx_load.cpp).
constexpr ClassMethodDef kClassMethods[] = {
    class_method<book_from_json, kTextParams, kFromJsonName>(),
    class_method<book_from_dict, kDocParams, kFromDictName>(),
    class_method<book_load, kLoadParams, kLoadName>(),
};

constexpr PropertyDef kProperties[] = {
    {"sheets", list_sheets},
    {"styles", list_styles, list_set_styles},
};

}  // namespace

PyTypeObject* book_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, {
                                .name = "plexa.Book",
                                .basicsize = int(sizeof(ListHandle)),
                                .dealloc = handle_dealloc<SheetList>,
                                .tp_new = constructor<book_new, kNoParams, kNewName>,
                                .ctor_params = kNoParams,
                                .methods = kMethods,
                                .class_methods = kClassMethods,
                                .properties = kProperties,
                                .repr = repr_slot<book_repr>,
                            });
}

}  // namespace plexa::py
