// Bulk input and the book's way back from its export: Sheet.write_rows and Sheet.write_arrow,
// Book.from_json and Book.from_dict (bindings/bulk.cpp).
// The classes take these members into their tables.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

PyObject* sheet_write_rows(PyObject* self, PyObject* rows, uint32_t row, uint16_t col);
PyObject* sheet_write_arrow(PyObject* self, PyObject* data, uint32_t row, uint16_t col,
                            bool header);
PyObject* book_from_json(PyObject* type, std::string_view text);
PyObject* book_from_dict(PyObject* type, PyObject* doc);

inline constexpr Param kWriteRowsParams[] = {
    {"rows"}, defaulted("row", 1), defaulted("col", 1)};
inline constexpr Param kWriteArrowParams[] = {
    {"data"}, defaulted("row", 1), defaulted("col", 1), defaulted("header", true)};
inline constexpr Param kTextParams[] = {{"text"}};
inline constexpr Param kDocParams[] = {{"doc"}};

inline constexpr std::array<MethodDef, 2> kBulkSheetMethods = {
    method<sheet_write_rows, kWriteRowsParams>("write_rows"),
    method<sheet_write_arrow, kWriteArrowParams>("write_arrow"),
};

inline constexpr char kFromJsonName[] = "from_json";
inline constexpr char kFromDictName[] = "from_dict";
inline constexpr ClassMethodDef kBookClassMethods[] = {
    class_method<book_from_json, kTextParams, kFromJsonName>(),
    class_method<book_from_dict, kDocParams, kFromDictName>(),
    class_method<book_load, kLoadParams, kLoadName>(),
};

}  // namespace plexa::py
