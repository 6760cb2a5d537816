// Python class Cell: a handle to one shared cell record.
#include "bindings/classes.hpp"

namespace plexa::py {

namespace {

CellData& cell_of(PyObject* self) { return record<CellData>(self); }

// Reads one thing out of the cell under its shared lock, then builds the result unlocked.
template <typename F>
auto read_cell(PyObject* self, F f) {
    CellData& c = cell_of(self);
    SharedGuard g(c.lock);
    return f(c);
}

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

// ---- properties ----

PyObject* get_row(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.coordinate().row; }));
}
PyObject* get_column(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.coordinate().column; }));
}
PyObject* get_letter(PyObject* self) {
    Coordinate at = read_cell(self, [](const CellData& c) { return c.coordinate(); });
    return to_py(letter_coordinate(at.row, at.column));
}
PyObject* get_value(PyObject* self) {
    std::string text = read_cell(self, [](const CellData& c) { return text_form(c.value); });
    return to_py(text);
}
// formula, style and hidden_value: an optional text each.
template <auto Field>
PyObject* get_optional_text(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) {
        auto* text = (c.*Field)();
        return text ? *text : std::optional<std::string>();
    }));
}
PyObject* get_data_type(PyObject* self) {
    std::string t = read_cell(self, [](const CellData& c) { return std::string(c.data_type()); });
    return to_py(t);
}
PyObject* get_is_formula(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.is_formula(); }));
}

template <Kind K>
PyObject* get_is_kind(PyObject* self) {
    return to_py(read_cell(self, [](const CellData& c) { return c.value.kind() == K; }));
}

void put_value(PyObject* self, std::string_view& text) {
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

PyObject* cell_repr(PyObject* self) {
    std::string s =
        "Cell, Coords: " + read_cell(self, [](const CellData& c) { return c.coordinate(); }).debug();
    return to_py(s);
}

constexpr MethodDef kMethods[] = {
    method<set_value_number, kValue>("set_value_number"),
    method<set_value_integer, kValue>("set_value_integer"),
    method<set_value_bool, kValue>("set_value_bool"),
    method<set_value_datetime, kValue>("set_value_datetime"),
};

constexpr PropertyDef kProperties[] = {
    {"row", get_row},
    {"column", get_column},
    {"letter", get_letter},
    {"value", get_value, setter<std::string_view, put_value>},
    {"formula", get_optional_text<&CellData::formula>, setter<std::string_view, put_formula>},
    {"style", get_optional_text<&CellData::style>, setter<std::string_view, put_style>},
    {"data_type", get_data_type},
    {"hidden_value", get_optional_text<&CellData::hidden_value>,
     setter<std::string_view, put_hidden_value>},
    {"is_formula", get_is_formula},
    {"is_value_bool", get_is_kind<Kind::Bool>},
    {"is_value_numeric", get_is_kind<Kind::Number>},
    {"is_value_integer", get_is_kind<Kind::Integer>},
    {"is_value_datetime", get_is_kind<Kind::DateTime>},
    {"is_value_empty", get_is_kind<Kind::Empty>},
};

}  // namespace

PyTypeObject* cell_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, {
                                .name = "plexa.Cell",
                                .basicsize = int(sizeof(Handle<CellData>)),
                                .dealloc = handle_dealloc<CellData>,
                                .methods = kMethods,
                                .properties = kProperties,
                                .repr = repr_slot<cell_repr>,
                            });
}

}  // namespace plexa::py
