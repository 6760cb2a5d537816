// Python class Cell: a handle to one shared cell record.
#include "bindings/cell_fields.hpp"
#include "bindings/sheet_view.hpp"

namespace plexa::py {

namespace {

// The record this handle holds a counted reference to; every getter and setter in this file
// reaches the cell through it, and the record lives at least as long as the handle.
CellData& cell_of(PyObject* self) { return record<CellData>(self); }

// Reads one thing out of the cell under its shared lock, then builds the result unlocked.
template <typename F>
auto read_cell(PyObject* self, F f) {
    CellData& c = cell_of(self);
    SharedGuard g(c.lock);
    // The guard is still held while f runs and is released as this function returns, so f must
    // return a copy rather than a reference into c; the caller then builds the Python object with
    // the lock gone.
    return f(c);
}

// Runs f on the record while holding its exclusive lock; the typed setters and the text property
// setters all store through it.
template <typename F>
void write_cell(PyObject* self, F f) {
    CellData& c = cell_of(self);
    ExclusiveGuard g(c.lock);
    f(c);
}

// ---- the typed setters ----

constexpr Param kValue[] = {{"value"}};

// The argument arrives converted to the C++ type of its kind; storing it clears the formula.
PyObject* store(PyObject* self, CellValue v) {
    // The value is moved into the record only once the exclusive lock is held, so a reader under
    // the shared lock sees either the old value or the new one.
    write_cell(self, [&](CellData& c) { c.set_value(std::move(v)); });
    Py_RETURN_NONE;
}

PyObject* set_value_integer(PyObject* self, int32_t v) {
    return store(self, CellValue::integer(v));
}
PyObject* set_value_number(PyObject* self, double v) { return store(self, CellValue::number(v)); }
PyObject* set_value_bool(PyObject* self, bool v) { return store(self, CellValue::boolean(v)); }
PyObject* set_value_datetime(PyObject* self, DateTime v) {
    return store(self, CellValue::datetime(v));
}
constexpr Param kText[] = {{"text"}};

// Text exactly as given: no parse into a number, a bool or a date.
PyObject* set_value_text(PyObject* self, std::string_view v) {
    // Unlike put_value below, which runs parse_value on text set through the value property, this
    // stores the string as a text value whatever it looks like.
    return store(self, CellValue::text(v));
}

}  // namespace

// ---- the reading half, shared with ReadableCell ----

namespace cell_fields {

namespace {

// Field is a member function returning a pointer to the text, or null when there is none; the text
// is copied out under the lock, and a null pointer becomes an empty optional, returned as None.
template <auto Field>
PyObject* optional_text(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) {
        auto* text = (c.*Field)();
        return text ? *text : std::optional<std::string>();
    }));
}

// The kinds are compared exactly, so Kind::Number and Kind::Integer stay apart: is_value_numeric
// is false for a cell holding an integer value.
template <Kind K>
PyObject* is_kind(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.value.kind() == K; }));
}

}  // namespace

PyObject* row(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.coordinate().row; }));
}
PyObject* column(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.coordinate().column; }));
}
PyObject* letter(PyObject* self) {
    // Only the coordinate is copied under the lock; letter_coordinate formats it after the lock is
    // released.
    Coordinate at = read_cell(self, [](const CellData& c) { return c.coordinate(); });
    return to_py(letter_coordinate(at.row, at.column));
}
PyObject* value(PyObject* self) {
    // Every kind goes through text_form under the lock, so this property gives the text form of
    // the value; iter_rows in frames.cpp gives typed objects instead.
    return to_py(read_cell(self, [](const CellData& c) { return text_form(c.value); }));
}
PyObject* formula(PyObject* self) { return optional_text<&CellData::formula>(self); }
PyObject* style(PyObject* self) { return optional_text<&CellData::style>(self); }
PyObject* hidden_value(PyObject* self) { return optional_text<&CellData::hidden_value>(self); }
PyObject* data_type(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return std::string(c.data_type()); }));
}
PyObject* is_formula(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.is_formula(); }));
}
PyObject* is_value_bool(PyObject* self) { return is_kind<Kind::Bool>(self); }
PyObject* is_value_numeric(PyObject* self) { return is_kind<Kind::Number>(self); }
PyObject* is_value_integer(PyObject* self) { return is_kind<Kind::Integer>(self); }
PyObject* is_value_datetime(PyObject* self) { return is_kind<Kind::DateTime>(self); }
PyObject* is_value_empty(PyObject* self) { return is_kind<Kind::Empty>(self); }

// The %U format needs both prefix and the coordinate text to be str objects; prefix comes from
// cell_repr's literal or from repr_with_type_name.
PyObject* repr_with(PyObject* self, PyObject* prefix) {
    std::string at = read_cell(self, [](const CellData& c) { return c.coordinate(); }).debug();
    PyRef text = PyRef::steal(to_py(at));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("%U, Coords: %U", prefix, text.get());
}

}  // namespace cell_fields

namespace {

// ---- the writing half ----

void put_value(PyObject* self, std::string_view& text) {
    // parse_value runs before the exclusive lock is taken, so the parse costs nothing while
    // writers and readers are shut out.
    CellValue v = parse_value(text);
    write_cell(self, [&](CellData& c) { c.set_value(std::move(v)); });
}
void put_formula(PyObject* self, std::string_view& text) {
    write_cell(self, [&](CellData& c) { c.set_formula(text); });
}
void put_style(PyObject* self, std::string_view& text) {
    write_cell(self, [&](CellData& c) { c.set_style(text); });
}
void put_hidden_value(PyObject* self, std::string_view& text) {
    write_cell(self, [&](CellData& c) { c.set_hidden_value(text); });
}

// A failure making the prefix or inside repr_with returns nullptr with the Python exception left
// set.
PyObject* cell_repr(PyObject* self) {
    PyRef prefix = PyRef::steal(PyUnicode_FromString("Cell"));
    return prefix ? cell_fields::repr_with(self, prefix.get()) : nullptr;
}

// Each setter takes its one argument as value=, except set_value_text, which takes text=.
constexpr MethodDef kOwnMethods[] = {
    method<set_value_number, kValue>("set_value_number"),
    method<set_value_integer, kValue>("set_value_integer"),
    method<set_value_bool, kValue>("set_value_bool"),
    method<set_value_datetime, kValue>("set_value_datetime"),
    method<set_value_text, kText>("set_value_text"),
};

// The cell's link (bindings/sheet_view.cpp).
constexpr Param kLinkParams[] = {{"url"}, {"tooltip", Param::Optional}};

constexpr std::array<MethodDef, 1> kLinkMethods = {
    method<cell_set_hyperlink, kLinkParams>("set_hyperlink"),
};

// hyperlink has a setter; hyperlink_tooltip is read-only here, so a tooltip is set only through
// set_hyperlink's optional argument.
constexpr std::array<PropertyDef, 2> kLinkProperties = {{
    {"hyperlink", cell_hyperlink, cell_put_hyperlink},
    {"hyperlink_tooltip", cell_hyperlink_tooltip},
}};

// The C array is turned into a std::array so that join can append the link method to the five
// typed setters.
constexpr auto kMethods = join(std::to_array(kOwnMethods), kLinkMethods);

// The ten read-only fields come first; each text property's setter converts the Python value to a
// string_view and passes it to its put_ function.
constexpr auto kTextProperties = join(
    cell_fields::kReadOnly,
    std::array<PropertyDef, 4>{{
        {"value", cell_fields::value, setter<std::string_view, put_value>},
        {"formula", cell_fields::formula, setter<std::string_view, put_formula>},
        {"style", cell_fields::style, setter<std::string_view, put_style>},
        {"hidden_value", cell_fields::hidden_value, setter<std::string_view, put_hidden_value>},
    }});
constexpr auto kProperties = join(kTextProperties, kLinkProperties);

}  // namespace

// The class is built on the first call and kept in the static; later calls return it, and a failed
// build returns nullptr with an exception set.
PyTypeObject* cell_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<CellData>({
                                .name = "plexa.Cell",
                                .methods = kMethods,
                                .properties = kProperties,
                                .repr = repr_slot<cell_repr>,
                            }));
}

}  // namespace plexa::py
