// The reading half of Cell, shared with ReadableCell: both hold one cell record reference, and
// each getter reads one field under the record's shared lock, then builds the result unlocked.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py::cell_fields {

PyObject* row(PyObject* self);
PyObject* column(PyObject* self);
PyObject* letter(PyObject* self);
PyObject* value(PyObject* self);
PyObject* formula(PyObject* self);
PyObject* style(PyObject* self);
PyObject* hidden_value(PyObject* self);
PyObject* data_type(PyObject* self);
PyObject* is_formula(PyObject* self);
PyObject* is_value_bool(PyObject* self);
PyObject* is_value_numeric(PyObject* self);
PyObject* is_value_integer(PyObject* self);
PyObject* is_value_datetime(PyObject* self);
PyObject* is_value_empty(PyObject* self);
// "<prefix>, Coords: Coordinate { row: R, column: C }"
PyObject* repr_with(PyObject* self, PyObject* prefix);

// The properties that every cell handle shows read-only; Cell adds its texts with setters.
inline constexpr std::array<PropertyDef, 10> kReadOnly = {{
    {"row", row},
    {"column", column},
    {"letter", letter},
    {"data_type", data_type},
    {"is_formula", is_formula},
    {"is_value_bool", is_value_bool},
    {"is_value_numeric", is_value_numeric},
    {"is_value_integer", is_value_integer},
    {"is_value_datetime", is_value_datetime},
    {"is_value_empty", is_value_empty},
}};

}  // namespace plexa::py::cell_fields
