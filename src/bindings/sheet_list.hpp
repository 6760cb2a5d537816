// The sheet-list operations that Book and Service both offer (under different names): one
// implementation, bound once per class with that class's qualified method names.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

// Every holder of a sheet list (Book, Service) starts with this layout.
using ListHandle = Handle<SheetList>;

inline SheetList& sheet_list_of(PyObject* self) { return record<SheetList>(self); }

PyObject* list_sheets(PyObject* self);
PyObject* list_add_sheet(const char* qualname, PyObject* self, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames);
PyObject* list_copy_sheet(const char* qualname, PyObject* self, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames);
PyObject* list_get_sheet_name(const char* qualname, PyObject* self, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames);
PyObject* list_get_sheet_index(const char* qualname, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames);
PyObject* list_to_json(const char* qualname, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames);
PyObject* list_to_dict(const char* qualname, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames);

// A method table entry that runs `fn` under the holder's own qualified name
// ("Book.add_sheet" / "Service._add_sheet"), which the binding messages show.
#define PLEXA_LIST_METHOD(fn, qualname)                                           \
    [](PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) -> PyObject* { \
        return fn(qualname, s, a, n, k);                                          \
    }

}  // namespace plexa::py
