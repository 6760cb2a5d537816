// Python class Cell: a handle to one shared cell record.
#include "bindings/classes.hpp"

// After Python.h, which the line above brings in.
#include <datetime.h>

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

// ---- conversions of the typed setters ----

struct NumberArg {
    double v;
};
struct IntegerArg {
    int32_t v;
};
struct DateTimeArg {
    DateTime v;
};

bool convert(PyObject* o, NumberArg& out) { return py::convert(o, out.v); }
bool convert(PyObject* o, IntegerArg& out) { return py::convert(o, out.v); }

bool convert(PyObject* o, DateTimeArg& out) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return false;
    }
    if (!PyDateTime_Check(o)) return cast_error(o, "datetime");
    if (PyDateTime_DATE_GET_TZINFO(o) != Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected a datetime without tzinfo");
        return false;
    }
    int y = PyDateTime_GET_YEAR(o), mo = PyDateTime_GET_MONTH(o), d = PyDateTime_GET_DAY(o);
    int h = PyDateTime_DATE_GET_HOUR(o), mi = PyDateTime_DATE_GET_MINUTE(o);
    int s = PyDateTime_DATE_GET_SECOND(o), us = PyDateTime_DATE_GET_MICROSECOND(o);
    if (!is_valid_date(y, mo, d)) {
        PyErr_SetString(PyExc_ValueError, "invalid or out-of-range date");
        return false;
    }
    if (!is_valid_time(h, mi, s, int64_t(us) * 1000)) {
        PyErr_SetString(PyExc_ValueError, "invalid or out-of-range time");
        return false;
    }
    out.v = DateTime{int32_t(y),  uint8_t(mo), uint8_t(d),         uint8_t(h),
                     uint8_t(mi), uint8_t(s),  uint32_t(us) * 1000};
    return true;
}

constexpr Param kValue[] = {{"value"}};

template <typename Arg, CellValue (*Make)(const Arg&)>
PyObject* typed_setter(const char* qualname, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
    Arg a{};
    if (!parse({qualname, kValue}, args, nargs, kwnames, a)) return nullptr;
    CellValue v = Make(a);
    write_cell(self, [&](CellData& c) { c.set_value(std::move(v)); });
    Py_RETURN_NONE;
}

CellValue make_number(const NumberArg& a) { return CellValue::number(a.v); }
CellValue make_integer(const IntegerArg& a) { return CellValue::integer(a.v); }
CellValue make_bool(const bool& a) { return CellValue::boolean(a); }
CellValue make_datetime(const DateTimeArg& a) { return CellValue::datetime(a.v); }

PyObject* set_value_number(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return typed_setter<NumberArg, make_number>("Cell.set_value_number", s, a, n, k);
}
PyObject* set_value_integer(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return typed_setter<IntegerArg, make_integer>("Cell.set_value_integer", s, a, n, k);
}
PyObject* set_value_bool(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return typed_setter<bool, make_bool>("Cell.set_value_bool", s, a, n, k);
}
PyObject* set_value_datetime(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return typed_setter<DateTimeArg, make_datetime>("Cell.set_value_datetime", s, a, n, k);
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
    try {
        std::string s = "Cell, Coords: " +
                        read_cell(self, [](const CellData& c) { return c.coordinate(); }).debug();
        return to_py(s);
    } catch (...) {
        return translate_exception();
    }
}

constexpr MethodDef kMethods[] = {
    {"set_value_number", set_value_number, "set_value_number($self, value)\n--\n\n"},
    {"set_value_integer", set_value_integer, "set_value_integer($self, value)\n--\n\n"},
    {"set_value_bool", set_value_bool, "set_value_bool($self, value)\n--\n\n"},
    {"set_value_datetime", set_value_datetime, "set_value_datetime($self, value)\n--\n\n"},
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
    static PyTypeObject* type = make_class({
        .name = "plexa.Cell",
        .basicsize = int(sizeof(Handle<CellData>)),
        .dealloc = handle_dealloc<CellData>,
        .methods = kMethods,
        .properties = kProperties,
        .repr = cell_repr,
    });
    return type;
}

}  // namespace plexa::py
