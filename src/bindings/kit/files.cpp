/*
 * Turns the `file` argument of save and load into an encoded file system path or a bound read or
 * write method, and fills a FileArg with it. convert_file tests for str and bytes first, then for
 * __fspath__ on the type, then for the named method on the object. Both path cases share
 * convert_path, so os.fspath runs once per call.
 */
#include "bindings/kit/files.hpp"

#include "bindings/kit/convert.hpp"
#include "bindings/kit/errors.hpp"

namespace plexa::py {

namespace {

// os.fspath is asked once: a path-like object's __fspath__ may do anything.
bool convert_path(PyObject* file, FileArg& out) {
    // When this fails with a TypeError, the error is raised again as "argument 'file': ...".
    out.fspath = PyRef::steal(PyOS_FSPath(file));
    if (!out.fspath) {
        prefix_argument_error("file");
        return false;
    }
    PyObject* encoded = nullptr;  // refuses an embedded null byte
    if (!PyUnicode_FSConverter(out.fspath.get(), &encoded)) return false;
    PyRef bytes = PyRef::steal(encoded);
    out.path.emplace(PyBytes_AS_STRING(bytes.get()), size_t(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

}  // namespace

bool convert_file(PyObject* file, const char* method, FileArg& out) {
    if (PyUnicode_Check(file) || PyBytes_Check(file)) return convert_path(file, out);
    PyRef fspath;
    if (!optional_attribute(reinterpret_cast<PyObject*>(Py_TYPE(file)), "__fspath__", fspath))
        return false;
    if (fspath) return convert_path(file, out);
    if (!optional_attribute(file, method, out.method)) return false;  // raised by the object
    if (out.method) return true;
    // If the type name cannot be made, no message is formatted, but false is still returned.
    PyRef type = PyRef::steal(type_name_of(file));
    if (type)
        PyErr_Format(PyExc_TypeError,
                     "argument 'file': expected a path (str or os.PathLike) or a binary file "
                     "object with %s(), not '%U'",
                     method, type.get());
    return false;
}

}  // namespace plexa::py
