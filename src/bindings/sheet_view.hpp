// How a sheet is shown, printed and sized, and the cells' links (bindings/sheet_view.cpp):
// Sheet and Cell take these members into their tables.
#pragma once

#include "bindings/classes.hpp"

namespace plexa::py {

// ---- Sheet ----

PyObject* sheet_freeze_panes(PyObject* self, std::optional<uint32_t> row,
                             std::optional<uint16_t> col);
PyObject* sheet_autofilter(PyObject* self, std::optional<uint32_t> first_row,
                           std::optional<uint16_t> first_col, std::optional<uint32_t> last_row,
                           std::optional<uint16_t> last_col);
PyObject* sheet_set_column_style(PyObject* self, uint16_t first_col, uint16_t last_col,
                                 std::string style);
PyObject* sheet_set_row_style(PyObject* self, uint32_t row, std::string style);
PyObject* sheet_get_style_by_row(PyObject* self, uint32_t row_num);
PyObject* sheet_get_style_by_column(PyObject* self, uint16_t col_num);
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
PyObject* sheet_print_setup(PyObject* self, bool landscape, std::optional<uint32_t> paper,
                            std::optional<uint32_t> fit_to_width,
                            std::optional<PyObject*> repeat_rows,
                            std::optional<PyObject*> margins);
PyObject* sheet_get_print_setup(PyObject* self);
PyObject* sheet_autofit(PyObject* self, std::optional<uint16_t> first_col,
                        std::optional<uint16_t> last_col, double min_width, double max_width);

inline constexpr Param kPaneParams[] = {{"row", Param::Optional}, {"col", Param::Optional}};
inline constexpr Param kFilterParams[] = {{"first_row", Param::Optional},
                                          {"first_col", Param::Optional},
                                          {"last_row", Param::Optional},
                                          {"last_col", Param::Optional}};
inline constexpr Param kColumnStyleParams[] = {{"first_col"}, {"last_col"}, {"style"}};
inline constexpr Param kRowStyleParams[] = {{"row"}, {"style"}};
inline constexpr Param kViewRowVal[] = {{"row_num"}, {"val"}};
inline constexpr Param kViewColVal[] = {{"col_num"}, {"val"}};
inline constexpr Param kViewRowNum[] = {{"row_num"}};
inline constexpr Param kViewColNum[] = {{"col_num"}};
inline constexpr Param kColorParams[] = {{"color"}};
inline constexpr Param kPrintParams[] = {
    {.name = "landscape", .kind = Param::Defaulted, .default_value = false, .keyword_only = true},
    {.name = "paper", .kind = Param::Optional, .keyword_only = true},
    {.name = "fit_to_width", .kind = Param::Optional, .keyword_only = true},
    {.name = "repeat_rows", .kind = Param::Optional, .keyword_only = true},
    {.name = "margins", .kind = Param::Optional, .keyword_only = true}};
inline constexpr Param kAutofitParams[] = {
    {"first_col", Param::Optional},
    {"last_col", Param::Optional},
    {.name = "min_width", .kind = Param::Defaulted, .default_value = 0, .keyword_only = true},
    {.name = "max_width", .kind = Param::Defaulted, .default_value = 255, .keyword_only = true}};

inline constexpr std::array<MethodDef, 18> kSheetViewMethods = {
    method<sheet_freeze_panes, kPaneParams>("freeze_panes"),
    method<sheet_autofilter, kFilterParams>("autofilter"),
    method<sheet_set_column_style, kColumnStyleParams>("set_column_style"),
    method<sheet_set_row_style, kRowStyleParams>("set_row_style"),
    method<sheet_get_style_by_row, kViewRowNum>("get_style_by_row"),
    method<sheet_get_style_by_column, kViewColNum>("get_style_by_column"),
    method<sheet_set_level_row, kViewRowVal>("set_level_row"),
    method<sheet_set_collapsed_row, kViewRowVal>("set_collapsed_row"),
    method<sheet_set_level_column, kViewColVal>("set_level_column"),
    method<sheet_set_collapsed_column, kViewColVal>("set_collapsed_column"),
    method<sheet_get_level_by_row, kViewRowNum>("get_level_by_row"),
    method<sheet_get_collapsed_by_row, kViewRowNum>("get_collapsed_by_row"),
    method<sheet_get_level_by_column, kViewColNum>("get_level_by_column"),
    method<sheet_get_collapsed_by_column, kViewColNum>("get_collapsed_by_column"),
    method<sheet_set_tab_color, kColorParams>("set_tab_color"),
    method<sheet_print_setup, kPrintParams>("print_setup"),
    method<sheet_get_print_setup, kNoParams>("get_print_setup"),
    method<sheet_autofit, kAutofitParams>("autofit"),
};

inline constexpr std::array<PropertyDef, 1> kSheetViewProperties = {{
    {"tab_color", sheet_tab_color},
}};

// ---- Cell ----

PyObject* cell_set_hyperlink(PyObject* self, std::string url, std::optional<std::string> tooltip);
PyObject* cell_hyperlink(PyObject* self);
int cell_put_hyperlink(PyObject* self, PyObject* value);
PyObject* cell_hyperlink_tooltip(PyObject* self);

inline constexpr Param kLinkParams[] = {{"url"}, {"tooltip", Param::Optional}};

inline constexpr std::array<MethodDef, 1> kCellLinkMethods = {
    method<cell_set_hyperlink, kLinkParams>("set_hyperlink"),
};

inline constexpr std::array<PropertyDef, 2> kCellLinkProperties = {{
    {"hyperlink", cell_hyperlink, cell_put_hyperlink},
    {"hyperlink_tooltip", cell_hyperlink_tooltip},
}};

}  // namespace plexa::py
