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
constexpr char kNewName[] = "Service.__new__";

PyObject* service_new(PyTypeObject* type, PyObject* conn) {
    PyObject* self = wrap(type, SheetListRef::make());
    if (self) conn_of(self) = Py_NewRef(conn);
    return self;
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
    return PyUnicode_FromFormat("%U, sheets: %zu", name.get(), sheet_list_of(self).size());
}

PyObject* get_conn_db(PyObject* self) {
    PyObject* conn = conn_of(self);
    return Py_NewRef(conn ? conn : Py_None);
}

constexpr Param kSummaryParams[] = {{.name = "sheets", .positional_only = true},
                                    {"kwargs", Param::VarKeywords}};
constexpr Param kFmtParams[] = {{"kwargs", Param::VarKeywords}};

// The two hooks check their arguments, then leave the work to subclasses.
PyObject* summary_0(PyObject*, ListArg, KwArgs) {
    PyErr_SetString(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
    return nullptr;
}

PyObject* fmt_0(PyObject*, KwArgs) {
    PyErr_SetString(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
    return nullptr;
}

constexpr auto kMethods = join(list_methods({
                                   .add_sheet = "_add_sheet",
                                   .copy_sheet = "_copy_sheet",
                                   .get_sheet_name = "_get_sheet_name",
                                   .get_sheet_index = "_get_sheet_index",
                               }),
                               std::array{
                                   method<summary_0, kSummaryParams>("summary_0"),
                                   method<fmt_0, kFmtParams>("_fmt_0"),
                               });

constexpr PropertyDef kProperties[] = {
    {"_conn_db", get_conn_db},
    {"_sheets", list_sheets},
    {"styles", list_styles, list_set_styles},
};

}  // namespace

PyTypeObject* service_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, {
                                .name = "plexa.Service",
                                .basicsize = int(sizeof(ServiceObject)),
                                .dealloc = service_dealloc,
                                .tp_new = constructor<service_new, kConnParams, kNewName>,
                                .ctor_params = kConnParams,
                                .methods = kMethods,
                                .properties = kProperties,
                                .repr = repr_slot<service_repr>,
                                .subclassable = true,
                                .traverse = service_traverse,
                                .clear = service_clear,
                            });
}

}  // namespace plexa::py
