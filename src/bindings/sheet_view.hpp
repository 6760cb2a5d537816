// How a sheet is shown, printed and sized, and the cells' links (bindings/sheet_view.cpp):
// sheet.cpp and cell.cpp put them in their classes' tables.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

// ---- Sheet ----

PyObject* sheet_freeze_panes(PyObject* self, std::optional<uint32_t> row,
                             std::optional<uint16_t> col);
// Any of the four bounds may be left out; rows are taken as 32-bit and columns as 16-bit numbers,
// as in every declaration here.
PyObject* sheet_autofilter(PyObject* self, std::optional<uint32_t> first_row,
                           std::optional<uint16_t> first_col, std::optional<uint32_t> last_row,
                           std::optional<uint16_t> last_col);
// The style is passed as text, by value, for the columns from first_col to last_col.
PyObject* sheet_set_column_style(PyObject* self, uint16_t first_col, uint16_t last_col,
                                 std::string style);
PyObject* sheet_set_row_style(PyObject* self, uint32_t row, std::string style);
PyObject* sheet_get_style_by_row(PyObject* self, uint32_t row_num);
PyObject* sheet_get_style_by_column(PyObject* self, uint16_t col_num);
// Outline levels are uint32_t for rows and columns alike, while the row and column numbers keep
// their own widths.
PyObject* sheet_set_level_row(PyObject* self, uint32_t row_num, uint32_t val);
PyObject* sheet_set_collapsed_row(PyObject* self, uint32_t row_num, bool val);
PyObject* sheet_set_level_column(PyObject* self, uint16_t col_num, uint32_t val);
PyObject* sheet_set_collapsed_column(PyObject* self, uint16_t col_num, bool val);
PyObject* sheet_get_level_by_row(PyObject* self, uint32_t row_num);
PyObject* sheet_get_collapsed_by_row(PyObject* self, uint32_t row_num);
PyObject* sheet_get_level_by_column(PyObject* self, uint16_t col_num);
PyObject* sheet_get_collapsed_by_column(PyObject* self, uint16_t col_num);
PyObject* sheet_set_tab_color(PyObject* self, std::string_view color);
PyObject* sheet_tab_color(PyObject* self);
// Only landscape must be given; paper and fit_to_width are optional numbers, and repeat_rows and
// margins are optional Python objects.
PyObject* sheet_print_setup(PyObject* self, bool landscape, std::optional<uint32_t> paper,
                            std::optional<uint32_t> fit_to_width,
                            std::optional<PyObject*> repeat_rows, std::optional<PyObject*> margins);
PyObject* sheet_get_print_setup(PyObject* self);
// The column range is optional, but min_width and max_width are always given.
PyObject* sheet_autofit(PyObject* self, std::optional<uint16_t> first_col,
                        std::optional<uint16_t> last_col, double min_width, double max_width);

// ---- Cell ----

PyObject* cell_set_hyperlink(PyObject* self, std::string url, std::optional<std::string> tooltip);
PyObject* cell_hyperlink(PyObject* self);
// Returns int rather than an object, the shape of a Python attribute setter, so it pairs with
// cell_hyperlink as the read side.
int cell_put_hyperlink(PyObject* self, PyObject* value);
PyObject* cell_hyperlink_tooltip(PyObject* self);

}  // namespace plexa::py
