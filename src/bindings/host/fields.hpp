// Reading the fields of host objects: their names, the look-up, and the classification of a
// field's value into a HostValue. Internal to the host reading files (bindings/host/).
#pragma once

#include <span>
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

// The text of a str whose characters are its UTF-8 (compact ASCII, the usual case), read in
// place; false for any other str.
inline bool ascii_text(PyObject* str, HostValue& out) noexcept {
    if (!PyUnicode_IS_COMPACT_ASCII(str)) return false;
    out = HostValue{.kind = HostKind::Text,
                    .text = std::string_view(static_cast<const char*>(PyUnicode_DATA(str)),
                                             size_t(PyUnicode_GET_LENGTH(str)))};
    return true;
}

// The value of an int of one machine word (the usual case); false for any other int.
inline bool compact_integer(PyObject* o, HostValue& out) noexcept {
    auto* digits = reinterpret_cast<PyLongObject*>(o);
    if (!PyUnstable_Long_IsCompact(digits)) return false;
    out = HostValue{.kind = HostKind::Integer, .integer = PyUnstable_Long_CompactValue(digits)};
    return true;
}

// The value of an object of an exact kind, where it can be read from the object alone: a text
// already in ASCII form, an integer of one machine word, None, a bool, a float. False for
// anything else (out unchanged). Safe on any thread while nothing changes the object. Inline:
// the first pass over a long list calls it six times a cell.
inline bool classify_exact(PyObject* o, HostValue& out) noexcept {
    switch (exact_kind(o)) {
        case ExactKind::Str:
            return ascii_text(o, out);
        case ExactKind::Int:
            return compact_integer(o, out);
        case ExactKind::None:
            out = HostValue();
            return true;
        case ExactKind::Bool:
            out = HostValue{.kind = HostKind::Bool, .boolean = o == Py_True};
            return true;
        case ExactKind::Float:
            out = HostValue{.kind = HostKind::Float, .number = PyFloat_AS_DOUBLE(o)};
            return true;
        case ExactKind::Other:
            break;
    }
    return false;
}

// The entries of an exact dict, read in place where the dict has a table of its own whose keys
// are all exact strs (a dict literal, dict(...), json.loads): what a pass of PyDict_Next visits,
// without a call per entry. A deleted entry has a null value. Empty where that is not so, and
// wherever the interpreter's layout of such a table is not the one checked below.
struct StrKeyEntry {
    PyObject* key;
    PyObject* value;
};
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
// The head of a dict's table on 3.12 and 3.13 (private to the interpreter): the index of
// 2^log2_index_bytes bytes follows, then the entries.
struct DictKeysHead {
    Py_ssize_t refcnt;
    uint8_t log2_size, log2_index_bytes, kind;
    uint32_t version;
    Py_ssize_t usable, nentries;
};
static_assert(sizeof(DictKeysHead) == 4 * sizeof(Py_ssize_t));
constexpr uint8_t kStrKeysKind = 1;  // a combined table of exact str keys
// Set once a dict made by field_names() read the same in place as through PyDict_Next.
inline bool dict_layout_checked = false;

// The entries as the layout above places them, checked or not.
inline std::span<const StrKeyEntry> str_key_table(PyObject* dict) noexcept {
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    if (d->ma_values) return {};
    auto* keys = reinterpret_cast<const DictKeysHead*>(d->ma_keys);
    if (keys->kind != kStrKeysKind) return {};
    const char* entries =
        reinterpret_cast<const char*>(keys + 1) + (size_t(1) << keys->log2_index_bytes);
    return {reinterpret_cast<const StrKeyEntry*>(entries), size_t(keys->nentries)};
}

inline std::span<const StrKeyEntry> str_key_entries(PyObject* dict) noexcept {
    if (!dict_layout_checked) return {};
    return str_key_table(dict);
}
#else
inline std::span<const StrKeyEntry> str_key_entries(PyObject*) noexcept { return {}; }
#endif

// The first matching kind in the order None, bool, int, float, str, list, anything else; the
// exact types come first, since host fields are nearly always of them. The caller keeps `o`
// alive while the value is used.
bool classify(PyObject* o, HostValue& out, ReadScope& scope);

// Reads one field and classifies it; the field's object is held in `scope`.
bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out, ReadScope& scope);

}  // namespace plexa::py::host
