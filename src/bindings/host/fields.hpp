// Reading the fields of host objects: their names, the look-up, and the classification of a
// field's value into a HostValue. Internal to the host reading files (bindings/host/).
#pragma once

#include <string_view>
#include <vector>

#include "bindings/classes.hpp"
#include "core/host_value.hpp"

namespace plexa::py::host {

enum Field : uint8_t {
    Row,
    Column,
    Value,
    Formula,
    DataType,
    StyleId,
    Name,
    SheetState,
    MergeCells,
    Cells,
    kFields,
};
constexpr int kCellFields = StyleId + 1;

constexpr std::string_view kFieldTexts[kFields] = {
    "row",      "column", "value",       "formula",     "data_type",
    "style_id", "name",   "sheet_state", "merge_cells", "cells",
};

// The field names as interned strs, made once (their hashes are then cached, so each dict look-up
// costs no hashing) and kept for the process. nullptr with an exception set when they cannot be
// made; the next read tries again.
PyObject* const* field_names();

// The field of a host object: the item for a dict or subclass (so __missing__ takes part), the
// attribute for anything else (so properties and __getattr__ do).
PyRef read_field(PyObject* obj, PyObject* name);

using HostKind = HostValue::Kind;

// What the values read from one host object point into: the objects whose texts are read in
// place (fields, list items, the texts str() made) and the items of lists.
struct ReadScope {
    std::vector<PyRef> objects;
    std::vector<std::vector<HostValue>> lists;  // moving an inner vector keeps its items in place
    int depth = 0;                              // of the list being read
};

// The exact types whose values are read from the object alone, touching no interpreter state:
// str, int, None, bool, float. Other for anything else, subclasses included.
enum class ExactKind : uint8_t { Other, Str, Int, None, Bool, Float };

inline ExactKind exact_kind(PyObject* o) noexcept {
    PyTypeObject* type = Py_TYPE(o);
    // Without short cuts: the kinds of a row of fields vary, and mispredicted branches cost more.
    // At most one test holds, so the sum is that one's kind.
    return ExactKind((type == &PyUnicode_Type) * int(ExactKind::Str) +
                     (type == &PyLong_Type) * int(ExactKind::Int) +
                     (o == Py_None) * int(ExactKind::None) +
                     (type == &PyBool_Type) * int(ExactKind::Bool) +
                     (type == &PyFloat_Type) * int(ExactKind::Float));
}

// The value of an object of an exact kind, where it can be read from the object alone: a text
// already in ASCII form, an integer of one machine word, None, a bool, a float. False for
// anything else (out unchanged). Safe on any thread while nothing changes the object.
bool classify_exact(PyObject* o, HostValue& out);

// The first matching kind in the order None, bool, int, float, str, list, anything else; the
// exact types come first, since host fields are nearly always of them. The caller keeps `o`
// alive while the value is used.
bool classify(PyObject* o, HostValue& out, ReadScope& scope);

// Reads one field and classifies it; the field's object is held in `scope`.
bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out, ReadScope& scope);

}  // namespace plexa::py::host
