// Sheet.write_rows, Sheet.write_arrow, Book.from_json / from_dict.
// Every value is converted (with the interpreter lock, no record lock) into records that nothing
// else can reach yet; only then does the sheet take them, in one go under its exclusive lock. So a
// value that fails leaves the sheet as it was.
#include "bindings/bulk.hpp"

#include <datetime.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/host/fields.hpp"
#include "bindings/sheet_list.hpp"
#include "bindings/sheet_members.hpp"
#include "core/arrow.hpp"
#include "core/json_import.hpp"
#include "core/pool.hpp"
#include "core/record_maker.hpp"

namespace plexa::py {

namespace {

// ---- values from Python objects ----

// Raises `type` with "cell at row R, column C: <message>"; returns false.
template <typename... A>
bool cell_error(PyObject* type, uint64_t row, uint64_t col, const char* format, A... args) {
    PyRef message = PyRef::steal(PyUnicode_FromFormat(format, args...));
    if (!message) return false;
    PyErr_Format(type, "cell at row %llu, column %llu: %U", (unsigned long long)row,
                 (unsigned long long)col, message.get());
    return false;
}

// Prefixes the pending exception's message with the cell, keeping its type.
bool prefix_cell(uint64_t row, uint64_t col) {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(trace);
    PyRef text = PyRef::steal(v ? PyObject_Str(v.get()) : nullptr);
    if (!text) return false;
    // A Unicode error takes more than a message: it becomes the ValueError it is a kind of.
    PyObject* type_now =
        PyErr_GivenExceptionMatches(t.get(), PyExc_UnicodeError) ? PyExc_ValueError : t.get();
    PyErr_Format(type_now, "cell at row %llu, column %llu: %U", (unsigned long long)row,
                 (unsigned long long)col, text.get());
    return false;
}

PyObject* decimal_type() {
    static PyObject* type = nullptr;  // kept for the process
    if (!type) {
        PyRef module = PyRef::steal(PyImport_ImportModule("decimal"));
        if (!module) return nullptr;
        type = PyObject_GetAttrString(module.get(), "Decimal");
    }
    return type;
}

// An int that does not fit 64 bits, or one beyond 32 bits that a double may hold.
bool big_integer(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    double d = PyLong_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred())
        PyErr_Clear();
    else {
        PyRef f = PyRef::steal(PyFloat_FromDouble(d));
        if (!f) return false;
        int same = PyObject_RichCompareBool(f.get(), v, Py_EQ);  // exact between int and float
        if (same < 0) return false;
        if (same) {
            out.set_number(d);
            return true;
        }
    }
    return cell_error(PyExc_OverflowError, row, col,
                      "the integer %R fits neither 32 bits nor a float exactly", v);
}

bool from_str(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (!s) return prefix_cell(row, col);
    out.set_text({s, size_t(n)});
    return true;
}

bool from_int(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    if (!overflow && integer_value(int64_t(n), out)) return true;
    return big_integer(v, row, col, out);
}

// Calls the method `name` of `v` with no arguments and gives its truth: 1, 0, or -1 on error.
int ask(PyObject* v, const char* name) {
    PyRef answer = PyRef::steal(PyObject_CallMethod(v, name, nullptr));
    return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// A cell holds a double: a decimal becomes the nearest one (float() of a Decimal reads its digits
// with correct rounding), a NaN (signalling or quiet) becomes NaN and an infinity stays one; a
// finite decimal beyond the double range is an error rather than an infinity.
bool from_decimal(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    PyRef f = PyRef::steal(PyNumber_Float(v));
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return prefix_cell(row, col);
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        int nan = ask(v, "is_nan");
        if (nan == 0) {
            PyErr_Restore(type, value, trace);
            return prefix_cell(row, col);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        if (nan < 0) return false;
        out.set_number(std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    double d = PyFloat_AsDouble(f.get());
    if (d == -1.0 && PyErr_Occurred()) return prefix_cell(row, col);
    if (std::isinf(d)) {
        int infinite = ask(v, "is_infinite");
        if (infinite < 0) return false;
        if (!infinite)
            return cell_error(PyExc_OverflowError, row, col, "%R is beyond the range of a float",
                              v);
    }
    out.set_number(d);
    return true;
}

// numpy's scalar families, told by the names of the extension types in a type's order of bases
// (a class made in Python is a heap type and carries no module in its name): numpy itself is
// never imported.
enum class NumpyScalar : uint8_t { None, Integer, Floating, Bool };

NumpyScalar numpy_scalar(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return NumpyScalar::None;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE)) continue;
        std::string_view name = base->tp_name;
        if (name == "numpy.integer") return NumpyScalar::Integer;
        if (name == "numpy.floating") return NumpyScalar::Floating;
        if (name == "numpy.bool" || name == "numpy.bool_") return NumpyScalar::Bool;
    }
    return NumpyScalar::None;
}

// A numpy scalar by the rule of int, float or bool; false with no exception set for anything else.
bool from_numpy(PyObject* v, uint64_t row, uint64_t col, CellValue& out, bool& taken) {
    taken = true;
    switch (numpy_scalar(Py_TYPE(v))) {
        case NumpyScalar::Integer: {
            PyRef n = PyRef::steal(PyNumber_Index(v));
            return n ? from_int(n.get(), row, col, out) : prefix_cell(row, col);
        }
        case NumpyScalar::Floating: {
            double d = PyFloat_AsDouble(v);
            if (d == -1.0 && PyErr_Occurred()) return prefix_cell(row, col);
            out.set_number(d);
            return true;
        }
        case NumpyScalar::Bool: {
            int truth = PyObject_IsTrue(v);
            if (truth < 0) return prefix_cell(row, col);
            out.set_bool(truth != 0);
            return true;
        }
        case NumpyScalar::None:
            break;
    }
    taken = false;
    return false;
}

// pandas' missing date-time (NaT) passes for a datetime; it is a missing value, as None is. Told
// by its type's name, then by its comparing unequal to itself, as a missing value does: 1 for
// missing, 0 if not, -1 on error.
int is_missing_datetime(PyObject* v) {
    std::string_view name = Py_TYPE(v)->tp_name;
    if (!name.ends_with("NaTType")) return 0;
    PyRef unequal = PyRef::steal(PyObject_RichCompare(v, v, Py_NE));
    return unequal ? PyObject_IsTrue(unequal.get()) : -1;
}

// The rare types: subclasses of the common ones, dates, numpy scalars, decimals; anything else
// is refused. A missing value (NaT) leaves `out` Empty.
bool from_other(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return false;
    }
    if (PyBool_Check(v)) {
        out.set_bool(v == Py_True);
        return true;
    }
    if (PyLong_Check(v)) return from_int(v, row, col, out);
    if (PyFloat_Check(v)) {
        double d = PyFloat_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) return false;
        out.set_number(d);
        return true;
    }
    if (PyUnicode_Check(v)) return from_str(v, row, col, out);
    if (PyDateTime_Check(v)) {
        int missing = is_missing_datetime(v);
        if (missing < 0) return false;
        if (missing) return true;  // `out` stays Empty: no cell
        DateTime dt;
        if (!convert(v, dt)) return prefix_cell(row, col);
        out.set_datetime(dt);
        return true;
    }
    if (PyDate_Check(v)) {
        DateTime dt;
        dt.year = PyDateTime_GET_YEAR(v);
        dt.month = uint8_t(PyDateTime_GET_MONTH(v));
        dt.day = uint8_t(PyDateTime_GET_DAY(v));
        out.set_datetime(dt);
        return true;
    }
    bool numpy = false;
    bool done = from_numpy(v, row, col, out, numpy);
    if (numpy) return done;
    PyObject* decimal = decimal_type();
    if (!decimal) return false;
    int is_decimal = PyObject_IsInstance(v, decimal);
    if (is_decimal < 0) return false;
    if (is_decimal) return from_decimal(v, row, col, out);
    return cell_error(PyExc_TypeError, row, col, "unsupported type '%s'", Py_TYPE(v)->tp_name);
}

// The value of an exact str, int, float or bool that is read from memory alone (what
// host::classify_exact reads: a str in ASCII form, an int of one digit), touching no interpreter
// state, so the first pass on the pool may call it; false, with nothing set, for anything else
// (None included: it is no cell).
inline bool codeless_value(PyObject* v, CellValue& out) {
    HostValue h;
    if (!host::classify_exact(v, h)) return false;
    switch (h.kind) {
        case HostValue::Kind::Text:
            out.set_text(h.text);
            return true;
        case HostValue::Kind::Integer:
            return integer_value(h.integer, out);
        case HostValue::Kind::Float:
            out.set_number(h.number);
            return true;
        case HostValue::Kind::Bool:
            out.set_bool(h.boolean);
            return true;
        default:
            return false;
    }
}

// What is read from memory first; then the exact str and int that need the interpreter; the
// rest out of line.
inline bool cell_value_of(PyObject* v, uint64_t row, uint64_t col, CellValue& out) {
    if (codeless_value(v, out)) return true;
    PyTypeObject* t = Py_TYPE(v);
    if (t == &PyUnicode_Type) return from_str(v, row, col, out);
    if (t == &PyLong_Type) return from_int(v, row, col, out);
    // The rare types may run Python code, which may drop the row's last reference to `v`.
    PyRef hold = PyRef::borrow(v);
    return from_other(v, row, col, out);
}

constexpr uint64_t kLastRow = UINT32_MAX, kLastColumn = UINT16_MAX;

// Puts records made for this call into the sheet; the count of cells written as an int, made
// first so that nothing can fail once the sheet has changed.
PyObject* put_into_sheet(PyObject* self, FreshCells& fresh) {
    PyRef count = PyRef::steal(PyLong_FromSize_t(fresh.size()));
    if (!count) return nullptr;
    SheetData& sheet = sheet_of(self);
    {
        ExclusiveGuard g(sheet.lock);
        sheet.cells.put_all(fresh);
    }
    return count.release();
}

// ---- Arrow ----

// The structs taken out of the producer's capsules: ours to release, once, when done (with the
// interpreter lock held). A release written in Python must not find this call's error pending.
template <typename S>
struct Owned {
    S s{};
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (!s.release) return;
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        s.release(&s);
        PyErr_Restore(type, value, trace);
    }
};

// Moves the struct out of a capsule: the capsule's own one is marked released, so the capsule's
// destructor leaves it alone. A struct already released (or moved out by an earlier consumer of
// the same capsule) is refused: what it points to may be gone.
template <typename S>
bool take_capsule(PyObject* capsule, const char* name, const char* what, Owned<S>& out) {
    auto* p = static_cast<S*>(PyCapsule_GetPointer(capsule, name));
    if (!p) return false;
    if (!p->release) {
        PyErr_Format(PyExc_ValueError, "the Arrow %s was already consumed or released", what);
        return false;
    }
    out.s = *p;
    p->release = nullptr;
    return true;
}

[[noreturn]] void throw_arrow(const char* what, const char* detail) {
    throw Error(Error::Value,
                std::string(what) + (detail && *detail ? ": " + std::string(detail) : ""));
}

// The header row: each column's name as text (none over an index without a name).
void header_records(const arrow::Layout& layout, uint32_t row, uint16_t col, FreshCells& out) {
    CellBatch records;
    for (size_t j = 0; j < layout.names.size(); ++j)
        if (layout.has_header[j])
            out.add(records.make({row, uint16_t(col + j)}, CellValue::text(layout.names[j])));
}

// Decodes with the interpreter lock released: the batch is C memory and the workers never touch
// the interpreter.
void decode(const arrow::Layout& layout, const ArrowArray& batch, uint64_t row, uint16_t col,
            FreshCells& out) {
    if (row > kLastRow) throw Error(Error::Overflow, "rows beyond 4294967295");
    WithoutGil unlocked;
    arrow::decode_batch(layout, batch, uint32_t(row), col, out);
}

// ---- long lists of rows: a first pass on the worker pool ----
//
// Two passes, as for long lists of host cells (bindings/host/cells.hpp explains why that is
// safe): the pool converts the rows whose values are read from memory alone (codeless_value),
// this thread the rest, going on from the first row that may run Python code or fail, so errors
// come in row order.

// Rows per piece: some 2,500 values, enough to pay for the hand-off.
constexpr size_t kRowPiece = 256;

enum class RowPass : uint8_t { Taken, Convert, Host };

// What the first pass can do with a row's values.
RowPass row_pass(PyObject* const* items, size_t n, uint64_t row, uint64_t first_col) {
    RowPass pass = RowPass::Taken;
    for (size_t k = 0; k < n; ++k) {
        PyObject* v = items[k];
        HostValue h;
        if (host::classify_exact(v, h)) {
            if (h.kind == HostValue::Kind::None) continue;
        } else if (host::exact_kind(v) == host::ExactKind::Str ||
                   host::exact_kind(v) == host::ExactKind::Int) {
            pass = RowPass::Convert;  // its UTF-8 form, or a big int
        } else {
            return RowPass::Host;
        }
        if (row > kLastRow || first_col + k > kLastColumn) return RowPass::Host;
    }
    return pass;
}

// What a piece of the first pass did.
struct RowPiece {
    FreshCells made;           // the records of the rows it took, in order
    std::vector<size_t> left;  // the rows it left to convert on this thread, in order
    size_t stop = 0;           // the first row it did not reach (its end if none)
};

// Converts rows [begin, end) of `rows` into `piece`. Each row's values become records at once;
// a row found to hold a value that needs this thread drops the records it made so far.
void convert_rows(PyObject* const* rows, size_t begin, size_t end, uint64_t first_row,
                  uint64_t first_col, RowPiece& piece) {
    piece.stop = end;
    auto& out = piece.made.entries;
    // About as many records as the first row has values, for each row (a guess: at most a
    // block's worth is taken at once, and the entries grow as they must).
    PyObject* first = rows[begin];
    size_t width = PyTuple_CheckExact(first) || PyList_CheckExact(first)
                       ? size_t(PySequence_Fast_GET_SIZE(first))
                       : 1;
    size_t expected = std::min((end - begin) * width, size_t(1) << 16);
    CellBatch records(expected);
    out.reserve(expected);
    for (size_t i = begin; i < end; ++i) {
        // Rows lie apart in memory, and their values further: both are fetched ahead.
        if (i + 8 < end) __builtin_prefetch(rows[i + 8]);
        if (PyObject* ahead = i + 4 < end ? rows[i + 4] : nullptr;
            ahead && (PyTuple_CheckExact(ahead) || PyList_CheckExact(ahead)))
            for (Py_ssize_t k = 0; k < std::min<Py_ssize_t>(PySequence_Fast_GET_SIZE(ahead), 16);
                 ++k)
                __builtin_prefetch(PySequence_Fast_GET_ITEM(ahead, k));
        PyObject* seq = rows[i];
        if (!PyTuple_CheckExact(seq) && !PyList_CheckExact(seq)) {
            piece.stop = i;
            return;
        }
        PyObject* const* items = PySequence_Fast_ITEMS(seq);
        size_t n = size_t(PySequence_Fast_GET_SIZE(seq));
        uint64_t r = first_row + i;
        // A row reaching beyond the sheet is judged value by value first (a None there is no
        // cell); within it, every value the loop below takes has its place.
        RowPass pass = RowPass::Taken;
        if (n > 0 && (r > kLastRow || first_col + n - 1 > kLastColumn))
            pass = row_pass(items, n, r, first_col);
        const size_t mark = out.size();
        for (size_t k = 0; k < n && pass == RowPass::Taken; ++k) {
            PyObject* v = items[k];
            if (v == Py_None) continue;
            Coordinate at{uint32_t(r), uint16_t(first_col + k)};
            bool taken = true;
            // The entry first, so that the record always has its place (a failure leaves null).
            out.push_back({at.key(), nullptr});
            out.back().cell =
                records.make_with(at, [&](CellValue& value) { taken = codeless_value(v, value); })
                    .leak();  // the entry keeps the reference
            if (!taken) pass = row_pass(items, n, r, first_col);
        }
        if (pass == RowPass::Taken) continue;
        piece.made.drop_from(mark);
        if (pass == RowPass::Host) {
            piece.stop = i;
            return;
        }
        piece.left.push_back(i);
    }
}

// The first pass over a list or tuple of rows (see above): the pieces up to the lowest row where
// one stopped, in order, and that row (the length if none).
size_t convert_rows_on_pool(PyObject* rows, uint64_t first_row, uint64_t first_col,
                            std::vector<RowPiece>& done) {
    PyObject* const* items = PySequence_Fast_ITEMS(rows);
    size_t n = size_t(PySequence_Fast_GET_SIZE(rows));
    done.resize((n + kRowPiece - 1) / kRowPiece);
    std::atomic<size_t> lowest_stop{n};  // pieces that begin beyond it need not run
    for_each_index(done.size(), [&](size_t p) {
        size_t begin = p * kRowPiece, end = std::min(n, begin + kRowPiece);
        if (begin > lowest_stop.load(std::memory_order_relaxed)) return;
        convert_rows(items, begin, end, first_row, first_col, done[p]);
        if (size_t stop = done[p].stop; stop < end) {
            size_t seen = lowest_stop.load(std::memory_order_relaxed);
            while (stop < seen && !lowest_stop.compare_exchange_weak(seen, stop)) {
            }
        }
    });
    size_t stop = lowest_stop.load();
    done.resize(std::min(done.size(), stop / kRowPiece + 1));  // later pieces drop their records
    return stop;
}

// Merges two runs of records, each in row-major order, into `out` (empty) in that order.
void merge_in_order(FreshCells& a, FreshCells& b, FreshCells& out) {
    out.entries.resize(a.size() + b.size());
    std::merge(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
               out.entries.begin(), [](const auto& x, const auto& y) { return x.key < y.key; });
    a.entries.clear();  // their references moved to `out`
    b.entries.clear();
}

}  // namespace

PyObject* sheet_write_rows(PyObject* self, PyObject* rows, uint32_t row, uint16_t col) {
    const uint64_t first_col = col;
    const uint64_t first_row = row;
    // The values are converted here, with the interpreter lock; their records are made on the
    // worker pool meanwhile.
    RecordMaker records;
    auto convert_row = [&](PyObject* seq, uint64_t r, Py_ssize_t index) {
        PyRef fast;
        if (!PyTuple_CheckExact(seq) && !PyList_CheckExact(seq)) {
            if (PyUnicode_Check(seq) || PyBytes_Check(seq) || !PySequence_Check(seq)) {
                PyErr_Format(PyExc_TypeError, "rows[%zd]: expected a sequence, not '%s'", index,
                             Py_TYPE(seq)->tp_name);
                return false;
            }
            fast = PyRef::steal(PySequence_Fast(seq, "expected a sequence"));
            if (!fast) return false;
            seq = fast.get();
        }
        // Size and items are read afresh for each value: a rare conversion runs Python code,
        // which may change a list under us (cell_value_of holds the value meanwhile).
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq); ++k) {
            PyObject* v = PySequence_Fast_GET_ITEM(seq, k);
            if (v == Py_None) continue;
            uint64_t c = first_col + uint64_t(k);
            if (r > kLastRow || c > kLastColumn) {
                cell_error(PyExc_OverflowError, r, c, "beyond the last %s (%llu)",
                           r > kLastRow ? "row" : "column",
                           (unsigned long long)(r > kLastRow ? kLastRow : kLastColumn));
                return false;
            }
            CellValue value;
            if (!cell_value_of(v, r, c, value)) return false;
            if (value.kind() == Kind::Empty) continue;  // a missing value, as None
            records.add({uint32_t(r), uint16_t(c)}, std::move(value));
        }
        return true;
    };
    FreshCells taken;  // the first pass's records
    if ((PyList_CheckExact(rows) || PyTuple_CheckExact(rows)) &&
        size_t(PySequence_Fast_GET_SIZE(rows)) >= 2 * kRowPiece) {
        std::vector<RowPiece> pieces;
        size_t from = convert_rows_on_pool(rows, first_row, first_col, pieces);
        std::vector<FreshCells*> parts;
        for (RowPiece& piece : pieces) {
            parts.push_back(&piece.made);
            for (size_t i : piece.left)
                if (i < from &&
                    !convert_row(PySequence_Fast_GET_ITEM(rows, i), first_row + i, Py_ssize_t(i)))
                    return nullptr;
        }
        taken.append_all(parts);
        // From the first row the pool did not reach, the rows are read by position, as an
        // iterator would: Python code run by a conversion may change the list's length.
        for (Py_ssize_t i = Py_ssize_t(from); i < PySequence_Fast_GET_SIZE(rows); ++i) {
            PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(rows, i));
            if (!convert_row(item.get(), first_row + uint64_t(i), i)) return nullptr;
        }
    } else {
        PyRef it = PyRef::steal(PyObject_GetIter(rows));
        if (!it) {
            prefix_argument_error("rows");
            return nullptr;
        }
        uint64_t r = first_row;
        for (Py_ssize_t index = 0; PyRef item = PyRef::steal(PyIter_Next(it.get())); ++index, ++r)
            if (!convert_row(item.get(), r, index)) return nullptr;
        if (PyErr_Occurred()) return nullptr;
    }
    FreshCells converted, fresh;
    records.finish(converted);
    if (taken.size() == 0)
        fresh.entries.swap(converted.entries);
    else if (converted.size() == 0)
        fresh.entries.swap(taken.entries);
    else
        merge_in_order(taken, converted, fresh);
    fresh.ascending = true;  // row by row, each row left to right
    return put_into_sheet(self, fresh);
}

PyObject* sheet_write_arrow(PyObject* self, PyObject* data, uint32_t row, uint16_t col,
                            bool header) {
    const uint32_t first_row = row;
    const uint16_t first_col = col;
    const bool with_header = header;
    FreshCells fresh;
    {
        arrow::Layout layout;
        uint64_t r = first_row;
        auto start = [&](const ArrowSchema& schema) {
            layout = arrow::read_layout(schema);
            if (with_header) header_records(layout, uint32_t(r++), first_col, fresh);
        };
        // Looking the methods up may raise: that propagates.
        PyRef make_stream, make_array;
        if (!optional_attribute(data, "__arrow_c_stream__", make_stream)) return nullptr;
        if (!make_stream && !optional_attribute(data, "__arrow_c_array__", make_array))
            return nullptr;
        if (make_stream) {
            PyRef capsule = PyRef::steal(PyObject_CallNoArgs(make_stream.get()));
            if (!capsule) return nullptr;
            Owned<ArrowArrayStream> stream;
            if (!take_capsule(capsule.get(), "arrow_array_stream", "stream", stream))
                return nullptr;
            if (!stream.s.get_schema || !stream.s.get_next || !stream.s.get_last_error)
                throw_arrow("a malformed Arrow stream", nullptr);
            Owned<ArrowSchema> schema;
            if (stream.s.get_schema(&stream.s, &schema.s) != 0)
                throw_arrow("the Arrow stream failed", stream.s.get_last_error(&stream.s));
            if (!schema.s.release) throw_arrow("the Arrow stream gave a released schema", nullptr);
            start(schema.s);
            for (;;) {
                Owned<ArrowArray> batch;
                if (stream.s.get_next(&stream.s, &batch.s) != 0)
                    throw_arrow("the Arrow stream failed", stream.s.get_last_error(&stream.s));
                if (!batch.s.release) break;  // the end of the stream
                decode(layout, batch.s, r, first_col, fresh);
                r += uint64_t(std::max<int64_t>(batch.s.length, 0));
            }
        } else if (make_array) {
            PyRef pair = PyRef::steal(PyObject_CallNoArgs(make_array.get()));
            if (!pair) return nullptr;
            if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
                PyErr_SetString(PyExc_TypeError,
                                "__arrow_c_array__ must return a tuple of two capsules");
                return nullptr;
            }
            Owned<ArrowSchema> schema;
            Owned<ArrowArray> batch;
            if (!take_capsule(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema", "schema", schema) ||
                !take_capsule(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array", "array", batch))
                return nullptr;
            start(schema.s);
            decode(layout, batch.s, r, first_col, fresh);
        } else {
            PyErr_Format(PyExc_TypeError,
                         "argument 'data': expected an object with __arrow_c_stream__ or "
                         "__arrow_c_array__, not '%s'",
                         Py_TYPE(data)->tp_name);
            return nullptr;
        }
    }
    fresh.ascending = true;  // the header, then row by row, each row left to right
    return put_into_sheet(self, fresh);
}

PyObject* book_from_json(PyObject*, std::string_view text) {
    Prepared<SheetList> result(book_class());
    if (!result) return nullptr;
    SheetListRef list;
    {
        // The text's buffer belongs to an argument that the caller holds for the whole call, and
        // a str never changes: the parse runs without the interpreter lock.
        WithoutGil unlocked;
        list = import_json(text);
    }
    return result.fill(std::move(list));
}

namespace {

// The path of a value in a document, written as the document's errors write it: "sheets[0].name",
// "rows[\"2\"]", "document" for the whole.
struct DocPath {
    std::string text;
    void key(std::string_view k) {
        bool plain = !k.empty() && !(k[0] >= '0' && k[0] <= '9');
        for (char c : k)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_');
        if (plain) {
            if (!text.empty()) text += '.';
            text += k;
        } else {
            text += "[\"";
            text += k;
            text += "\"]";
        }
    }
    std::string shown() const { return text.empty() ? "document" : text; }
};

// JSON's own text for a dict key it accepts (str, int, float, bool, None); false for any other.
bool key_text(PyObject* key, std::string& out) {
    if (key == Py_None) return out = "null", true;
    if (PyBool_Check(key)) return out = key == Py_True ? "true" : "false", true;
    if (!PyUnicode_Check(key) && !PyLong_Check(key) && !PyFloat_Check(key)) return false;
    PyRef text = PyRef::steal(PyUnicode_Check(key) ? Py_NewRef(key) : PyObject_Str(key));
    const char* s = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!s) {
        PyErr_Clear();
        s = "?";
    }
    out = s;
    return true;
}

// Finds the first value, in the order json.dumps writes them, that it cannot write (a value of
// another type, a key of another type, a container inside itself) and leaves its path in `path`.
// It reads containers without running Python code; past a depth the search gives up.
bool find_unwritable(PyObject* v, DocPath& path, std::vector<PyObject*>& open) {
    if (v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyFloat_Check(v) ||
        PyUnicode_Check(v))
        return false;
    const bool is_dict = PyDict_Check(v);
    if (!is_dict && !PyList_Check(v) && !PyTuple_Check(v)) return true;
    if (std::find(open.begin(), open.end(), v) != open.end()) return true;
    if (open.size() >= 512) return false;
    open.push_back(v);
    const size_t mark = path.text.size();
    if (is_dict) {
        Py_ssize_t pos = 0;
        PyObject *key, *item;
        std::string name;
        while (PyDict_Next(v, &pos, &key, &item)) {
            if (!key_text(key, name)) return true;
            path.key(name);
            if (find_unwritable(item, path, open)) return true;
            path.text.resize(mark);
        }
    } else {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i) {
            path.text += '[' + std::to_string(i) + ']';
            if (find_unwritable(PySequence_Fast_GET_ITEM(v, i), path, open)) return true;
            path.text.resize(mark);
        }
    }
    open.pop_back();
    return false;
}

}  // namespace

PyObject* book_from_dict(PyObject* type, PyObject* doc) {
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    PyRef text = PyRef::steal(PyObject_CallMethod(json.get(), "dumps", "O", doc));
    if (!text) {
        // What JSON cannot hold is named by its path, as the document's other errors are.
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            return nullptr;
        DocPath path;
        std::vector<PyObject*> open;
        if (!find_unwritable(doc, path, open)) return nullptr;
        PyObject *error_type, *value, *trace;
        PyErr_Fetch(&error_type, &value, &trace);
        PyErr_NormalizeException(&error_type, &value, &trace);
        PyRef t = PyRef::steal(error_type), v = PyRef::steal(value), tb = PyRef::steal(trace);
        PyErr_Format(t.get(), "%s: %S", path.shown().c_str(), v.get());
        return nullptr;
    }
    std::string_view view;
    if (!convert(text.get(), view)) return nullptr;
    return book_from_json(type, view);
}

}  // namespace plexa::py
