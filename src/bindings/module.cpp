// Module initialisation: builds `_plexa` and its submodule `readable` once per process and hands
// the same module object back on every later import.
#include "core/pool.hpp"

#include "bindings/classes.hpp"
#include "core/coordinate.hpp"

namespace plexa::py {

namespace {

// The project version, from pyproject.toml by way of the build.
constexpr const char* kVersion = PLEXA_VERSION;

PyObject* version(PyObject*) { return PyUnicode_FromString(kVersion); }

PyObject* column_number_to_letter(PyObject*, uint16_t col) {
    return to_py(plexa::column_number_to_letter(col));
}

PyObject* get_letter_coordinate(PyObject*, uint32_t row, uint16_t col) {
    return to_py(letter_coordinate(row, col));
}

constexpr Param kCol[] = {{"col"}};
constexpr Param kRowCol[] = {{"row"}, {"col"}};
constexpr char kVersionName[] = "version";
constexpr char kLetterName[] = "column_number_to_letter";
constexpr char kCoordinateName[] = "get_letter_coordinate";

constexpr FunctionDef kFunctions[] = {
    function<version, kNoParams, kVersionName>(
        "Returns the version of the underlying vorlane library.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "version : str\n"
        "  The version of the underlying vorlane library.\n"),
    function<column_number_to_letter, kCol, kLetterName>("Преобразование номера колонки в букву."),
    function<get_letter_coordinate, kRowCol, kCoordinateName>(
        "Преобразование номера колонки в координату."),
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_plexa", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
PyObject* the_readable = nullptr;

bool add_class(PyObject* module, const char* name, PyTypeObject* type) {
    return add(module, name, Py_XNewRef(reinterpret_cast<PyObject*>(type)));
}

// sys.modules["plexa.readable"] = the submodule, so that importing it finds this object.
bool publish_readable(PyObject* sub) {
    PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
    if (!sys) return false;
    PyRef modules = PyRef::steal(PyObject_GetAttrString(sys.get(), "modules"));
    if (!modules) return false;
    return PyMapping_SetItemString(modules.get(), "plexa.readable", sub) == 0;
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
        !add_class(mod, "Comment", comment_class()) || !add_functions(mod, kFunctions, "_plexa") ||
        !add(mod, "DEFAULT_ROW_HEIGHT", PyFloat_FromDouble(kDefaultRowHeight)) ||
        !add(mod, "DEFAULT_COLUMN_WIDTH", PyFloat_FromDouble(kDefaultColumnWidth)))
        return nullptr;

    PyRef readable = PyRef::steal(PyModule_New("readable"));
    if (!readable) return nullptr;
    PyObject* sub = readable.get();
    if (!add_class(sub, "Finder", finder_class()) ||
        !add_class(sub, "ReadableSheet", readable_sheet_class()) ||
        !add_class(sub, "ReadableCell", readable_cell_class()) ||
        !add_functions(sub, finder_functions, "readable") ||
        !add_functions(sub, search_functions, "readable") ||
        !add(mod, "readable", Py_NewRef(sub)) || !publish_readable(sub))
        return nullptr;
    the_readable = readable.release();
    return m.release();
}

PyObject* init() {
    // Records are shared by reference and claims are plain counters: one interpreter only, and
    // it must be the main one, so that a subinterpreter importing first cannot lock it out.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "_plexa does not support subinterpreters: it can be imported in the main "
                        "interpreter only");
        return nullptr;
    }
    if (the_module) {
        // The package may have been dropped from the module table and imported again.
        if (!publish_readable(the_readable)) return nullptr;
        return Py_NewRef(the_module);
    }
#if defined(__SANITIZE_THREAD__)
    // oneTBB is not built with the sanitizer, so the hand-off of work to its threads is invisible
    // to it and every piece run there would be reported as a race: a ThreadSanitizer build runs
    // the pool's work on the calling thread, and checks the Python threads against each other.
    run_pool_on_calling_thread();
#endif
    the_module = build_module();
    return Py_XNewRef(the_module);
}

}  // namespace

}  // namespace plexa::py

extern "C" PyMODINIT_FUNC PyInit__plexa() {
    return plexa::py::entry_point(plexa::py::init, static_cast<PyObject*>(nullptr));
}
