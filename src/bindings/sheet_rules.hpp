// Sheet members for the rules laid over its cells: data validations, conditional formats and
// tables (bindings/sheet_rules.cpp, the model in core/sheet_rules.hpp); sheet.cpp puts them in
// the class's tables.
#pragma once

#include "bindings/sheet_members.hpp"

namespace plexa::py {

// Rows arrive as uint32_t and columns as uint16_t, with the ranged cells given by their first and
// last row and column. The optional PyObject* arguments carry Python values as they were passed,
// and the remaining options are optional strings or plain bool flags.
PyObject* sheet_add_data_validation(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<PyObject*> source, std::optional<std::string> input_title,
    std::optional<std::string> input_message, std::optional<std::string> error_title,
    std::optional<std::string> error_message, std::optional<std::string> error_type,
    bool ignore_blank, bool dropdown);
// Takes the same corner arguments as sheet_add_data_validation, then optional text for the style
// and for the minimum, middle, maximum and bar colours.
PyObject* sheet_add_conditional_format(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<std::string> style, std::optional<std::string> min_color,
    std::optional<std::string> mid_color, std::optional<std::string> max_color,
    std::optional<std::string> bar_color);
// Tables matter outside this file: sheet_autofilter in sheet_view.cpp refuses a filter range that
// overlaps any table in the sheet's rules, and names the table in its error.
PyObject* sheet_add_table(PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row,
                          uint16_t last_col, std::string name, std::optional<std::string> style,
                          bool header, std::optional<PyObject*> totals);
// A table is picked out for removal by its name string alone.
PyObject* sheet_remove_table(PyObject* self, std::string name);
PyObject* sheet_clear_data_validations(PyObject* self);
PyObject* sheet_clear_conditional_formats(PyObject* self);

// Readers take only the sheet, one for each kind of rule that the adders above create.
PyObject* get_data_validations(PyObject* self);
PyObject* get_conditional_formats(PyObject* self);
PyObject* get_tables(PyObject* self);

}  // namespace plexa::py
