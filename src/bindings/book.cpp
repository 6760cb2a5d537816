// Python class Book: the root of a workbook, one handle to its own sheet list.
#include "bindings/bulk.hpp"
#include "bindings/sheet_list.hpp"

namespace plexa::py {

namespace {

PyObject* book_new(PyTypeObject* type) { return wrap(type, SheetListRef::make()); }

PyObject* book_repr(PyObject* self) {
    return PyUnicode_FromFormat("Book, sheets: %zu", sheet_list_of(self).size());
}

constexpr char kNewName[] = "Book.__new__";

constexpr auto kMethods = join(list_methods({
                                   .add_sheet = "add_sheet",
                                   .copy_sheet = "copy_sheet",
                                   .get_sheet_name = "get_sheet_name",
                                   .get_sheet_index = "get_sheet_index",
                               }),
                               std::array{method<book_reduce, kNoParams>("__reduce__")});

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
                                .class_methods = kBookClassMethods,
                                .properties = kProperties,
                                .repr = repr_slot<book_repr>,
                            });
}

}  // namespace plexa::py
