#include "bindings/host.hpp"


#include <algorithm>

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

// The exact types whose values are read from the object alone, touching no interpreter state:
// a text already in ASCII form, an integer of one machine word, None, a bool, a float. False for
// anything else (out unchanged). Safe on any thread while nothing changes the object.
bool classify_plain(PyObject* o, HostValue& out) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type) {
        if (!PyUnicode_IS_COMPACT_ASCII(o)) return false;
        return text_of(o, out);
    }
    if (type == &PyLong_Type) {
        if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) return false;
        return integer_of(o, out);
    }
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
    return false;
}

// The first matching kind in the order None, bool, int, float, str, list, anything else; the
// exact types come first, since host fields are nearly always of them. The caller keeps `o`
// alive while the value is used.
bool classify(PyObject* o, HostValue& out, ReadScope& scope) {
    return classify_plain(o, out) || classify_other(o, out, scope);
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
constexpr size_t kFetchAhead = 64;

void fetch_ahead(PyObject* const* items, size_t i, size_t end) {
    if (i + kFetchAhead < end) __builtin_prefetch(items[i + kFetchAhead], 1);
    if (i + kFetchAhead / 2 < end) {
        PyObject* next = items[i + kFetchAhead / 2];
        if (PyDict_CheckExact(next)) {
            const char* keys = reinterpret_cast<const char*>(((PyDictObject*)next)->ma_keys);
            __builtin_prefetch(keys);
            __builtin_prefetch(keys + 64);
            __builtin_prefetch(keys + 128);
        }
    }
}

PyObject* const* items_of(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->ob_item; }

// Visits positions from..n-1 of a list (n: its length when reading began), stopping early if
// host code run by a visit has made the list shorter. Each item is held while it is visited.
// The number of positions visited, or -1 when a visit failed.
template <typename Visit>
Py_ssize_t for_each_item(PyObject* list, Py_ssize_t from, Py_ssize_t n, Visit visit) {
    Py_ssize_t i = from;
    for (; i < n && i < PyList_GET_SIZE(list); ++i) {
        fetch_ahead(items_of(list), size_t(i), size_t(PyList_GET_SIZE(list)));
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        if (!visit(item.get(), size_t(i))) return -1;
    }
    return i;
}

// Makes the record of a host cell from its six fields: C++ alone.
template <typename Make>
void build_cell(const HostValue (&f)[kCellFields], Make make) {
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
}

// A cell's six fields as read, left unset until each is classified (which writes it whole):
// setting six values to None first was a large share of reading a plain cell.
union CellFields {
    CellFields() {}
    HostValue f[kCellFields];
};

// Reads the six fields of a host cell and fills the record that `make(coordinate, value)` gives
// with them; false on failure.
template <typename Make>
bool read_cell_into(PyObject* cell, PyObject* const* names, Make make) {
    CellFields fields;
    ReadScope scope;
    PyObject* values[kCellFields];
    if (PyDict_CheckExact(cell) && plain_cell_fields(cell, names, values)) {
        for (int i = 0; i < kCellFields; ++i)
            if (!classify(values[i], fields.f[i], scope)) return false;
    } else {
        // Each field is converted before the next is read, so the first missing one is reported.
        for (int i = 0; i < kCellFields; ++i)
            if (!read(cell, Field(i), names, fields.f[i], scope)) return false;
    }
    build_cell(fields.f, make);
    return true;
}

CellRef read_cell(PyObject* cell, PyObject* const* names) {
    CellRef made;
    bool ok = read_cell_into(cell, names, [&](Coordinate at, CellValue value) -> CellData& {
        made = CellRef::make(at, std::move(value));
        return *made;
    });
    if (!ok) return {};
    return made;
}

// ---- long lists: a first pass on the worker pool ----
//
// A long list of cells is read in two passes. The first runs on the worker pool while this
// thread holds the interpreter lock and waits, so no Python code runs and nothing changes the
// list or its items meanwhile. It takes the cells whose reading only reads memory: exact dicts
// whose six fields are of the plain kinds (and, for a search, ReadableCell items); it touches no
// reference count and makes no Python object. The second pass, on this thread, reads what is left
// in list order. From the first cell whose reading may run Python code on (or fail), it reads
// every later cell itself again, since that code may have changed them. So the outcome, errors
// and their order included, is that of reading the list item by item.

// Lists shorter than this are read item by item: the pool costs more than it saves.
constexpr size_t kPoolRead = 4096;
constexpr size_t kPoolReadGrain = 512;

// What the first pass did with an item.
enum class Pass : uint8_t {
    Taken,    // read into its record
    Convert,  // reading it needs the interpreter (a text's UTF-8 form, a big integer), runs no
              // Python code and cannot change other items
    Host,     // reading it may run Python code, or fail
};

// The first pass over one host cell: Taken once `make` has made its record, or what is left.
template <typename Make>
Pass read_plain_cell(PyObject* cell, PyObject* const* names, Make make) {
    PyObject* values[kCellFields];
    if (!PyDict_CheckExact(cell) || !plain_cell_fields(cell, names, values)) return Pass::Host;
    CellFields fields;
    for (int i = 0; i < kCellFields; ++i)
        if (!classify_plain(values[i], fields.f[i])) return Pass::Convert;
    build_cell(fields.f, make);
    return Pass::Taken;
}

// Reads positions 0..n-1 on the worker pool, in pieces that fetch their items ahead: each piece
// gets its `take` from `start_piece()` and runs `take(i)` for its positions.
template <typename StartPiece>
std::vector<Pass> first_pass(PyObject* const* items, size_t n, StartPiece start_piece) {
    std::vector<Pass> passes(n);
    for_each_piece(n, kPoolReadGrain, [&](size_t begin, size_t end) {
        auto take = start_piece();
        for (size_t i = begin; i != end; ++i) {
            fetch_ahead(items, i, end);
            passes[i] = take(i);
        }
    });
    return passes;
}

// The first position from `from` on that the second pass must read item by item (n if none),
// reading the Convert items before it with `convert(i)`; npos when a conversion failed.
constexpr size_t kFailed = size_t(-1);

template <typename Convert>
size_t second_pass(const std::vector<Pass>& passes, Convert convert) {
    for (size_t i = 0; i < passes.size(); ++i) {
        if (passes[i] == Pass::Host) return i;
        if (passes[i] == Pass::Convert && !convert(i)) return kFailed;
    }
    return passes.size();
}

// ---- sheets ----

// Values whose reading runs no Python code: the plain kinds (any text) and exact lists of them,
// a few levels deep.
bool runs_no_code(PyObject* o, int depth = 0) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type || type == &PyLong_Type || o == Py_None || type == &PyBool_Type ||
        type == &PyFloat_Type)
        return true;
    if (type != &PyList_Type || depth == 3) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
        if (!runs_no_code(PyList_GET_ITEM(o, i), depth + 1)) return false;
    return true;
}

// The cells list of a host sheet whose reading (but for its cells) runs no Python code: an exact
// dict with exact str keys alone, whose name, state and merged ranges are such values and whose
// cells are an exact list. Null otherwise.
PyObject* plain_sheet_cells(PyObject* sheet, PyObject* const* names) {
    if (!PyDict_CheckExact(sheet)) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(sheet, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return nullptr;
    for (Field f : {Name, SheetState, MergeCells}) {
        PyObject* v = PyDict_GetItemWithError(sheet, names[f]);  // compares strs alone
        if (!v || !runs_no_code(v)) return nullptr;
    }
    PyObject* cells = PyDict_GetItemWithError(sheet, names[Cells]);
    return cells && PyList_CheckExact(cells) ? cells : nullptr;
}

// A sheet's name, state and merged ranges, and its cells list (not yet read).
bool read_sheet_head(PyObject* sheet, PyObject* const* names, HostSheet& out, PyRef& cells) {
    HostValue field;
    ReadScope scope;
    if (!read(sheet, Name, names, field, scope)) return false;
    out.name = host_plain_text(field);
    if (!read(sheet, SheetState, names, field, scope)) return false;
    out.sheet_state = host_plain_text(field);
    if (!read(sheet, MergeCells, names, field, scope)) return false;
    out.merge_cells = host_merge_ranges(field);
    cells = read_field(sheet, names[Cells]);
    if (!cells) return false;
    if (!PyList_Check(cells.get())) return cast_error(cells.get(), "list");
    return true;
}

// Reads the cells of a sheet item by item from position `from` on (n: the list's length when
// reading began) into `out`, which already holds the cells before `from`.
bool read_sheet_cells(PyObject* cells, PyObject* const* names, size_t from, size_t n,
                      std::vector<CellRef>& out) {
    out.resize(std::max(out.size(), n));
    Py_ssize_t read = for_each_item(cells, Py_ssize_t(from), Py_ssize_t(n),
                                    [&](PyObject* item, size_t i) {
                                        return bool(out[i] = read_cell(item, names));
                                    });
    if (read < 0) return false;
    out.resize(size_t(read));
    return true;
}

bool read_sheet(PyObject* sheet, PyObject* const* names, HostSheet& out) {
    PyRef cells;
    if (!read_sheet_head(sheet, names, out, cells)) return false;
    return read_sheet_cells(cells.get(), names, 0, size_t(PyList_GET_SIZE(cells.get())),
                            out.cells);
}

// The leading sheets whose reading runs no Python code but in their cells, read but for their
// cells, with the cells lists; stops at the first other sheet. Only worth it when their cells
// are many.
size_t read_plain_heads(PyObject* list, PyObject* const* names, std::vector<HostSheet>& out,
                        std::vector<PyRef>& cell_lists) {
    size_t total = 0;
    for (Py_ssize_t s = 0; s < PyList_GET_SIZE(list); ++s) {
        PyObject* sheet = PyList_GET_ITEM(list, s);
        PyObject* cells = plain_sheet_cells(sheet, names);
        if (!cells) break;
        PyRef held;
        if (!read_sheet_head(sheet, names, out.emplace_back(), held)) {
            // Read again in order by the second pass, which reports this.
            PyErr_Clear();
            out.pop_back();
            break;
        }
        cell_lists.push_back(std::move(held));
        total += size_t(PyList_GET_SIZE(cells));
    }
    return total;
}

}  // namespace

bool read_host_sheets(PyObject* list, std::vector<HostSheet>& out) {
    PyObject* const* names = field_names();
    if (!names) return false;
    Py_ssize_t n = PyList_GET_SIZE(list);
    out.reserve(size_t(n));
    size_t next = 0;  // the first sheet read item by item
    std::vector<PyRef> cell_lists;
    if (read_plain_heads(list, names, out, cell_lists) < kPoolRead) {
        out.clear();
    } else {
        // The cells of the plain sheets, numbered through: sheet k's from starts[k] on.
        std::vector<size_t> starts{0};
        std::vector<PyObject* const*> items;
        for (size_t k = 0; k < cell_lists.size(); ++k) {
            size_t len = size_t(PyList_GET_SIZE(cell_lists[k].get()));
            starts.push_back(starts.back() + len);
            items.push_back(items_of(cell_lists[k].get()));
            out[k].cells.resize(len);
        }
        std::vector<PyObject*> all(starts.back());
        for (size_t k = 0; k < items.size(); ++k)
            std::copy(items[k], items[k] + (starts[k + 1] - starts[k]), all.begin() + starts[k]);
        constexpr size_t kNone = size_t(-1);
        auto sheet_of = [&](size_t at) {
            return size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        };
        auto slot = [&](size_t at) -> CellRef& {
            size_t k = sheet_of(at);
            return out[k].cells[at - starts[k]];
        };
        std::vector<Pass> passes = first_pass(all.data(), all.size(), [&] {
            // A piece runs left to right: its sheet is found once and then followed.
            return [&, batch = std::make_unique<CellBatch>(), k = kNone](size_t at) mutable {
                if (k == kNone || at >= starts[k + 1]) k = sheet_of(at);
                CellRef& cell = out[k].cells[at - starts[k]];
                return read_plain_cell(all[at], names, [&](Coordinate c, CellValue v) -> CellData& {
                    cell = batch->make(c, std::move(v));
                    return *cell;
                });
            };
        });
        size_t stop = second_pass(
            passes, [&](size_t at) { return bool(slot(at) = read_cell(all[at], names)); });
        if (stop == kFailed) return false;
        next = cell_lists.size();
        if (stop < all.size()) {
            // Python code may run from here on: the rest of this sheet and every later one are
            // read item by item.
            size_t k = sheet_of(stop), i = stop - starts[k];
            out.resize(k + 1);
            PyObject* cells = cell_lists[k].get();
            size_t len = starts[k + 1] - starts[k];
            if (!read_sheet_cells(cells, names, i, len, out[k].cells)) return false;
            next = k + 1;
        }
    }
    return for_each_item(list, Py_ssize_t(next), n, [&](PyObject* sheet, size_t) {
               return read_sheet(sheet, names, out.emplace_back());
           }) >= 0;
}

SheetRef HostSheet::build() && {
    return SheetRef::make(std::move(name), std::move(sheet_state), std::move(merge_cells),
                          std::move(cells));
}

CellArena& CellList::Arenas::local() { return arenas_.local(); }

bool CellList::Arenas::owns(const CellData* cell) const noexcept {
    return arenas_.any([cell](const CellArena& a) { return a.owns(cell); });
}

void CellList::Arenas::clear() noexcept {
    arenas_.each([](CellArena& a) { a.clear(); });
}

// Drops the counts in ReadableCell records from position `from` on.
void uncount(CellList& list, size_t from) noexcept {
    auto drop = [&](size_t i) {
        if (size_t ahead = i + kFetchAhead; ahead < list.size && list.counted[ahead])
            __builtin_prefetch(list.slots[ahead], 1);
        if (list.counted[i]) CellRef::adopt(list.slots[i]);
        list.counted[i] = false;
    };
    if (list.size - from >= kPoolRead) {
        try {
            for_each_index(list.size - from, [&](size_t k) { drop(from + k); }, kPoolReadGrain * 4);
            return;
        } catch (...) {
            // The pool could not start: what it left is dropped here (drop is idempotent).
        }
    }
    for (size_t i = from; i < list.size; ++i) drop(i);
}

void CellList::release() noexcept {
    uncount(*this, 0);
    size = 0;
    made.clear();
}

bool read_cell_list(PyObject* list, CellList& out) {
    PyTypeObject* readable = readable_cell_class();
    PyObject* const* names = field_names();
    if (!readable || !names) return false;
    size_t n = size_t(PyList_GET_SIZE(list));
    out.slots.reset(new CellData*[n]);
    out.counted.reset(new bool[n]());  // none counted, should the first pass stop part way
    CellArena& arena = out.made.local();  // this thread's
    // A ReadableCell item gives its record, counted in (a relaxed count on the record: safe on
    // any thread); a host cell is read into a record.
    auto take_readable = [&](PyObject* item, size_t i) {
        CellData* cell = &record<CellData>(item);
        cell->retain();
        out.slots[i] = cell;
        out.counted[i] = true;
    };
    auto read_item = [&](PyObject* item, size_t i) {
        out.counted[i] = false;
        if (PyObject_TypeCheck(item, readable)) {
            take_readable(item, i);
            return true;
        }
        PyRef host = PyRef::borrow(item);  // held while its fields are read
        return read_cell_into(item, names, [&](Coordinate at, CellValue value) -> CellData& {
            return *(out.slots[i] = &arena.make(at, std::move(value)));
        });
    };
    size_t from = 0;
    if (n >= kPoolRead) {
        PyObject* const* items = items_of(list);
        out.size = n;  // so that a failure from here on drops the counts taken
        std::vector<Pass> passes = first_pass(items, n, [&] {
            return [&, piece_arena = &out.made.local()](size_t i) {
                PyObject* item = items[i];
                out.counted[i] = false;
                if (Py_IS_TYPE(item, readable)) {
                    take_readable(item, i);
                    return Pass::Taken;
                }
                return read_plain_cell(item, names, [&](Coordinate at, CellValue v) -> CellData& {
                    return *(out.slots[i] = &piece_arena->make(at, std::move(v)));
                });
            };
        });
        from = second_pass(passes, [&](size_t i) { return read_item(items[i], i); });
        if (from == kFailed) return false;
        // The first pass's counts from here on go: these positions are read again.
        uncount(out, from);
    }
    out.size = from;
    Py_ssize_t read = for_each_item(list, Py_ssize_t(from), Py_ssize_t(n), [&](PyObject* item, size_t i) {
        bool ok = read_item(item, i);
        out.size = i + 1;
        return ok;
    });
    if (read < 0) return false;
    out.size = size_t(read);
    return true;
}

}  // namespace plexa::py
