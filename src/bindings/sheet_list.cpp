#include "bindings/sheet_list.hpp"

#include "bindings/json_str.hpp"
#include "bindings/sheet_members.hpp"
#include "core/json_export.hpp"

namespace plexa::py {

PyObject* list_sheets(PyObject* self) {
    return list_of(sheet_list_of(self).snapshot(),
                   [](SheetRef&& s) { return new_sheet(std::move(s)); });
}

static PyObject* sheet_or_none(SheetRef s) {
    if (!s) Py_RETURN_NONE;
    return new_sheet(std::move(s));
}

PyObject* list_add_sheet(PyObject* self, std::string name, std::string state) {
    Prepared<SheetData> result(sheet_class());
    if (!result) return nullptr;
    return result.fill(sheet_list_of(self).add_sheet(std::move(name), std::move(state)));
}

PyObject* list_copy_sheet(PyObject* self, SheetArg sheet) {
    Prepared<SheetData> result(sheet_class());
    if (!result) return nullptr;
    return result.fill(sheet_list_of(self).copy_sheet(SheetRef(sheet.sheet)));
}

PyObject* list_get_sheet_name(PyObject* self, std::string_view name) {
    return sheet_or_none(sheet_list_of(self).find_by_name(name));
}

PyObject* list_get_sheet_index(PyObject* self, int32_t idx) {
    return sheet_or_none(sheet_list_of(self).at(idx));
}

// The document as a new str, filled piece by piece as it is written (bindings/json_str.hpp).
// Cells and comments are read without their own locks, as the writable view allows: the export
// keeps the interpreter lock from start to end.
PyObject* list_to_json(PyObject* self) {
    const SheetList& list = sheet_list_of(self);
    JsonStr str(json_size_hint(list));
    JsonBuffer out(str);
    try {
        export_json(list, WritableView::stable_reads(), out);
        str.close(out.pending(), out.tally());
    } catch (const JsonStr::Failed&) {
        return str.raise_failure();
    }
    return str.take();
}

PyObject* list_to_dict(PyObject* self) {
    PyRef text = PyRef::steal(list_to_json(self));
    if (!text) return nullptr;
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    PyRef loads = PyRef::steal(PyObject_GetAttrString(json.get(), "loads"));
    if (!loads) return nullptr;
    return PyObject_CallOneArg(loads.get(), text.get());
}

}  // namespace plexa::py
