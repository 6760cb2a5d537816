/*
 * Turns interpreter objects into the C++ values the implementation functions take. Each convert
 * overload returns true with `out` set, or false with a Python exception pending. Integers of
 * every width go through one 64-bit read followed by a range check. Sequences are built in a local
 * vector, so `out` is left unchanged on failure. The datetime C API is imported on the first
 * datetime conversion.
 */
#include "bindings/kit/convert.hpp"

// After Python.h, which the header above brings in.
#include <datetime.h>

#include <limits>

namespace plexa::py {

// True with an empty `out` means the attribute is missing, so the caller tests `out` to tell that
// case from a found value.
bool optional_attribute(PyObject* o, const char* name, PyRef& out) {
    out = PyRef::steal(PyObject_GetAttrString(o, name));
    if (out || !PyErr_ExceptionMatches(PyExc_AttributeError)) return bool(out);
    PyErr_Clear();
    return true;
}

namespace {

bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

// The interpreter's conversion to a 64-bit integer (int, bool, __index__), then a range check.
template <typename T>
bool convert_integer(PyObject* o, T& out) {
    long long v;
    // A plain int of one digit, the usual row or column, is read in place.
    if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
        v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o));
    } else {
        v = PyLong_AsLongLong(o);
        // -1 is also a valid result, so only a pending error marks failure; an int beyond 64 bits
        // is refused here with the interpreter's own OverflowError.
        if (v == -1 && PyErr_Occurred()) return false;
    }
    // Example for uint16_t: 70000 reads fine as 64 bits but exceeds 65535, and -1 is below 0, so
    // both raise OverflowError.
    if (v < (long long)std::numeric_limits<T>::min() ||
        v > (long long)std::numeric_limits<T>::max())
        return out_of_range();
    out = T(v);
    return true;
}

// numpy's boolean scalar type: a static type of an extension with that name. A class made in
// Python is a heap type, whatever it is called.
bool is_numpy_bool(PyTypeObject* type) {
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return false;
    std::string_view name = type->tp_name;
    return name == "numpy.bool" || name == "numpy.bool_";
}

// Refuses a str and anything that is not a sequence, then converts each item in turn.
template <typename T>
bool convert_sequence(PyObject* o, std::vector<T>& out, const char* str_message) {
    // A str is itself a sequence, so it is refused before the sequence test, with the caller's own
    // message.
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, str_message);
        return false;
    }
    // An object without the sequence protocol still passes when it is registered as
    // collections.abc.Sequence.
    if (!PySequence_Check(o)) {
        static PyObject* abc_sequence = nullptr;  // kept for the process; retried on failure
        if (!abc_sequence) {
            PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
            if (!abc) return false;
            abc_sequence = PyObject_GetAttrString(abc.get(), "Sequence");
            if (!abc_sequence) return false;
        }
        int registered = PyObject_IsInstance(o, abc_sequence);
        if (registered < 0) return false;
        if (!registered) return cast_error(o, "Sequence");
    }
    PyRef it = PyRef::steal(PyObject_GetIter(o));
    if (!it) return false;
    // Items gather in a local vector, so a failure partway through leaves `out` as it was.
    std::vector<T> items;
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
        T v{};
        if (!convert(item.get(), v)) return false;
        items.push_back(std::move(v));
    }
    // PyIter_Next returns null both at the end and on error; only a pending error tells them
    // apart.
    if (PyErr_Occurred()) return false;
    out = std::move(items);
    return true;
}

}  // namespace

bool convert(PyObject* o, uint32_t& out) { return convert_integer(o, out); }
bool convert(PyObject* o, uint16_t& out) { return convert_integer(o, out); }
bool convert(PyObject* o, int32_t& out) { return convert_integer(o, out); }

// An exact float is read directly; anything else goes through PyFloat_AsDouble, where -1.0 is
// ambiguous, so a pending error marks failure.
bool convert(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

// Only True, False and numpy's bool are taken; an int such as 1 is refused with a TypeError.
bool convert(PyObject* o, bool& out) {
    if (PyBool_Check(o)) {
        out = o == Py_True;
        return true;
    }
    if (is_numpy_bool(Py_TYPE(o))) {
        int t = PyObject_IsTrue(o);
        if (t < 0) return false;
        out = t != 0;
        return true;
    }
    return cast_error(o, "bool");
}

bool convert(PyObject* o, std::string_view& out) {
    if (!PyUnicode_Check(o)) return cast_error(o, "str");
    // An ASCII str is its own UTF-8.
    if (PyUnicode_IS_COMPACT_ASCII(o)) {
        out = std::string_view(static_cast<const char*>(PyUnicode_DATA(o)),
                               size_t(PyUnicode_GET_LENGTH(o)));
        return true;
    }
    // Any other str uses the interpreter's cached UTF-8, which lives as long as `o`; a lone
    // surrogate makes the encoding fail.
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = std::string_view(s, size_t(n));
    return true;
}

bool convert(PyObject* o, std::string& out) {
    std::string_view v;
    if (!convert(o, v)) return false;
    out.assign(v);
    return true;
}

bool convert(PyObject* o, DateTime& out) {
    if (!PyDateTimeAPI) {
        // If the import fails, PyDateTimeAPI stays null with an error pending, and the next call
        // tries again.
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return false;
    }
    if (!PyDateTime_Check(o)) return cast_error(o, "datetime");
    if (PyDateTime_DATE_GET_TZINFO(o) != Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected a datetime without tzinfo");
        return false;
    }
    int y = PyDateTime_GET_YEAR(o), mo = PyDateTime_GET_MONTH(o), d = PyDateTime_GET_DAY(o);
    int h = PyDateTime_DATE_GET_HOUR(o), mi = PyDateTime_DATE_GET_MINUTE(o);
    int s = PyDateTime_DATE_GET_SECOND(o), us = PyDateTime_DATE_GET_MICROSECOND(o);
    if (!is_valid_date(y, mo, d)) {
        PyErr_SetString(PyExc_ValueError, "invalid or out-of-range date");
        return false;
    }
    // Microseconds are scaled to nanoseconds: 250000 µs is checked and stored as 250000000.
    if (!is_valid_time(h, mi, s, int64_t(us) * 1000)) {
        PyErr_SetString(PyExc_ValueError, "invalid or out-of-range time");
        return false;
    }
    out = DateTime{int32_t(y),  uint8_t(mo), uint8_t(d),         uint8_t(h),
                   uint8_t(mi), uint8_t(s),  uint32_t(us) * 1000};
    return true;
}

// The list is borrowed, not held, so it is valid only while the caller's argument lives.
bool convert(PyObject* o, ListArg& out) {
    if (!PyList_Check(o)) return cast_error(o, "list");
    out.list = o;
    return true;
}

bool convert(PyObject* o, SequenceArg<uint32_t>& out) {
    return convert_sequence(o, out.items, "a str cannot be taken as a sequence of numbers");
}
bool convert(PyObject* o, SequenceArg<uint16_t>& out) {
    return convert_sequence(o, out.items, "a str cannot be taken as a sequence of numbers");
}
bool convert(PyObject* o, SequenceArg<std::string>& out) {
    return convert_sequence(o, out.items,
                            "a str cannot be taken as a sequence of names; give a single name "
                            "inside a list");
}

}  // namespace plexa::py
