#include "bindings/host/fields.hpp"

namespace plexa::py::host {

namespace {

// Whether str_key_table reads a dict as PyDict_Next does: a dict of str keys with a deleted
// entry among them, made here, read both ways.
[[maybe_unused]] bool dict_layout_reads_right(PyObject* const* names) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return false;
    for (size_t i = 0; i < kFields; ++i)
        if (PyDict_SetItem(dict.get(), names[i], names[(i + 1) % kFields]) < 0) return false;
    if (PyDict_DelItem(dict.get(), names[Value]) < 0) return false;
    std::vector<StrKeyEntry> seen;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) seen.push_back({key, value});
    size_t at = 0;
    for (const StrKeyEntry& e : str_key_table(dict.get())) {
        if (!e.value) continue;
        if (at == seen.size() || e.key != seen[at].key || e.value != seen[at].value) return false;
        ++at;
    }
    return at == seen.size() && at == kFields - 1;
}

}  // namespace

PyObject* const* field_names() {
    static PyObject* names[kFields] = {};
    static bool ready = false;
    if (ready) return names;
    for (size_t i = 0; i < kFields; ++i)
        if (!names[i] && !(names[i] = PyUnicode_InternFromString(kFieldTexts[i].data())))
            return nullptr;
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
    dict_layout_checked = dict_layout_reads_right(names);
    PyErr_Clear();  // a check that could not run leaves the in-place reading off, and no error
#endif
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
    if (ascii_text(str, out)) return true;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str, &n);  // a lone surrogate raises here
    if (!s) return false;
    out = HostValue{.kind = HostKind::Text, .text = std::string_view(s, size_t(n))};
    return true;
}

bool integer_of(PyObject* o, HostValue& out) {
    if (compact_integer(o, out)) return true;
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

bool classify(PyObject* o, HostValue& out, ReadScope& scope) {
    return classify_exact(o, out) || classify_other(o, out, scope);
}

bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out, ReadScope& scope) {
    PyObject* value = scope.objects.emplace_back(read_field(obj, names[field])).get();
    return value && classify(value, out, scope);
}

}  // namespace plexa::py::host
