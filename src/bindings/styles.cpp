// The book's cell formats as Python sees them: `Book.styles` and `Service.styles` (a dict of style
// ids to dicts of format properties, copied in and out), and the table that a save writes.
#include <string>

#include "bindings/sheet_list.hpp"

namespace plexa::py {

namespace {

// One property value as the format code takes it; false with an error set when reading it failed.
// An int too large for 64 bits becomes one that no property takes, and an object of another type
// a text with a NUL inside, which no property takes either: both are refused with what the
// property takes.
bool property_value(PyObject* o, xlsx::PropertyValue& out) {
    if (PyBool_Check(o)) {
        out = o == Py_True;
    } else if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        out = int64_t(overflow ? INT64_MAX : v);
    } else if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
    } else if (PyUnicode_Check(o)) {
        std::string s;
        if (!convert(o, s)) return false;
        out = std::move(s);
    } else {
        out = std::string(1, '\0');
    }
    return true;
}

bool style_error(PyObject* id, PyObject* name, const std::string& expected, PyObject* value) {
    if (expected.empty()) {
        PyErr_Format(PyExc_ValueError, "style %R: unknown format property %R", id, name);
    } else {
        PyErr_Format(PyExc_ValueError, "style %R, property %R: expected %s, got %R", id, name,
                     expected.c_str(), value);
    }
    return false;
}

// The mapping's (key, value) pairs as a list, or nullptr with a TypeError naming `what`.
PyRef items_of(PyObject* mapping, const char* what) {
    if (!PyDict_Check(mapping)) {
        static PyObject* abc_mapping = nullptr;  // kept for the process; retried on failure
        if (!abc_mapping) {
            PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
            if (!abc) return PyRef();
            abc_mapping = PyObject_GetAttrString(abc.get(), "Mapping");
            if (!abc_mapping) return PyRef();
        }
        int is_mapping = PyObject_IsInstance(mapping, abc_mapping);
        if (is_mapping < 0) return PyRef();
        if (!is_mapping) {
            PyRef type = PyRef::steal(type_name_of(mapping));
            if (type) PyErr_Format(PyExc_TypeError, "%s, not '%U'", what, type.get());
            return PyRef();
        }
    }
    return PyRef::steal(PyMapping_Items(mapping));
}

// Reads `styles` (a mapping of style ids to mappings of properties) into `out`, each property
// checked by what it takes; `subject` names the mapping in messages.
bool convert_styles(PyObject* styles, const char* subject, BookStyles& out) {
    std::string what =
        std::string(subject) + ": expected a mapping of style ids to dicts of format properties";
    PyRef items = items_of(styles, what.c_str());
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* id = PyTuple_GET_ITEM(pair, 0);
        std::string id_text;
        if (!PyUnicode_Check(id) || !convert(id, id_text)) {
            if (!PyErr_Occurred()) {
                PyRef type = PyRef::steal(type_name_of(id));
                if (type)
                    PyErr_Format(PyExc_TypeError, "%s: style ids are str, not '%U'", subject,
                                 type.get());
            }
            return false;
        }
        std::string expected = "style '" + id_text + "': expected a dict of format properties";
        PyRef properties = items_of(PyTuple_GET_ITEM(pair, 1), expected.c_str());
        if (!properties) return false;
        xlsx::FormatSpec spec;
        StyleProperties named;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(properties.get()); ++k) {
            PyObject* prop = PyList_GET_ITEM(properties.get(), k);
            PyObject* name = PyTuple_GET_ITEM(prop, 0);
            PyObject* value = PyTuple_GET_ITEM(prop, 1);
            std::string name_text;
            if (!PyUnicode_Check(name)) return style_error(id, name, "", value);
            if (!convert(name, name_text)) return false;
            xlsx::PropertyValue v;
            if (!property_value(value, v)) return false;
            if (auto takes = xlsx::set_property(spec, name_text, v))
                return style_error(id, name, *takes, value);
            named.emplace_back(std::move(name_text), std::move(v));
        }
        out.emplace_back(std::move(id_text), std::move(named));
    }
    return true;
}

PyObject* value_object(const StyleValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return PyBool_FromLong(*b);
    if (auto* i = std::get_if<int64_t>(&v)) return PyLong_FromLongLong(*i);
    if (auto* d = std::get_if<double>(&v)) return PyFloat_FromDouble(*d);
    const std::string& s = std::get<std::string>(v);
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "strict");
}

PyObject* text_object(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "backslashreplace");
}

// The styles' formats added to `out`; false with a ValueError naming the style id and the
// property when one is not a property the format takes (a forged snapshot's: the setters let
// no other in).
bool add_to_table(const BookStyles& styles, xlsx::StyleTable& out) {
    for (const auto& [id, properties] : styles) {
        xlsx::FormatSpec spec;
        for (const auto& [name, value] : properties) {
            std::optional<std::string> takes = xlsx::set_property(spec, name, value);
            if (!takes) continue;
            PyRef id_object = PyRef::steal(text_object(id));
            PyRef name_object = PyRef::steal(text_object(name));
            PyRef value_shown = PyRef::steal(value_object(value));
            if (!id_object || !name_object || !value_shown) return false;
            return style_error(id_object.get(), name_object.get(), *takes, value_shown.get());
        }
        out.emplace_back(id, std::move(spec));
    }
    return true;
}

}  // namespace

PyObject* list_styles(PyObject* self) {
    BookStyles styles;
    {
        const SheetList& list = sheet_list_of(self);
        SharedGuard g(list.lock);
        styles = list.styles;
    }
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [id, properties] : styles) {
        PyRef inner = PyRef::steal(PyDict_New());
        if (!inner) return nullptr;
        for (const auto& [name, value] : properties) {
            PyRef v = PyRef::steal(value_object(value));
            if (!v || PyDict_SetItemString(inner.get(), name.c_str(), v.get()) < 0) return nullptr;
        }
        PyRef key = PyRef::steal(PyUnicode_DecodeUTF8(id.data(), Py_ssize_t(id.size()), "strict"));
        if (!key || PyDict_SetItem(dict.get(), key.get(), inner.get()) < 0) return nullptr;
    }
    return dict.release();
}

int list_set_styles(PyObject* self, PyObject* value) {
    BookStyles styles;
    if (!convert_styles(value, "styles", styles)) return -1;
    {
        SheetList& list = sheet_list_of(self);
        ExclusiveGuard g(list.lock);
        std::swap(list.styles, styles);
    }
    return 0;  // the old styles go here, with no lock held
}

bool style_table(PyObject* self, PyObject* argument, xlsx::StyleTable& out) {
    BookStyles given;
    if (argument && !convert_styles(argument, "argument 'styles'", given)) return false;
    BookStyles own;
    {
        const SheetList& list = sheet_list_of(self);
        SharedGuard g(list.lock);
        own = list.styles;
    }
    return add_to_table(own, out) && add_to_table(given, out);
}

bool check_styles(const BookStyles& styles) {
    xlsx::StyleTable table;
    return add_to_table(styles, table);
}

}  // namespace plexa::py
