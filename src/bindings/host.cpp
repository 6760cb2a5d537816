#include "bindings/host.hpp"

#include "core/host_value.hpp"

namespace plexa::py {

namespace {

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

// The field of a host object: the item for a dict or subclass (so __missing__ takes part), the
// attribute for anything else (so properties and __getattr__ do).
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

using HostKind = HostValue::Kind;

// What the values read from one host object point into: the objects whose texts are read in
// place (fields, list items, the texts str() made) and the items of lists.
struct ReadScope {
    std::vector<PyRef> objects;
    std::vector<std::vector<HostValue>> lists;  // moving an inner vector keeps its items in place
    int depth = 0;                              // of the list being read
};

// Lists nested deeper than this end the read with RecursionError, whatever room the interpreter's
// own limit leaves: each level takes stack here and again when the text form is written.
constexpr int kMaxListDepth = 1000;

bool classify(PyObject* o, HostValue& out, ReadScope& scope);

// Reads the text in place: the caller keeps `str` alive while the value is used.
bool text_of(PyObject* str, HostValue& out) {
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
    if (PyUnicode_Check(o)) return text_of(o, out);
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
    return text && text_of(text, out);
}

// The first matching kind in the order None, bool, int, float, str, list, anything else; the
// exact types come first, since host fields are nearly always of them. The caller keeps `o`
// alive while the value is used.
bool classify(PyObject* o, HostValue& out, ReadScope& scope) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return text_of(o, out);
    if (type == &PyLong_Type) return integer_of(o, out);
    if (o == Py_None) {
        out = HostValue();
        return true;
    }
    if (type == &PyBool_Type) {
        out = HostValue{.kind = HostKind::Bool, .boolean = o == Py_True};
        return true;
    }
    if (type == &PyFloat_Type) {
        float_of(o, out);
        return true;
    }
    return classify_other(o, out, scope);
}

// Reads one field and classifies it; the field's object is held in `scope`.
bool read(PyObject* obj, Field field, PyObject* const* names, HostValue& out, ReadScope& scope) {
    PyObject* value = scope.objects.emplace_back(read_field(obj, names[field])).get();
    return value && classify(value, out, scope);
}

// Classifying these runs no Python code.
bool plain(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    // Without short cuts: the kinds of a row of fields vary, and mispredicted branches cost more.
    return (type == &PyUnicode_Type) | (type == &PyLong_Type) | (o == Py_None) |
           (type == &PyBool_Type) | (type == &PyFloat_Type);
}

// What cell_field_of says of a key that is not an exact str.
constexpr int kForeignKey = -2;

// Which of the six cell fields `key` names, -1 for any other exact str, or kForeignKey. Keys of
// dicts built in Python code are the interned names themselves; others (those json.loads makes)
// are compared by their characters.
int cell_field_of(PyObject* key, PyObject* const* names, int hint) {
    if (hint < kCellFields && key == names[hint]) return hint;
    for (int f = 0; f < kCellFields; ++f)
        if (key == names[f]) return f;
    if (!PyUnicode_CheckExact(key)) return kForeignKey;
    if (PyUnicode_KIND(key) != PyUnicode_1BYTE_KIND) return -1;
    std::string_view chars(static_cast<const char*>(PyUnicode_DATA(key)),
                           size_t(PyUnicode_GET_LENGTH(key)));
    for (int f = 0; f < kCellFields; ++f)
        if (chars == kFieldTexts[f]) return f;
    return -1;
}

// The six fields of an exact dict, found in one pass over its entries, when all are there and
// of kinds whose classification runs no Python code: then nothing can change the dict while the
// values are read in place, and the result is that of six look-ups in field order. Otherwise
// false, and the ordered read runs. So does a dict with any key but an exact str, wherever it
// stands: a look-up may compare such a key with the field name, and that runs its code.
bool plain_cell_fields(PyObject* dict, PyObject* const* names, PyObject* (&values)[kCellFields]) {
    if (PyDict_GET_SIZE(dict) < kCellFields) return false;
    unsigned found = 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (int n = 0; PyDict_Next(dict, &pos, &key, &value); ++n) {
        int f = cell_field_of(key, names, n);
        if (f == kForeignKey) return false;
        if (f < 0) continue;
        if (!plain(value)) return false;
        values[f] = value;
        found |= 1u << f;
    }
    return found == (1u << kCellFields) - 1;
}

// Items of a long list lie far apart in memory: a pass over them fetches the items ahead of the
// one it reads, and the entries of the dicts among them, so that it is not a chain of cache
// misses. The dict's entries are fetched once the dict itself has arrived.
constexpr Py_ssize_t kFetchAhead = 64;

void fetch_ahead(PyObject* list, Py_ssize_t i) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (i + kFetchAhead < n) __builtin_prefetch(PyList_GET_ITEM(list, i + kFetchAhead), 1);
    if (i + kFetchAhead / 2 < n) {
        PyObject* next = PyList_GET_ITEM(list, i + kFetchAhead / 2);
        if (PyDict_CheckExact(next)) {
            const char* keys = reinterpret_cast<const char*>(((PyDictObject*)next)->ma_keys);
            __builtin_prefetch(keys);
            __builtin_prefetch(keys + 64);
            __builtin_prefetch(keys + 128);
        }
    }
}

// Visits the items by position up to the length at the start, stopping early if host code run
// by a visit has made the list shorter. Each item is held while it is visited; a visit may take
// the reference over.
template <typename Visit>
bool for_each_item(PyObject* list, Visit visit) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
        fetch_ahead(list, i);
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        if (!visit(item)) return false;
    }
    return true;
}

// Reads the six fields of a host cell and fills the record that `make(coordinate, value)` gives
// with them; false on failure.
template <typename Make>
bool read_cell_into(PyObject* cell, Make make) {
    PyObject* const* names = field_names();
    if (!names) return false;
    HostValue f[kCellFields];
    ReadScope scope;
    PyObject* values[kCellFields];
    if (PyDict_CheckExact(cell) && plain_cell_fields(cell, names, values)) {
        for (int i = 0; i < kCellFields; ++i)
            if (!classify(values[i], f[i], scope)) return false;
    } else {
        // Each field is converted before the next is read, so the first missing one is reported.
        for (int i = 0; i < kCellFields; ++i)
            if (!read(cell, Field(i), names, f[i], scope)) return false;
    }
    std::string type_text;
    std::string_view type = f[DataType].kind == HostKind::Text
                                ? f[DataType].text
                                : std::string_view(type_text = host_plain_text(f[DataType]));
    CellData& made =
        make(Coordinate{host_row(f[Row]), host_column(f[Column])}, host_cell_value(f[Value], type));
    // Nothing else can reach the new record yet: no lock needed.
    if (f[Formula].kind != HostKind::None) made.set_formula(host_plain_text(f[Formula]));
    if (f[StyleId].kind != HostKind::None) made.set_style(host_plain_text(f[StyleId]));
    made.set_data_type_text(type);
    return true;
}

}  // namespace

CellRef read_host_cell(PyObject* cell) {
    CellRef made;
    bool ok = read_cell_into(cell, [&](Coordinate at, CellValue value) -> CellData& {
        made = CellRef::make(at, std::move(value));
        return *made;
    });
    if (!ok) return {};
    return made;
}

bool read_host_sheet(PyObject* sheet, HostSheet& out) {
    PyObject* const* names = field_names();
    if (!names) return false;
    HostValue field;
    ReadScope scope;
    if (!read(sheet, Name, names, field, scope)) return false;
    out.name = host_plain_text(field);
    if (!read(sheet, SheetState, names, field, scope)) return false;
    out.sheet_state = host_plain_text(field);
    if (!read(sheet, MergeCells, names, field, scope)) return false;
    out.merge_cells = host_merge_ranges(field);
    PyRef cells = read_field(sheet, names[Cells]);
    if (!cells) return false;
    if (!PyList_Check(cells.get())) return cast_error(cells.get(), "list");
    out.cells.reserve(size_t(PyList_GET_SIZE(cells.get())));
    return for_each_item(cells.get(), [&](PyRef& item) {
        CellRef cell = read_host_cell(item.get());
        if (!cell) return false;
        out.cells.push_back(std::move(cell));
        return true;
    });
}

bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out) {
    out.reserve(size_t(PyList_GET_SIZE(list)));
    return for_each_item(
        list, [&](PyRef& item) { return read_host_sheet(item.get(), out.emplace_back()); });
}

SheetRef HostSheet::build() && {
    return SheetRef::make(std::move(name), std::move(sheet_state), std::move(merge_cells),
                          std::move(cells));
}

CellList::Held::~Held() {
    size_t n = items_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) __builtin_prefetch(items_[i + kFetchAhead], 1);
        Py_DECREF(items_[i]);
    }
}

bool read_cell_list(PyObject* list, CellList& out) {
    PyTypeObject* readable = readable_cell_class();
    if (!readable) return false;
    out.records.reserve(size_t(PyList_GET_SIZE(list)));
    out.held.reserve(size_t(PyList_GET_SIZE(list)));
    // By position up to the length at the start, stopping early if host code run by a read has
    // made the list shorter.
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
        fetch_ahead(list, i);
        PyObject* item = PyList_GET_ITEM(list, i);
        if (Py_IS_TYPE(item, readable) || PyObject_TypeCheck(item, readable)) {
            out.records.push_back(&record<CellData>(item));
            out.held.hold(item);
            continue;
        }
        PyRef host = PyRef::borrow(item);  // held while its fields are read
        bool ok = read_cell_into(item, [&](Coordinate at, CellValue value) -> CellData& {
            return *out.records.emplace_back(&out.made.make(at, std::move(value)));
        });
        if (!ok) return false;
    }
    return true;
}

}  // namespace plexa::py
