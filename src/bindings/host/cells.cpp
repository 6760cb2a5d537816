#include "bindings/host/cells.hpp"
#include "bindings/host.hpp"

namespace plexa::py {

namespace host {

namespace {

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

}  // namespace

bool cell_field_values(PyObject* dict, PyObject* const* names, PyObject* (&values)[kCellFields]) {
    if (PyDict_GET_SIZE(dict) < kCellFields) return false;
    unsigned found = 0;
    if (std::span<const StrKeyEntry> entries = str_key_entries(dict); !entries.empty()) {
        int n = 0;
        for (const StrKeyEntry& e : entries) {
            if (!e.value) continue;
            int f = cell_field_of(e.key, names, n++);  // never foreign: every key is an exact str
            if (f < 0) continue;
            values[f] = e.value;
            found |= 1u << f;
        }
        return found == (1u << kCellFields) - 1;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (int n = 0; PyDict_Next(dict, &pos, &key, &value); ++n) {
        int f = cell_field_of(key, names, n);
        if (f == kForeignKey) return false;
        if (f < 0) continue;
        values[f] = value;
        found |= 1u << f;
    }
    return found == (1u << kCellFields) - 1;
}

bool codeless_cell_fields(PyObject* dict, PyObject* const* names,
                          PyObject* (&values)[kCellFields]) {
    return cell_field_values(dict, names, values) && codeless_kinds(values);
}

CellRef read_host_cell(PyObject* cell, PyObject* const* names) {
    CellRef made;
    bool ok = read_cell_into(cell, names, [&](Coordinate at, CellValue value) -> CellData& {
        made = CellRef::make(at, std::move(value));
        return *made;
    });
    if (!ok) return {};
    return made;
}

}  // namespace host

using namespace host;

CellArena& CellList::Arenas::local() { return arenas_.local(); }

bool CellList::Arenas::owns(const CellData* cell) const noexcept {
    return arenas_.any([cell](const CellArena& a) { return a.owns(cell); });
}

void CellList::Arenas::clear() noexcept {
    arenas_.each([](CellArena& a) { a.clear(); });
}

// Drops the counts in ReadableCell records from position `from` on.
void uncount(CellList& list, size_t from) noexcept {
    if (!list.slots.any_counted()) return;
    auto drop = [&](size_t i) {
        if (size_t ahead = i + kFetchAhead; ahead < list.size && list.slots.counted(ahead))
            __builtin_prefetch(list.slots.cells()[ahead], 1);
        list.slots.uncount(i);
    };
    if (list.size - from >= kPoolRead) {
        try {
            for_each_index(list.size - from, [&](size_t k) { drop(from + k); }, kPoolReleaseGrain);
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
    out.slots.reset(n);                   // none counted, should the first pass stop part way
    CellArena& arena = out.made.local();  // this thread's
    // A ReadableCell item gives its record, counted in; a host cell is read into a record.
    auto take_readable = [&](PyObject* item, size_t i) {
        out.slots.count(i, &record<CellData>(item));
    };
    auto read_item = [&](PyObject* item, size_t i) {
        out.slots.hold(i, nullptr);
        if (PyObject_TypeCheck(item, readable)) {
            take_readable(item, i);
            return true;
        }
        PyRef host = PyRef::borrow(item);  // held while its fields are read
        return read_cell_into(item, names, [&](Coordinate at, CellValue value) -> CellData& {
            CellData& made = arena.make(at, std::move(value));
            out.slots.hold(i, &made);
            return made;
        });
    };
    size_t from = 0;
    if (n >= kPoolRead) {
        PyObject* const* items = items_of(list);
        out.size = n;  // so that a failure from here on drops the counts taken
        std::vector<Pass> passes = first_pass(items, n, names, [&] {
            return [&, piece_arena = &out.made.local()](size_t i, auto fields) {
                PyObject* item = items[i];
                out.slots.hold(i, nullptr);
                if (Py_IS_TYPE(item, readable)) {
                    take_readable(item, i);
                    return Pass::Taken;
                }
                return read_codeless_cell(fields, [&](Coordinate at, CellValue v) -> CellData& {
                    CellData& made = piece_arena->make(at, std::move(v));
                    out.slots.hold(i, &made);
                    return made;
                });
            };
        });
        from = second_pass(passes, [&](size_t i) { return read_item(items[i], i); });
        if (from == kFailed) return false;
        // The first pass's counts from here on go: these positions are read again.
        uncount(out, from);
    }
    out.size = from;
    Py_ssize_t read =
        for_each_item(list, Py_ssize_t(from), Py_ssize_t(n), [&](PyObject* item, size_t i) {
            bool ok = read_item(item, i);
            out.size = i + 1;
            return ok;
        });
    if (read < 0) return false;
    out.size = size_t(read);
    return true;
}

}  // namespace plexa::py
