// Sheet members for the rules laid over its cells: data validations, conditional formats and
// tables (the model in core/sheet_rules.hpp).
#pragma once

#include <array>

#include "bindings/sheet_members.hpp"

namespace plexa::py {

PyObject* sheet_add_data_validation(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<PyObject*> source, std::optional<std::string> input_title,
    std::optional<std::string> input_message, std::optional<std::string> error_title,
    std::optional<std::string> error_message, std::optional<std::string> error_type,
    bool ignore_blank, bool dropdown);
PyObject* sheet_add_conditional_format(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<std::string> style, std::optional<std::string> min_color,
    std::optional<std::string> mid_color, std::optional<std::string> max_color,
    std::optional<std::string> bar_color);
PyObject* sheet_add_table(PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row,
                          uint16_t last_col, std::string name, std::optional<std::string> style,
                          bool header, std::optional<PyObject*> totals);
PyObject* sheet_remove_table(PyObject* self, std::string name);
PyObject* sheet_clear_data_validations(PyObject* self);
PyObject* sheet_clear_conditional_formats(PyObject* self);

PyObject* get_data_validations(PyObject* self);
PyObject* get_conditional_formats(PyObject* self);
PyObject* get_tables(PyObject* self);

// Parameters after the "*": options by keyword only.
constexpr Param keyword(const char* name, Param::Kind kind = Param::Optional) noexcept {
    return {.name = name, .kind = kind, .keyword_only = true};
}
constexpr Param keyword(const char* name, Default value) noexcept {
    return {.name = name, .kind = Param::Defaulted, .default_value = value, .keyword_only = true};
}

inline constexpr Param kValidationParams[] = {
    {"first_row"},
    {"first_col"},
    {"last_row"},
    {"last_col"},
    keyword("kind", Param::Required),
    keyword("criteria"),
    keyword("value"),
    keyword("minimum"),
    keyword("maximum"),
    keyword("source"),
    keyword("input_title"),
    keyword("input_message"),
    keyword("error_title"),
    keyword("error_message"),
    keyword("error_type"),
    keyword("ignore_blank", true),
    keyword("dropdown", true),
};

inline constexpr Param kFormatParams[] = {
    {"first_row"},
    {"first_col"},
    {"last_row"},
    {"last_col"},
    keyword("kind", Param::Required),
    keyword("criteria"),
    keyword("value"),
    keyword("minimum"),
    keyword("maximum"),
    keyword("style"),
    keyword("min_color"),
    keyword("mid_color"),
    keyword("max_color"),
    keyword("bar_color"),
};

inline constexpr Param kTableParams[] = {
    {"first_row"},
    {"first_col"},
    {"last_row"},
    {"last_col"},
    keyword("name", Param::Required),
    keyword("style", "TableStyleMedium9"),
    keyword("header", true),
    keyword("totals"),
};

inline constexpr Param kTableNameParams[] = {{"name"}};

inline constexpr std::array<MethodDef, 6> kRuleSheetMethods = {
    method<sheet_add_data_validation, kValidationParams>("add_data_validation", Claim::Exclusive),
    method<sheet_add_conditional_format, kFormatParams>("add_conditional_format", Claim::Exclusive),
    method<sheet_add_table, kTableParams>("add_table", Claim::Exclusive),
    method<sheet_remove_table, kTableNameParams>("remove_table", Claim::Exclusive),
    method<sheet_clear_data_validations, kNoParams>("clear_data_validations", Claim::Exclusive),
    method<sheet_clear_conditional_formats, kNoParams>("clear_conditional_formats",
                                                       Claim::Exclusive),
};

}  // namespace plexa::py
