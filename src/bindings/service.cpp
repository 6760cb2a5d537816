// Python class Service: the base class of report services. It keeps a connection object for its
// subclass and a sheet list of its own, and declares two hooks that subclasses implement.
#include "bindings/sheet_list.hpp"

namespace plexa::py {

namespace {

// Starts with the layout of every sheet-list holder, so the shared list operations apply.
struct ServiceObject {
    ListHandle list;
    PyObject* conn;
};

PyObject*& conn_of(PyObject* self) { return reinterpret_cast<ServiceObject*>(self)->conn; }

constexpr Param kConnParams[] = {{"conn_db"}};

PyObject* service_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* conn = nullptr;
    if (!parse_tuple({"Service.__new__", kConnParams}, args, kwargs, conn)) return nullptr;
    try {
        PyObject* self = wrap(type, SheetListRef::make());
        if (self) conn_of(self) = Py_NewRef(conn);
        return self;
    } catch (...) {
        return translate_exception();
    }
}

int service_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(conn_of(self));
    return 0;
}

int service_clear(PyObject* self) {
    Py_CLEAR(conn_of(self));
    return 0;
}

// The trashcan defers nested deallocations, so a long chain of services linked through their
// connections is freed without exhausting the C stack (subclasses get this from the interpreter).
void service_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, service_dealloc) service_clear(self);
    handle_dealloc<SheetList>(self);
    Py_TRASHCAN_END
}

PyObject* service_repr(PyObject* self) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(self)));
    if (!name) return nullptr;
    try {
        return PyUnicode_FromFormat("%U, sheets: %zu", name.get(), sheet_list_of(self).size());
    } catch (...) {
        return translate_exception();
    }
}

PyObject* get_conn_db(PyObject* self) {
    PyObject* conn = conn_of(self);
    return Py_NewRef(conn ? conn : Py_None);
}

constexpr Param kSummaryParams[] = {{"sheets"}};

PyObject* summary_0(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* kwargs = nullptr;
    PyObject* raw[1];
    Signature sig{"Service.summary_0", kSummaryParams, 1, true};
    if (!bind(sig, args, nargs, kwnames, raw, &kwargs)) return nullptr;
    Py_DECREF(kwargs);
    ListArg sheets;
    if (!convert(raw[0], sheets)) {
        prefix_argument_error("sheets");
        return nullptr;
    }
    PyErr_SetString(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
    return nullptr;
}

PyObject* fmt_0(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* kwargs = nullptr;
    Signature sig{"Service._fmt_0", {}, 0, true};
    if (!bind(sig, args, nargs, kwnames, nullptr, &kwargs)) return nullptr;
    Py_DECREF(kwargs);
    PyErr_SetString(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
    return nullptr;
}

constexpr MethodDef kMethods[] = {
    {"_add_sheet", PLEXA_LIST_METHOD(list_add_sheet, "Service._add_sheet"),
     "_add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"},
    {"_copy_sheet", PLEXA_LIST_METHOD(list_copy_sheet, "Service._copy_sheet"),
     "_copy_sheet($self, sheet)\n--\n\n"},
    {"_get_sheet_name", PLEXA_LIST_METHOD(list_get_sheet_name, "Service._get_sheet_name"),
     "_get_sheet_name($self, name)\n--\n\n"},
    {"_get_sheet_index", PLEXA_LIST_METHOD(list_get_sheet_index, "Service._get_sheet_index"),
     "_get_sheet_index($self, idx)\n--\n\n"},
    {"to_json", PLEXA_LIST_METHOD(list_to_json, "Service.to_json"), "to_json($self)\n--\n\n"},
    {"to_dict", PLEXA_LIST_METHOD(list_to_dict, "Service.to_dict"), "to_dict($self)\n--\n\n"},
    {"summary_0", summary_0, "summary_0($self, sheets, /, **kwargs)\n--\n\n"},
    {"_fmt_0", fmt_0, "_fmt_0($self, **kwargs)\n--\n\n"},
};

constexpr PropertyDef kProperties[] = {
    {"_conn_db", get_conn_db},
    {"_sheets", list_sheets},
};

}  // namespace

PyTypeObject* service_class() {
    static PyTypeObject* type = nullptr;
    if (!type)
        type = make_class({
            .name = "plexa.Service",
            .basicsize = int(sizeof(ServiceObject)),
            .dealloc = service_dealloc,
            .ctor_doc = "Service(conn_db)\n--\n\n",
            .tp_new = service_new,
            .methods = kMethods,
            .properties = kProperties,
            .repr = service_repr,
            .subclassable = true,
            .traverse = service_traverse,
            .clear = service_clear,
        });
    return type;
}

}  // namespace plexa::py
