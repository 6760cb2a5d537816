#include "bindings/sheet_list.hpp"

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

static constexpr Param kAddSheet[] = {{"name"}, {"sheet_state", Param::Defaulted}};

PyObject* list_add_sheet(const char* qualname, PyObject* self, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames) {
    std::string name, state = "visible";
    if (!parse({qualname, kAddSheet}, args, nargs, kwnames, name, state)) return nullptr;
    return new_sheet(sheet_list_of(self).add_sheet(std::move(name), std::move(state)));
}

static constexpr Param kSheet[] = {{"sheet"}};

PyObject* list_copy_sheet(const char* qualname, PyObject* self, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames) {
    SheetArg sheet;
    if (!parse({qualname, kSheet}, args, nargs, kwnames, sheet)) return nullptr;
    return new_sheet(sheet_list_of(self).copy_sheet(SheetRef(sheet.sheet)));
}

static constexpr Param kName[] = {{"name"}};

PyObject* list_get_sheet_name(const char* qualname, PyObject* self, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
    std::string_view name;
    if (!parse({qualname, kName}, args, nargs, kwnames, name)) return nullptr;
    return sheet_or_none(sheet_list_of(self).find_by_name(name));
}

static constexpr Param kIdx[] = {{"idx"}};

PyObject* list_get_sheet_index(const char* qualname, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames) {
    int32_t idx = 0;
    if (!parse({qualname, kIdx}, args, nargs, kwnames, idx)) return nullptr;
    return sheet_or_none(sheet_list_of(self).at(idx));
}

// The document as a new str. An ASCII document (the usual case) is copied straight into the
// string object, chunk by chunk, so the export needs about the result's size and nothing more.
static PyObject* export_text(const char* qualname, PyObject* self, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse({qualname, {}}, args, nargs, kwnames)) return nullptr;
    JsonBuffer out;
    export_json(sheet_list_of(self), out);
    size_t size = out.size();
    if (out.non_ascii) {
        std::string joined(size, '\0');
        out.drain_to(joined.data());
        return to_py(joined);
    }
    PyObject* str = PyUnicode_New(Py_ssize_t(size), 127);
    if (!str) return nullptr;
    if (size >= JsonBuffer::kHugeChunk) advise_huge_pages(PyUnicode_DATA(str), size);
    out.drain_to(static_cast<char*>(PyUnicode_DATA(str)));
    return str;
}

PyObject* list_to_json(const char* qualname, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
    return export_text(qualname, self, args, nargs, kwnames);
}

PyObject* list_to_dict(const char* qualname, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
    PyRef text = PyRef::steal(export_text(qualname, self, args, nargs, kwnames));
    if (!text) return nullptr;
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    PyRef loads = PyRef::steal(PyObject_GetAttrString(json.get(), "loads"));
    if (!loads) return nullptr;
    return PyObject_CallOneArg(loads.get(), text.get());
}

}  // namespace plexa::py
