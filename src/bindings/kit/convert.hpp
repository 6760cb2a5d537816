// Conversions between Python objects and the C++ values the implementation functions take and
// return. Each convert() returns false with a Python error set; the binding adds the argument
// prefix to a TypeError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/kit/errors.hpp"
#include "core/cell_value.hpp"

namespace plexa::py {

// ---- Python -> C++ ----

// `o.name` in `out`, or a null reference when it has none; false when looking it up raised
// anything but AttributeError (which propagates, unlike hasattr's swallowing).
bool optional_attribute(PyObject* o, const char* name, PyRef& out);

bool convert(PyObject* o, uint32_t& out);  // rows: 0..4294967295
bool convert(PyObject* o, uint16_t& out);  // columns: 0..65535
bool convert(PyObject* o, int32_t& out);
bool convert(PyObject* o, double& out);  // exact float, else the interpreter's float conversion
bool convert(PyObject* o, bool& out);    // bool, or numpy's own boolean type
bool convert(PyObject* o, std::string_view& out);  // UTF-8, valid while `o` lives
bool convert(PyObject* o, std::string& out);
inline bool convert(PyObject* o, PyObject*& out) {
    out = o;
    return true;
}

// A naive datetime.datetime (or subclass), valid as a calendar date and time.
bool convert(PyObject* o, DateTime& out);

// A `list` argument (subclasses accepted), borrowed.
struct ListArg {
    PyObject* list = nullptr;
};
bool convert(PyObject* o, ListArg& out);

// A sequence other than a str, read once by iteration; each item converted as T.
template <typename T>
struct SequenceArg {
    std::vector<T> items;
};
bool convert(PyObject* o, SequenceArg<uint32_t>& out);
bool convert(PyObject* o, SequenceArg<uint16_t>& out);
bool convert(PyObject* o, SequenceArg<std::string>& out);

// ---- C++ -> Python (new references, nullptr with an error set) ----

inline PyObject* to_py(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogatepass");
}
inline PyObject* to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(bool b) { return PyBool_FromLong(b); }
inline PyObject* to_py(uint32_t v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_py(uint16_t v) { return PyLong_FromLong(v); }
inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
template <typename T>
PyObject* to_py(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return to_py(*v);
}

}  // namespace plexa::py
