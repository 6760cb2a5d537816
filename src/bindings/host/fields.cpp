#include "bindings/host/fields.hpp"

namespace plexa::py::host {

PyObject* const* field_names() {
    static PyObject* names[kFields] = {};
    static bool ready = false;
    if (ready) return names;
    for (size_t i = 0; i < kFields; ++i)
        if (!names[i] && !(names[i] = PyUnicode_InternFromString(kFieldTexts[i].data())))
            return nullptr;
    ready = true;
    return names;
}

PyRef read_field(PyObject* obj, PyObject* name) {
    if (PyDict_CheckExact(obj)) {
        PyObject* item = PyDict_GetItemWithError(obj, name);
        if (item) return PyRef::borrow(item);
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
        return {};
    }
    if (PyDict_Check(obj)) return PyRef::steal(PyObject_GetItem(obj, name));
    return PyRef::steal(PyObject_GetAttr(obj, name));
}

namespace {

// Lists nested deeper than this end the read with RecursionError, whatever room the interpreter's
// own limit leaves: each level takes stack here and again when the text form is written.
constexpr int kMaxListDepth = 1000;

// Reads the text in place: the caller keeps `str` alive while the value is used.
bool str_text(PyObject* str, HostValue& out) {
    if (PyUnicode_IS_COMPACT_ASCII(str)) {  // the usual case: its characters are its UTF-8
        out = HostValue{.kind = HostKind::Text,
                        .text = std::string_view(static_cast<const char*>(PyUnicode_DATA(str)),
                                                 size_t(PyUnicode_GET_LENGTH(str)))};
        return true;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str, &n);  // a lone surrogate raises here
    if (!s) return false;
    out = HostValue{.kind = HostKind::Text, .text = std::string_view(s, size_t(n))};
    return true;
}

bool integer_of(PyObject* o, HostValue& out) {
    auto* digits = reinterpret_cast<PyLongObject*>(o);
    if (PyUnstable_Long_IsCompact(digits)) {  // the usual case: one machine word
        out = HostValue{.kind = HostKind::Integer, .integer = PyUnstable_Long_CompactValue(digits)};
        return true;
    }
    long long v = PyLong_AsLongLong(o);  // beyond 64 bits: OverflowError
    if (v == -1 && PyErr_Occurred()) return false;
    out = HostValue{.kind = HostKind::Integer, .integer = v};
    return true;
}

// A float or subclass: the interpreter's conversion reads its value without calling Python.
void float_of(PyObject* o, HostValue& out) {
    out = HostValue{.kind = HostKind::Float, .number = PyFloat_AsDouble(o)};
}

// Everything but None, bool and the exact str, int and float types: subclasses, lists, and
// anything else as the text str() gives.
[[gnu::noinline]] bool classify_other(PyObject* o, HostValue& out, ReadScope& scope) {
    if (PyLong_Check(o)) return integer_of(o, out);
    if (PyFloat_Check(o)) {
        float_of(o, out);
        return true;
    }
    if (PyUnicode_Check(o)) return str_text(o, out);
    if (PyList_Check(o)) {
        // A list that holds itself, or nests too deep, ends in RecursionError.
        if (scope.depth == kMaxListDepth) {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded while reading a host list");
            return false;
        }
        if (Py_EnterRecursiveCall(" while reading a host list")) return false;
        ++scope.depth;
        std::vector<HostValue> items;
        bool ok = true;
        // str() of an item may change the list: each item is held for as long as it is used.
        for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(o); ++i) {
            PyObject* item = scope.objects.emplace_back(PyRef::borrow(PyList_GET_ITEM(o, i))).get();
            ok = classify(item, items.emplace_back(), scope);
        }
        --scope.depth;
        Py_LeaveRecursiveCall();
        if (!ok) return false;
        out =
            HostValue{.kind = HostKind::List, .items = scope.lists.emplace_back(std::move(items))};
        return true;
    }
    PyObject* text = scope.objects.emplace_back(PyRef::steal(PyObject_Str(o))).get();
    return text && str_text(text, out);
}

}  // namespace

bool classify_exact(PyObject* o, HostValue& out) {
    switch (exact_kind(o)) {
        case ExactKind::Str:
            return PyUnicode_IS_COMPACT_ASCII(o) && str_text(o, out);
        case ExactKind::Int:
            return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o)) &&
                   integer_of(o, out);
        case ExactKind::None:
            out = HostValue();
            return true;
        case ExactKind::Bool:
            out = HostValue{.kind = HostKind::Bool, .boolean = o == Py_True};
            return true;
        case ExactKind::Float:
            float_of(o, out);
            return true;
        case ExactKind::Other:
            break;
    }
    return false;
}

bool classify(PyObject* o, HostValue& out, ReadScope& scope) {
    return classify_exact(o, out) || classify_other(o, out, scope);
}

bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out, ReadScope& scope) {
    PyObject* value = scope.objects.emplace_back(read_field(obj, names[field])).get();
    return value && classify(value, out, scope);
}

}  // namespace plexa::py::host
