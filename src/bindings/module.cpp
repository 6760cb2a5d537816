// Module initialisation: builds `_plexa` and its submodule `readable` once per process and hands
// the same module object back on every later import.
#include "bindings/classes.hpp"
#include "core/coordinate.hpp"

namespace plexa::py {

namespace {

constexpr const char* kVersion = "0.12.3";

PyObject* version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse({"version", {}}, args, nargs, kwnames)) return nullptr;
    return PyUnicode_FromString(kVersion);
}

constexpr Param kCol[] = {{"col"}};
constexpr Param kRowCol[] = {{"row"}, {"col"}};

PyObject* column_number_to_letter(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    uint16_t col = 0;
    if (!parse({"column_number_to_letter", kCol}, args, nargs, kwnames, col)) return nullptr;
    return to_py(plexa::column_number_to_letter(col));
}

PyObject* get_letter_coordinate(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    uint32_t row = 0;
    uint16_t col = 0;
    if (!parse({"get_letter_coordinate", kRowCol}, args, nargs, kwnames, row, col)) return nullptr;
    return to_py(letter_coordinate(row, col));
}

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;
template <FastFn F>
PyCFunction as_cfunction() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<F>));
}

PyMethodDef module_functions[] = {
    {"version", as_cfunction<version>(), kFlags,
     "version()\n--\n\n"
     "Returns the version of the underlying vorlane library.\n"
     "\n"
     "Returns\n"
     "-------\n"
     "version : str\n"
     "  The version of the underlying vorlane library.\n"},
    {"column_number_to_letter", as_cfunction<column_number_to_letter>(), kFlags,
     "column_number_to_letter(col)\n--\n\n"
     "Преобразование номера колонки в букву."},
    {"get_letter_coordinate", as_cfunction<get_letter_coordinate>(), kFlags,
     "get_letter_coordinate(row, col)\n--\n\n"
     "Преобразование номера колонки в координату."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_plexa", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
int64_t first_interpreter = -1;

// Appends the name to the module's __all__, then sets the attribute (the reference is stolen).
bool add(PyObject* module, const char* name, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    PyObject* all = PyDict_GetItemString(PyModule_GetDict(module), "__all__");
    if (!all) {
        PyRef fresh = PyRef::steal(PyList_New(0));
        if (!fresh || PyModule_AddObjectRef(module, "__all__", fresh.get()) < 0) return false;
        all = fresh.get();
    }
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key || PyList_Append(all, key.get()) < 0) return false;
    return PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

bool add_class(PyObject* module, const char* name, PyTypeObject* type) {
    return add(module, name, Py_XNewRef(reinterpret_cast<PyObject*>(type)));
}

bool add_functions(PyObject* module, PyMethodDef* defs, const char* module_name) {
    PyRef modname = PyRef::steal(PyUnicode_FromString(module_name));
    if (!modname) return false;
    for (PyMethodDef* d = defs; d->ml_name; ++d)
        if (!add(module, d->ml_name, PyCFunction_NewEx(d, module, modname.get()))) return false;
    return true;
}

PyObject* build_module() {
    PyRef m = PyRef::steal(PyModule_Create(&module_def));
    if (!m) return nullptr;
    PyObject* mod = m.get();
    // Inside a package the interpreter names the module after its dotted path; it is "_plexa".
    PyRef short_name = PyRef::steal(PyUnicode_FromString("_plexa"));
    if (!short_name || PyObject_SetAttrString(mod, "__name__", short_name.get()) < 0)
        return nullptr;
    if (PyModule_AddObjectRef(mod, "__doc__", Py_None) < 0) return nullptr;

    if (!add(mod, "__version__", PyUnicode_FromString(kVersion)) ||
        !add_class(mod, "Service", service_class()) || !add_class(mod, "Book", book_class()) ||
        !add_class(mod, "Sheet", sheet_class()) || !add_class(mod, "Cell", cell_class()) ||
        !add_class(mod, "Comment", comment_class()) ||
        !add_functions(mod, module_functions, "_plexa") ||
        !add(mod, "DEFAULT_ROW_HEIGHT", PyFloat_FromDouble(20.0)) ||
        !add(mod, "DEFAULT_COLUMN_WIDTH", PyFloat_FromDouble(22.5)))
        return nullptr;

    PyRef readable = PyRef::steal(PyModule_New("readable"));
    if (!readable) return nullptr;
    PyObject* sub = readable.get();
    if (!add_class(sub, "Finder", finder_class()) ||
        !add_class(sub, "ReadableSheet", readable_sheet_class()) ||
        !add_class(sub, "ReadableCell", readable_cell_class()) ||
        !add_functions(sub, readable_functions, "readable") ||
        !add(mod, "readable", Py_NewRef(sub)))
        return nullptr;

    PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
    if (!sys) return nullptr;
    PyRef modules = PyRef::steal(PyObject_GetAttrString(sys.get(), "modules"));
    if (!modules) return nullptr;
    if (PyMapping_SetItemString(modules.get(), "plexa.readable", sub) < 0) return nullptr;
    return m.release();
}

}  // namespace

}  // namespace plexa::py

extern "C" PyMODINIT_FUNC PyInit__plexa() {
    using namespace plexa::py;
    PyInterpreterState* interp = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(interp);
    if (id < 0) return nullptr;
    if (first_interpreter < 0) first_interpreter = id;
    if (id != first_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "_plexa does not support subinterpreters: it can be imported in one "
                        "interpreter per process only");
        return nullptr;
    }
    if (the_module) return Py_NewRef(the_module);
    try {
        the_module = build_module();
    } catch (...) {
        return translate_exception();
    }
    return the_module ? Py_NewRef(the_module) : nullptr;
}
