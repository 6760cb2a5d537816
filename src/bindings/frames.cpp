// A sheet's data out: to_arrow and the ArrowTable it returns, to_polars and to_pandas over it,
// and iter_rows with its row iterator. The tables and rows are built in the core
// (core/arrow_out, core/row_values); here arguments are converted, the interpreter lock is let go
// around the building, and the results become Python objects.
#include "bindings/frames.hpp"

#include <datetime.h>

#include <algorithm>

#include "core/arrow_out.hpp"
#include "core/coordinate.hpp"
#include "core/row_values.hpp"

namespace plexa::py {

namespace {

// ---- arguments of to_arrow ----

bool argument_type_error(const char* argument, const char* expected, PyObject* got) {
    // Always returns false, so callers can return it directly; if the type name cannot be made,
    // that failure's exception is the one left set.
    PyRef name = PyRef::steal(type_name_of(got));
    if (name)
        PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, not '%U'", argument, expected,
                     name.get());
    return false;
}

// A column given as a number (from 1) or a header name.
bool column_key(PyObject* o, const char* argument, arrow::ColumnKey& out) {
    // A str names a header; shown keeps it quoted for messages, for example 'Price'.
    if (PyUnicode_Check(o)) {
        std::string name;
        if (!convert(o, name)) return false;
        out.shown = "'" + name + "'";
        out.name = std::move(name);
        out.by_name = true;
        return true;
    }
    // bool is a subclass of int and is turned away here, so True is never read as column 1.
    if (PyLong_Check(o) && !PyBool_Check(o)) {
        if (!convert(o, out.number)) return false;
        out.shown = std::to_string(out.number);
        return true;
    }
    return argument_type_error(argument, "a column number (int) or name (str)", o);
}

// "A:C,F", or a sequence of column numbers and names.
bool read_columns(PyObject* o, arrow::TableRequest& request) {
    // A string is parsed as column letters; for example "A:C,F" names columns A to C and F.
    if (PyUnicode_Check(o)) {
        std::string_view spec;
        if (!convert(o, spec)) return false;
        request.columns = arrow::parse_column_letters(spec);
        return true;
    }
    if (!PySequence_Check(o))
        return argument_type_error(
            "columns", "column letters (str) or a sequence of column numbers or names", o);
    // PySequence_Fast gives a list or tuple whose items can be indexed directly; request.columns
    // is set only after every item has converted, and the first bad item stops the loop.
    PyRef items = PyRef::steal(PySequence_Fast(o, "argument 'columns': not a sequence"));
    if (!items) return false;
    std::vector<arrow::ColumnKey> keys(size_t(PySequence_Fast_GET_SIZE(items.get())));
    for (size_t i = 0; i < keys.size(); ++i)
        if (!column_key(PySequence_Fast_GET_ITEM(items.get(), Py_ssize_t(i)), "columns", keys[i]))
            return false;
    request.columns = std::move(keys);
    return true;
}

// {column number or name: "int64" | "float64" | "bool" | "datetime" | "string"}
bool read_dtypes(PyObject* o, arrow::TableRequest& request) {
    if (!PyDict_Check(o)) return argument_type_error("dtypes", "a dict", o);
    // PyDict_Items returns a new list of (key, value) pairs, so the loop reads a snapshot; each
    // pair's key is checked before its type name.
    PyRef items = PyRef::steal(PyDict_Items(o));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        arrow::ColumnKey key;
        if (!column_key(PyTuple_GET_ITEM(pair, 0), "dtypes", key)) return false;
        PyObject* type = PyTuple_GET_ITEM(pair, 1);
        if (!PyUnicode_Check(type))
            return argument_type_error("dtypes", "type names (str) as values", type);
        std::string_view name;
        if (!convert(type, name)) return false;
        arrow::OutType t;
        // An unknown type name fails with ValueError naming the column as the user wrote it.
        if (!arrow::out_type_named(name, t)) {
            PyErr_Format(PyExc_ValueError,
                         "dtypes: unknown type '%s' for column %s (one of int64, float64, bool, "
                         "datetime, string)",
                         std::string(name).c_str(), key.shown.c_str());
            return false;
        }
        request.dtypes.emplace_back(std::move(key), t);
    }
    return true;
}

// ---- the table object ----

// The capsules of the interface: a struct of type S under `name`, released (unless a consumer
// moved it out) when the capsule goes.
template <typename S>
struct Capsule;
// The capsule names of the Arrow PyCapsule interface, which consumers check before taking the
// pointer.
template <>
struct Capsule<ArrowSchema> {
    static constexpr const char* name = "arrow_schema";
};
template <>
struct Capsule<ArrowArrayStream> {
    static constexpr const char* name = "arrow_array_stream";
};

template <typename S>
void capsule_gone(PyObject* capsule) noexcept {
    // A destructor cannot raise, so a pointer that cannot be fetched only clears the error; a null
    // release means a consumer already moved the struct out and nothing is left to free.
    auto* s = static_cast<S*>(PyCapsule_GetPointer(capsule, Capsule<S>::name));
    if (!s) return PyErr_Clear();
    if (s->release) s->release(s);
    delete s;
}

// A capsule holding what `fill(table, struct)` exports.
template <typename S, void (*Fill)(const arrow::TableRef&, S*)>
PyObject* capsule_of(PyObject* self) {
    // The exported struct is owned by the unique_ptr until the capsule exists; if PyCapsule_New
    // fails, the export is released and the struct is deleted, and otherwise the capsule's
    // destructor owns it.
    auto exported = std::make_unique<S>();
    Fill(arrow::TableRef(&record<arrow::Table>(self)), exported.get());
    PyObject* capsule = PyCapsule_New(exported.get(), Capsule<S>::name, capsule_gone<S>);
    if (!capsule)
        exported->release(exported.get());
    else
        exported.release();
    return capsule;
}

// A consumer may ask for another schema; the columns already have the types the sheet's cells
// call for, so the request is left to the consumer to cast (as the interface allows).
PyObject* table_stream(PyObject* self, std::optional<PyObject*>) {
    return capsule_of<ArrowArrayStream, arrow::export_stream>(self);
}

PyObject* table_rows(PyObject* self) {
    // The row count, as a Python int.
    return PyLong_FromLongLong(record<arrow::Table>(self).rows);
}

PyObject* table_column_names(PyObject* self) {
    std::vector<std::string> names;
    for (const arrow::OutColumn& c : record<arrow::Table>(self).columns) names.push_back(c.name);
    // The names are copied out first, then list_of turns each into a str.
    return list_of(std::move(names), [](std::string&& n) { return to_py(n); });
}

PyObject* table_repr(PyObject* self) {
    const arrow::Table& t = record<arrow::Table>(self);
    // For example: ArrowTable, rows: 10, columns: 3.
    return PyUnicode_FromFormat("ArrowTable, rows: %lld, columns: %zu", (long long)t.rows,
                                t.columns.size());
}

constexpr Param kRequestedSchema[] = {{"requested_schema", Param::Optional}};

constexpr MethodDef kTableMethods[] = {
    method<capsule_of<ArrowSchema, arrow::export_schema>, kNoParams>("__arrow_c_schema__"),
    method<table_stream, kRequestedSchema>("__arrow_c_stream__"),
};

constexpr PropertyDef kTableProperties[] = {
    {"num_rows", table_rows},
    {"column_names", table_column_names},
};

PyTypeObject* arrow_table_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<arrow::Table>({
                                .name = "plexa.ArrowTable",
                                .methods = kTableMethods,
                                .properties = kTableProperties,
                                .repr = repr_slot<table_repr>,
                            }));
}

// ---- conveniences over the table ----

// `module`, or ImportError naming the package to install (the missing module's error as cause).
PyRef import_for(const char* method, const char* module) {
    PyRef m = PyRef::steal(PyImport_ImportModule(module));
    // A successful import, or a failure that is not an ImportError, is returned as it is.
    if (m || !PyErr_ExceptionMatches(PyExc_ImportError)) return m;
    // The original ImportError is taken off and becomes the cause of the new one, for example:
    // to_polars() needs polars: install it with 'pip install polars'.
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_Format(PyExc_ImportError, "%s() needs %s: install it with 'pip install %s'", method,
                 module, module);
    PyObject* error = PyErr_GetRaisedException();
    PyException_SetCause(error, cause);
    PyErr_SetRaisedException(error);
    return m;
}

// ---- iter_rows ----

PyObject* value_object(const CellValue& v) {
    // An empty value leaves the switch and becomes None; a date and time becomes a naive datetime
    // with its nanoseconds cut to microseconds, so 1500 ns gives 1 microsecond.
    switch (v.kind()) {
        case Kind::Empty:
            break;
        case Kind::Text:
            return to_py(v.as_text());
        case Kind::Number:
            return PyFloat_FromDouble(v.as_number());
        case Kind::Integer:
            return PyLong_FromLong(v.as_integer());
        case Kind::Bool:
            return PyBool_FromLong(v.as_bool());
        case Kind::DateTime: {
            const DateTime& d = v.as_datetime();
            return PyDateTimeAPI->DateTime_FromDateAndTime(d.year, d.month, d.day, d.hour, d.minute,
                                                           d.second, int(d.nanosecond / 1000),
                                                           Py_None, PyDateTimeAPI->DateTimeType);
        }
    }
    Py_RETURN_NONE;
}

// Where a row iterator stands: the rows of its window not yet handed out, a block of them copied
// out of the sheet at a time.
struct RowCursor {
    // block holds block_rows rows of window.width() values each, row after row; at is the index in
    // block of the next row to hand out.
    SheetRef sheet;
    RowWindow window;
    StableReads reads;
    // 64 bits wide, so last_row + 1 cannot wrap when last_row is the largest uint32_t.
    uint64_t next_row;  // the first row not yet copied
    std::vector<CellValue> block;
    size_t block_rows = 0, at = 0;
};

// The Python iterator object; its cursor is owned by the object and deleted in
// row_iterator_dealloc.
struct RowIterator {
    Object head;
    RowCursor* cursor;
};

// About this many values are copied under one hold of the sheet's lock.
constexpr size_t kBlockValues = 4096;

PyObject* next_row(PyObject* self) noexcept {
    return entry_point(
        [&]() -> PyObject* {
            RowCursor& c = *reinterpret_cast<RowIterator*>(self)->cursor;
            size_t width = c.window.width();
            // Only when every copied row has been handed out is the next block copied; copy_rows
            // returns how many rows it copied, which can be fewer near the end of the window.
            if (c.at == c.block_rows) {
                if (c.next_row > c.window.last_row) return nullptr;  // StopIteration
                // For example, a width of 10 gives 409 rows per block, and a width of 5000 still
                // gives 1 row.
                size_t rows = std::max<size_t>(1, kBlockValues / width);
                c.block_rows =
                    copy_rows(*c.sheet, c.window, uint32_t(c.next_row), rows, c.reads, c.block);
                c.next_row += c.block_rows;
                c.at = 0;
            }
            // If an item fails, PyRef frees the partly built tuple, and at is not advanced, so the
            // same row is built again on the next call.
            PyRef row = PyRef::steal(PyTuple_New(Py_ssize_t(width)));
            if (!row) return nullptr;
            const CellValue* values = c.block.data() + c.at * width;
            for (size_t j = 0; j < width; ++j) {
                PyObject* item = value_object(values[j]);
                if (!item) return nullptr;
                PyTuple_SET_ITEM(row.get(), Py_ssize_t(j), item);
            }
            ++c.at;
            return row.release();
        },
        nullptr);
}

// Deleting the cursor drops its reference to the sheet.
void row_iterator_dealloc(PyObject* self) noexcept {
    delete reinterpret_cast<RowIterator*>(self)->cursor;
    free_instance(self);
}

PyTypeObject* row_iterator_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, {
                                .name = "plexa.RowIterator",
                                .basicsize = int(sizeof(RowIterator)),
                                .dealloc = row_iterator_dealloc,
                                .iternext = next_row,
                            });
}

}  // namespace

template <typename View>
PyObject* Frames<View>::to_arrow(PyObject* self, std::optional<uint32_t> header_row,
                                 uint32_t skip_rows, std::optional<uint32_t> n_rows,
                                 std::optional<PyObject*> columns,
                                 std::optional<PyObject*> dtypes) {
    // The class is made first, so if that fails nothing has been converted or built.
    PyTypeObject* type = arrow_table_class();
    if (!type) return nullptr;
    // The columns stay unset and the dtypes empty unless those arguments are given.
    arrow::TableRequest request{header_row, skip_rows, n_rows, std::nullopt, {}};
    arrow::TableRef table;
    {
        // The arguments are converted while the interpreter lock is held, because they are Python
        // objects; WithoutGil is declared after them, so the lock is let go only for the build and
        // is taken back when the block ends, before wrap.
        if (columns && !read_columns(*columns, request)) return nullptr;
        if (dtypes && !read_dtypes(*dtypes, request)) return nullptr;
        WithoutGil unlocked;
        if constexpr (std::is_same_v<View, ReadableView>)
            table = arrow::build_table(sheet_of(self), request, View::stable_reads());
        else  // other threads may write the cells meanwhile: each is read under its lock
            table = arrow::build_table(sheet_of(self), request);
    }
    return wrap(type, std::move(table));
}

template <typename View>
PyObject* Frames<View>::to_polars(PyObject* self, std::optional<uint32_t> header_row,
                                  uint32_t skip_rows, std::optional<uint32_t> n_rows,
                                  std::optional<PyObject*> columns,
                                  std::optional<PyObject*> dtypes) {
    // polars is imported before the table is built, so a missing package fails without any
    // building.
    PyRef polars = import_for("to_polars", "polars");
    if (!polars) return nullptr;
    PyRef table = PyRef::steal(to_arrow(self, header_row, skip_rows, n_rows, columns, dtypes));
    if (!table) return nullptr;
    PyRef frame_type = PyRef::steal(PyObject_GetAttrString(polars.get(), "DataFrame"));
    if (!frame_type) return nullptr;
    return PyObject_CallOneArg(frame_type.get(), table.get());
}

template <typename View>
PyObject* Frames<View>::to_pandas(PyObject* self, std::optional<uint32_t> header_row,
                                  uint32_t skip_rows, std::optional<uint32_t> n_rows,
                                  std::optional<PyObject*> columns,
                                  std::optional<PyObject*> dtypes) {
    PyRef pandas = import_for("to_pandas", "pandas");
    if (!pandas) return nullptr;
    PyRef frame_type = PyRef::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    if (!frame_type) return nullptr;
    // pandas 3 takes the stream itself; earlier ones go through pyarrow.
    PyRef from_arrow;
    // optional_attribute fails only on an error other than a missing attribute; when from_arrow is
    // missing it is left empty.
    if (!optional_attribute(frame_type.get(), "from_arrow", from_arrow)) return nullptr;
    PyRef pyarrow;
    // pyarrow is imported only when from_arrow is missing; either way every import happens before
    // the table is built.
    if (!from_arrow && !(pyarrow = import_for("to_pandas", "pyarrow"))) return nullptr;
    PyRef table = PyRef::steal(to_arrow(self, header_row, skip_rows, n_rows, columns, dtypes));
    if (!table) return nullptr;
    if (from_arrow) return PyObject_CallOneArg(from_arrow.get(), table.get());
    // pyarrow.table takes the ArrowTable and converts it, and that result's to_pandas makes the
    // frame.
    PyRef arrow_table = PyRef::steal(PyObject_CallMethod(pyarrow.get(), "table", "O", table.get()));
    if (!arrow_table) return nullptr;
    return PyObject_CallMethod(arrow_table.get(), "to_pandas", nullptr);
}

template <typename View>
PyObject* Frames<View>::iter_rows(PyObject* self, std::optional<uint32_t> min_row,
                                  std::optional<uint32_t> max_row, std::optional<uint16_t> min_col,
                                  std::optional<uint16_t> max_col) {
    // The datetime C API is loaded on first use; value_object needs it to make datetime objects.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return nullptr;
    }
    PyTypeObject* type = row_iterator_class();
    if (!type) return nullptr;
    SheetData& sheet = sheet_of(self);
    uint32_t last_row;
    uint16_t last_col;
    {
        // The last row and column are read under the shared lock as defaults; for example, cells
        // up to row 20 and column 5 with no arguments give rows 1 to 20 and columns 1 to 5.
        SharedGuard g(sheet.lock);
        last_row = sheet.cells.max_row();
        last_col = sheet.cells.max_column();
    }
    RowWindow window{min_row.value_or(1), max_row.value_or(last_row), min_col.value_or(1),
                     max_col.value_or(last_col)};
    // The cursor starts at the window's first row with an empty block (block_rows and at both 0),
    // so the first call to next_row copies a block.
    auto cursor = std::make_unique<RowCursor>(
        RowCursor{SheetRef(&sheet), window, View::stable_reads(), window.first_row, {}, 0, 0});
    // A window without a column yields nothing.
    if (window.first_col > window.last_col) cursor->next_row = uint64_t(window.last_row) + 1;
    // If the allocation fails, the unique_ptr still owns the cursor and frees it.
    PyObject* o = alloc_instance(type);
    if (o) reinterpret_cast<RowIterator*>(o)->cursor = cursor.release();
    return o;
}

// Explicit instantiations for both views, since the member definitions live only in this file.
template struct Frames<WritableView>;
template struct Frames<ReadableView>;

}  // namespace plexa::py
