/*
 * Publishes a value as a module attribute and records its name in the module's __all__ list, so
 * star imports see the names added this way. The list is created on the first call.
 */
#include "bindings/kit/modules.hpp"

namespace plexa::py {

bool add(PyObject* module, const char* name, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    PyRef all_key = PyRef::steal(PyUnicode_FromString("__all__"));
    if (!all_key) return false;
    // This lookup is borrowed; nullptr with no error set means __all__ is absent.
    PyRef all = PyRef::borrow(PyDict_GetItemWithError(PyModule_GetDict(module), all_key.get()));
    if (!all) {
        if (PyErr_Occurred()) return false;
        all = PyRef::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
    }
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key || PyList_Append(all.get(), key.get()) < 0) return false;
    return PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace plexa::py
