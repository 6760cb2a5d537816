// Bulk input and the book's way back from its export: Sheet.write_rows and Sheet.write_arrow,
// Book.from_json and Book.from_dict (bindings/bulk.cpp), bound in the tables of sheet.cpp and
// book.cpp.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

PyObject* sheet_write_rows(PyObject* self, PyObject* rows, uint32_t row, uint16_t col);
PyObject* sheet_write_arrow(PyObject* self, PyObject* data, uint32_t row, uint16_t col,
                            bool header);
PyObject* book_from_json(PyObject* type, std::string_view text);
PyObject* book_from_dict(PyObject* type, PyObject* doc);

}  // namespace plexa::py
