// Python class Book: the root of a workbook, one handle to its own sheet list.
#include "bindings/sheet_list.hpp"

namespace plexa::py {

namespace {

PyObject* book_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!parse_tuple({"Book.__new__", {}}, args, kwargs)) return nullptr;
    try {
        return wrap(type, SheetListRef::make());
    } catch (...) {
        return translate_exception();
    }
}

PyObject* book_repr(PyObject* self) {
    try {
        return PyUnicode_FromFormat("Book, sheets: %zu", sheet_list_of(self).size());
    } catch (...) {
        return translate_exception();
    }
}

constexpr MethodDef kMethods[] = {
    {"add_sheet", PLEXA_LIST_METHOD(list_add_sheet, "Book.add_sheet"),
     "add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"},
    {"copy_sheet", PLEXA_LIST_METHOD(list_copy_sheet, "Book.copy_sheet"),
     "copy_sheet($self, sheet)\n--\n\n"},
    {"get_sheet_name", PLEXA_LIST_METHOD(list_get_sheet_name, "Book.get_sheet_name"),
     "get_sheet_name($self, name)\n--\n\n"},
    {"get_sheet_index", PLEXA_LIST_METHOD(list_get_sheet_index, "Book.get_sheet_index"),
     "get_sheet_index($self, idx)\n--\n\n"},
    {"to_json", PLEXA_LIST_METHOD(list_to_json, "Book.to_json"), "to_json($self)\n--\n\n"},
    {"to_dict", PLEXA_LIST_METHOD(list_to_dict, "Book.to_dict"), "to_dict($self)\n--\n\n"},
};

constexpr PropertyDef kProperties[] = {
    {"sheets", list_sheets},
};

}  // namespace

PyTypeObject* book_class() {
    static PyTypeObject* type = nullptr;
    if (!type)
        type = make_class({
            .name = "plexa.Book",
            .basicsize = int(sizeof(ListHandle)),
            .dealloc = handle_dealloc<SheetList>,
            .ctor_doc = "Book()\n--\n\n",
            .tp_new = book_new,
            .methods = kMethods,
            .properties = kProperties,
            .repr = book_repr,
        });
    return type;
}

}  // namespace plexa::py
