// Reading host cells: the fields of a cell found in a dict's entries, the record made from them,
// and the two passes over a long list (the first on the worker pool). Internal to the host reading
// files (bindings/host/).
#pragma once

#include <vector>

#include "bindings/host/fields.hpp"
#include "core/parallel.hpp"

namespace plexa::py::host {

// The six fields of an exact dict, found in one pass over its entries, when all are there and
// of exact kinds, whose classification runs no Python code: then nothing can change the dict
// while the values are read in place, and the result is that of six look-ups in field order.
// Otherwise false, and the ordered read runs. So does a dict with any key but an exact str,
// wherever it stands: a look-up may compare such a key with the field name, and that runs its
// code.
bool codeless_cell_fields(PyObject* dict, PyObject* const* names,
                          PyObject* (&values)[kCellFields]);

// Items of a long list lie far apart in memory: a pass over them fetches the items ahead of the
// one it reads, and the entries of the dicts among them, so that it is not a chain of cache
// misses. The dict's entries are fetched once the dict itself has arrived.
constexpr size_t kFetchAhead = 64;

inline void fetch_ahead(PyObject* const* items, size_t i, size_t end) {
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

inline PyObject* const* items_of(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->ob_item; }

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
//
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

// The first pass over one host cell: Taken once `make` has made its record, or what is left.
template <typename Make>
Pass read_codeless_cell(PyObject* cell, PyObject* const* names, Make make) {
    PyObject* values[kCellFields];
    if (!PyDict_CheckExact(cell) || !codeless_cell_fields(cell, names, values)) return Pass::Host;
    CellFields fields;
    for (int i = 0; i < kCellFields; ++i)
        if (!classify_exact(values[i], fields.f[i])) return Pass::Convert;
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

}  // namespace plexa::py::host
