// The sheet-list operations that Book and Service both offer (under different names): one
// implementation, bound once per class; the binding messages name the class and method called.
#pragma once

#include "bindings/classes.hpp"
#include "xlsx/styles.hpp"

namespace plexa::py {

// Every holder of a sheet list (Book, Service) starts with this layout.
using ListHandle = Handle<SheetList>;

inline SheetList& sheet_list_of(PyObject* self) { return record<SheetList>(self); }

PyObject* list_sheets(PyObject* self);
PyObject* list_add_sheet(PyObject* self, std::string name, std::string state);
PyObject* list_copy_sheet(PyObject* self, SheetArg sheet);
PyObject* list_get_sheet_name(PyObject* self, std::string_view name);
PyObject* list_get_sheet_index(PyObject* self, int32_t idx);
PyObject* list_to_json(PyObject* self);
PyObject* list_to_dict(PyObject* self);
// Writes the book as an .xlsx file (bindings/xlsx.cpp).
PyObject* list_save(PyObject* self, PyObject* file, std::optional<PyObject*> styles,
                    int32_t compresslevel);
// The book's cell formats (bindings/styles.cpp): the `styles` property, and the table a save
// writes: the list's styles, then those of `argument` (a mapping, or nullptr), which replace
// the list's entries of the same ids. False with a Python error set.
PyObject* list_styles(PyObject* self);
int list_set_styles(PyObject* self, PyObject* value);
bool style_table(PyObject* self, PyObject* argument, xlsx::StyleTable& out);
// Whether every property of `styles` is one the format takes; false with a ValueError naming the
// style id and the property.
bool check_styles(const BookStyles& styles);

// A new sheet is visible unless told otherwise.
inline constexpr Param kAddSheetParams[] = {{"name"}, defaulted("sheet_state", "visible")};
inline constexpr Param kSheetParams[] = {{"sheet"}};
inline constexpr Param kNameParams[] = {{"name"}};
inline constexpr Param kIdxParams[] = {{"idx"}};
inline constexpr Param kSaveParams[] = {
    {"file"},
    {.name = "styles", .kind = Param::Optional, .keyword_only = true},
    {.name = "compresslevel", .kind = Param::Defaulted, .default_value = 6, .keyword_only = true}};

// The list's methods under the holder's names ("add_sheet" for Book, "_add_sheet" for Service).
struct ListMethodNames {
    const char* add_sheet;
    const char* copy_sheet;
    const char* get_sheet_name;
    const char* get_sheet_index;
};

constexpr std::array<MethodDef, 7> list_methods(const ListMethodNames& n) {
    return {
        method<list_add_sheet, kAddSheetParams>(n.add_sheet),
        method<list_copy_sheet, kSheetParams>(n.copy_sheet),
        method<list_get_sheet_name, kNameParams>(n.get_sheet_name),
        method<list_get_sheet_index, kIdxParams>(n.get_sheet_index),
        method<list_to_json, kNoParams>("to_json"),
        method<list_to_dict, kNoParams>("to_dict"),
        method<list_save, kSaveParams>("save"),
    };
}

}  // namespace plexa::py
