// Reading host cells: the fields of a cell found in a dict's entries, the record made from them,
// and the two passes over a long list (the first on the worker pool). Internal to the host reading
// files (bindings/host/).
#pragma once

#include <algorithm>
#include <vector>

#include "bindings/host/fields.hpp"
#include "core/pool.hpp"

namespace plexa::py::host {

// The six fields of an exact dict, found in one pass over its entries, when all are there and
// of exact kinds, whose classification runs no Python code: then nothing can change the dict
// while the values are read in place, and the result is that of six look-ups in field order.
// Otherwise false, and the ordered read runs. So does a dict with any key but an exact str,
// wherever it stands: a look-up may compare such a key with the field name, and that runs its
// code.
bool codeless_cell_fields(PyObject* dict, PyObject* const* names, PyObject* (&values)[kCellFields]);

// The first half of codeless_cell_fields, which looks at the dict and its keys but not yet at the
// values: the six values of an exact dict whose keys are all exact strs, or false. The kinds of
// the values are still to be checked (codeless_kinds).
bool cell_field_values(PyObject* dict, PyObject* const* names, PyObject* (&values)[kCellFields]);

// The second half: whether every value is of an exact kind.
inline bool codeless_kinds(PyObject* const (&values)[kCellFields]) noexcept {
    for (PyObject* v : values)
        if (exact_kind(v) == ExactKind::Other) return false;
    return true;
}

// Items of a long list lie far apart in memory: a pass over them fetches the items ahead of the
// one it reads, and the entries of the dicts among them, so that it is not a chain of cache
// misses. The dict's entries are fetched once the dict itself has arrived.
constexpr size_t kFetchAhead = 64;

inline void fetch_keys(PyObject* item) {
    if (PyDict_CheckExact(item)) {
        const char* keys = reinterpret_cast<const char*>(((PyDictObject*)item)->ma_keys);
        __builtin_prefetch(keys);
        __builtin_prefetch(keys + 64);
        __builtin_prefetch(keys + 128);
    }
}

inline void fetch_ahead(PyObject* const* items, size_t i, size_t end) {
    if (i + kFetchAhead < end) __builtin_prefetch(items[i + kFetchAhead], 1);
    if (i + kFetchAhead / 2 < end) fetch_keys(items[i + kFetchAhead / 2]);
}

// The same for a piece of a list read on the pool, one stage further: the fields of the dicts a
// few items ahead are found (their entries have arrived by then) and their value objects fetched,
// so that the read of an item finds everything it touches in the cache. A piece starts its
// pipeline full: the items it begins with are fetched at once.
class PieceFetch {
  public:
    // The stage that finds the fields runs this many items ahead of the read.
    static constexpr size_t kFieldsAhead = 16;

    PieceFetch(PyObject* const* items, size_t begin, size_t end, PyObject* const* names)
        : items_(items), end_(end), names_(names) {
        for (size_t i = begin; i < std::min(begin + kFetchAhead, end); ++i)
            __builtin_prefetch(items[i], 1);
        for (size_t i = begin; i < std::min(begin + kFetchAhead / 2, end); ++i)
            fetch_keys(items[i]);
        for (size_t i = begin; i < std::min(begin + kFieldsAhead, end); ++i) find(i);
    }

    // Moves the pipeline on as position i is read; then fields(i) holds its dict's values.
    void advance(size_t i) {
        fetch_ahead(items_, i, end_);
        if (i + kFieldsAhead < end_) find(i + kFieldsAhead);
    }

    // The six values of the dict at position i (advance(i) called), or null when it is not an
    // exact dict with the six fields under exact str keys.
    PyObject* const (*fields(size_t i) const)[kCellFields] {
        const Slot& slot = ring_[i % kRing];
        return slot.found ? &slot.values : nullptr;
    }

  private:
    // Holds the positions from the one read to the one found: a power of two, for the modulo.
    static constexpr size_t kRing = 2 * kFieldsAhead;

    struct Slot {
        bool found = false;
        PyObject* values[kCellFields];
    };

    void find(size_t i) {
        Slot& slot = ring_[i % kRing];
        PyObject* item = items_[i];
        slot.found = PyDict_CheckExact(item) && cell_field_values(item, names_, slot.values);
        if (slot.found)
            for (PyObject* v : slot.values) __builtin_prefetch(v);
    }

    PyObject* const* items_;
    size_t end_;
    PyObject* const* names_;
    Slot ring_[kRing];
};

inline PyObject* const* items_of(PyObject* list) {
    return reinterpret_cast<PyListObject*>(list)->ob_item;
}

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
                                : std::string_view(type_text = host_text_form(f[DataType]));
    CellData& made =
        make(Coordinate{host_row(f[Row]), host_column(f[Column])}, host_cell_value(f[Value], type));
    // Nothing else can reach the new record yet: no lock needed.
    if (f[Formula].kind != HostKind::None) made.set_formula(host_text_form(f[Formula]));
    if (f[StyleId].kind != HostKind::None) made.set_style(host_text_form(f[StyleId]));
    made.set_data_type_text(type);
}

// A cell's six fields as read, left unset until each is classified (which writes it whole):
// setting six values to None first was a large share of reading a codeless cell.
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
    if (PyDict_CheckExact(cell) && codeless_cell_fields(cell, names, values)) {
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

// The record of a host cell, or null with the exception that stopped the read set.
CellRef read_host_cell(PyObject* cell, PyObject* const* names);

// ---- long lists: a first pass on the worker pool ----

// Reading a host cell from a dict costs some 100 ns: lists shorter than kPoolRead are read item by
// item, longer ones in pieces of kPoolReadGrain cells on the pool.
inline constexpr size_t kPoolRead = 4096;
inline constexpr size_t kPoolReadGrain = 512;
// Dropping a count on a record is a few nanoseconds: four times the reading piece.
inline constexpr size_t kPoolReleaseGrain = 4 * kPoolReadGrain;

// A long list of cells is read in two passes. The first runs on the worker pool while this
// thread holds the interpreter lock and waits, so no Python code runs and nothing changes the
// list or its items meanwhile. It takes the cells whose reading only reads memory: exact dicts
// whose six fields are of the exact kinds (and, for a search, ReadableCell items); it touches no
// reference count and makes no Python object. The second pass, on this thread, reads what is left
// in list order. From the first cell whose reading may run Python code on (or fail), it reads
// every later cell itself again, since that code may have changed them. So the outcome, errors
// and their order included, is that of reading the list item by item.

// What the first pass did with an item.
enum class Pass : uint8_t {
    Taken,    // read into its record
    Convert,  // reading it needs the interpreter (a text's UTF-8 form, a big integer), runs no
              // Python code and cannot change other items
    Host,     // reading it may run Python code, or fail
};

// The first pass over one host cell whose fields `found` gives (null: not a dict of the six
// fields): Taken once `make` has made its record, or what is left.
template <typename Make>
Pass read_codeless_cell(PyObject* const (*found)[kCellFields], Make make) {
    if (!found || !codeless_kinds(*found)) return Pass::Host;
    CellFields fields;
    for (int i = 0; i < kCellFields; ++i)
        if (!classify_exact((*found)[i], fields.f[i])) return Pass::Convert;
    build_cell(fields.f, make);
    return Pass::Taken;
}

// Reads positions 0..n-1 on the worker pool, in pieces that fetch their items ahead: each piece
// gets its `take` from `start_piece()` and runs `take(i, fields)` for its positions, `fields`
// being what PieceFetch::fields gives for i.
template <typename StartPiece>
std::vector<Pass> first_pass(PyObject* const* items, size_t n, PyObject* const* names,
                             StartPiece start_piece) {
    std::vector<Pass> passes(n);
    for_each_piece(n, kPoolReadGrain, [&](size_t begin, size_t end) {
        auto take = start_piece();
        PieceFetch fetch(items, begin, end, names);
        for (size_t i = begin; i != end; ++i) {
            fetch.advance(i);
            passes[i] = take(i, fetch.fields(i));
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

}  // namespace plexa::py::host
