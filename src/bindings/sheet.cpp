// Python class Sheet: a handle to one shared sheet record.
#include "bindings/bulk.hpp"
#include "bindings/frames.hpp"
#include "bindings/search_family.hpp"
#include "bindings/sheet_rules.hpp"
#include "bindings/sheet_view.hpp"

namespace plexa::py {

// Argument converter for SheetArg. A null class makes it return false. PyObject_TypeCheck also
// accepts subclasses of Sheet, and any other type is refused through cast_error. On success out
// points at the record itself; no lock is taken here.
bool convert(PyObject* o, SheetArg& out) {
    PyTypeObject* type = sheet_class();
    if (!type) return false;
    if (!PyObject_TypeCheck(o, type)) return cast_error(o, "Sheet");
    out.sheet = &record<SheetData>(o);
    return true;
}

// The lambda returns the name by value, so to_py works on a copy and not on the sheet's own
// string.
PyObject* get_sheet_name(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.name; }));
}

PyObject* get_sheet_state(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.sheet_state; }));
}

// The count comes from the cell store, not from row_dimensions, so a row that only has a height
// set does not raise it.
PyObject* get_max_row(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.cells.max_row(); }));
}

PyObject* get_max_column(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.cells.max_column(); }));
}

// The whole vector is copied out first, then each range becomes a tuple in stored order. Rows are
// cast for the "k" format and columns for "I". For example, rows 1 to 3 and columns 1 to 2 give
// (1, 3, 1, 2).
PyObject* get_merge_cells(PyObject* self) {
    std::vector<MergeRange> ranges =
        read_sheet(self, [](const SheetData& s) { return s.merge_cells; });
    return list_of(std::move(ranges), [](MergeRange&& r) {
        return Py_BuildValue("(kkII)", (unsigned long)r.start_row, (unsigned long)r.end_row,
                             unsigned(r.start_col), unsigned(r.end_col));
    });
}

// Shared by Sheet and ReadableSheet. No lock is taken here, so what an absent cell gives and any
// locking both belong to value_text_or_default.
PyObject* get_value_cell(PyObject* self, uint32_t row, uint16_t col) {
    return to_py(value_text_or_default(sheet_of(self), {row, col}));
}

// The name and cell count are copied under the shared lock, which is released before any Python
// object is made. For example, prefix "Sheet", name "Q1" and 4 cells give "Sheet (Q1) cells: 4".
PyObject* sheet_repr_with(PyObject* self, PyObject* prefix) {
    SheetData& sheet = sheet_of(self);
    std::string name;
    size_t count;
    {
        SharedGuard g(sheet.lock);
        name = sheet.name;
        count = sheet.cells.size();
    }
    PyRef text = PyRef::steal(to_py(name));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("%U (%U) cells: %zu", prefix, text.get(), count);
}

namespace {

// ---- cells ----

constexpr Param kCellParams[] = {{"row"}, {"col"}, {"value", Param::Optional}};

// The value is parsed and the wrapper prepared before get_or_create_cell runs, so a failed
// allocation returns nullptr without adding a cell to the sheet. With no value given, parsed stays
// empty and is passed on as nullopt.
PyObject* cell(PyObject* self, uint32_t row, uint16_t col, std::optional<std::string_view> value) {
    std::optional<CellValue> parsed;
    if (value) parsed = parse_value(*value);
    Prepared<CellData> result(cell_class());
    if (!result) return nullptr;
    return result.fill(get_or_create_cell(sheet_of(self), {row, col}, std::move(parsed)));
}

// ---- name and state ----

// Runs `write(sheet)` under the sheet's exclusive lock.
template <typename F>
void write_sheet(PyObject* self, F write) {
    // The setters below all change the sheet through here, so a reader holding the shared lock
    // never sees a change half done.
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    write(sheet);
}

// Swapping rather than copying hands the old name back to the caller's string, and no allocation
// happens while the lock is held.
void put_name(PyObject* self, std::string& name) {
    write_sheet(self, [&](SheetData& s) { s.name.swap(name); });
}

constexpr Param kState[] = {{"state"}};

// After the swap, the old state sits in the by-value parameter and is freed only when this
// function returns, after the lock is released.
PyObject* set_sheet_state(PyObject* self, std::string state) {
    write_sheet(self, [&](SheetData& s) { s.sheet_state.swap(state); });
    Py_RETURN_NONE;
}

// ---- row and column dimensions ----

constexpr Param kRowVal[] = {{"row_num"}, {"val"}};
constexpr Param kColVal[] = {{"col_num"}, {"val"}};
constexpr Param kRowNum[] = {{"row_num"}};
constexpr Param kColNum[] = {{"col_num"}};

// One shape for the four dimension setters and the two deletions: change the sheet under its
// exclusive lock.
template <typename Num, typename Val, auto Apply>
PyObject* change_sheet(PyObject* self, Num num, Val val) {
    // Apply is a template argument, so each table entry is its own function. For delete_rows, num
    // carries idx and val carries amount.
    write_sheet(self, [&](SheetData& s) { Apply(s, num, val); });
    Py_RETURN_NONE;
}

// Read returns a plain value from inside read_sheet; the Python object is built from it only
// afterwards.
template <typename Num, auto Read>
PyObject* get_dimension(PyObject* self, Num num) {
    return to_py(read_sheet(self, [num](const SheetData& s) { return Read(s, num); }));
}

// Height and hidden share one entry per row, and each setter changes only its own field of the
// entry touch returns.
void apply_height(SheetData& s, uint32_t r, double v) { s.row_dimensions.touch(r).height = v; }
void apply_row_hidden(SheetData& s, uint32_t r, bool v) { s.row_dimensions.touch(r).hidden = v; }
void apply_width(SheetData& s, uint16_t c, double v) { s.column_dimensions.touch(c).width = v; }
void apply_col_hidden(SheetData& s, uint16_t c, bool v) { s.column_dimensions.touch(c).hidden = v; }

// A row with no entry reports default_height. A row whose entry exists only because hidden was set
// reports whatever height that entry holds.
double read_height(const SheetData& s, uint32_t r) {
    auto it = s.row_dimensions.rows.find(r);
    return it == s.row_dimensions.rows.end() ? s.row_dimensions.default_height : it->second.height;
}
// No entry means not hidden; the short-circuit keeps it->second from being read at end().
bool read_row_hidden(const SheetData& s, uint32_t r) {
    auto it = s.row_dimensions.rows.find(r);
    return it != s.row_dimensions.rows.end() && it->second.hidden;
}
// As with rows, a column with no entry reports default_width.
double read_width(const SheetData& s, uint16_t c) {
    auto it = s.column_dimensions.columns.find(c);
    return it == s.column_dimensions.columns.end() ? s.column_dimensions.default_width
                                                   : it->second.width;
}
// No entry means the column is not hidden.
bool read_col_hidden(const SheetData& s, uint16_t c) {
    auto it = s.column_dimensions.columns.find(c);
    return it != s.column_dimensions.columns.end() && it->second.hidden;
}

// ---- deleting rows and columns ----

// The exclusive lock also covers the store's lazy index and order, which the deletion rebuilds.
void apply_delete_rows(SheetData& s, uint32_t idx, uint32_t amount) {
    s.cells.delete_rows(idx, amount);
}
void apply_delete_cols(SheetData& s, uint16_t idx, uint16_t amount) {
    s.cells.delete_columns(idx, amount);
}

// ---- merged ranges and comments ----

constexpr Param kMergeParams[] = {{"start_row"}, {"end_row"}, {"start_col"}, {"end_col"}};

// Ranges are appended exactly as given, with no check of bound order or overlap with existing
// ranges.
PyObject* add_merge_cells(PyObject* self, uint32_t start_row, uint32_t end_row, uint16_t start_col,
                          uint16_t end_col) {
    write_sheet(self, [&](SheetData& s) {
        s.merge_cells.push_back(MergeRange{start_row, end_row, start_col, end_col});
    });
    Py_RETURN_NONE;
}

constexpr Param kCommentParams[] = {{"row"}, {"col"}, {"text"}, {"author"}};

// The comment is built before the lock is taken, so only push_back runs under it. make receives
// author before text, the reverse of the Python parameter order.
PyObject* add_comment(PyObject* self, uint32_t row, uint16_t col, std::string text,
                      std::string author) {
    CommentRef comment = CommentRef::make(Coordinate{row, col}, std::move(author), std::move(text));
    write_sheet(self, [&](SheetData& s) { s.comments.push_back(std::move(comment)); });
    Py_RETURN_NONE;
}

// The vector of references is copied under read_sheet, and each is wrapped through new_comment
// only after that returns.
PyObject* get_comments(PyObject* self) {
    std::vector<CommentRef> comments =
        read_sheet(self, [](const SheetData& s) { return s.comments; });
    return list_of(std::move(comments), [](CommentRef&& c) { return new_comment(std::move(c)); });
}

// If the prefix string cannot be made, nullptr is returned with CPython's error set.
PyObject* sheet_repr(PyObject* self) {
    PyRef prefix = PyRef::steal(PyUnicode_FromString("Sheet"));
    return prefix ? sheet_repr_with(self, prefix.get()) : nullptr;
}

constexpr Param kIdxAmount[] = {{"idx"}, {"amount"}};

// get_value_cell is shared with ReadableSheet, while get_cells_by_range is instantiated here with
// WritableView. The four dimension setters and both deletions differ only in the Apply that
// change_sheet receives.
constexpr MethodDef kOwnMethods[] = {
    method<cell, kCellParams>("cell"),
    method<get_value_cell, kRowColParams>("get_value_cell"),
    method<get_cells_by_range<WritableView>, kRangeParams>("get_cells_by_range"),
    method<set_sheet_state, kState>("set_sheet_state"),
    method<change_sheet<uint32_t, double, apply_height>, kRowVal>("set_height_row"),
    method<change_sheet<uint32_t, bool, apply_row_hidden>, kRowVal>("set_hidden_row"),
    method<change_sheet<uint16_t, double, apply_width>, kColVal>("set_width_column"),
    method<change_sheet<uint16_t, bool, apply_col_hidden>, kColVal>("set_hidden_column"),
    method<get_dimension<uint32_t, read_height>, kRowNum>("get_height_by_row"),
    method<get_dimension<uint32_t, read_row_hidden>, kRowNum>("get_hidden_by_row"),
    method<get_dimension<uint16_t, read_width>, kColNum>("get_width_by_column"),
    method<get_dimension<uint16_t, read_col_hidden>, kColNum>("get_hidden_by_column"),
    method<add_merge_cells, kMergeParams>("add_merge_cells", Claim::Exclusive),
    method<add_comment, kCommentParams>("add_comment", Claim::Exclusive),
    method<change_sheet<uint32_t, uint32_t, apply_delete_rows>, kIdxAmount>("delete_rows"),
    method<change_sheet<uint16_t, uint16_t, apply_delete_cols>, kIdxAmount>("delete_cols"),
};

// The rows come first, then the cell where writing starts; both coordinates default to 1.
constexpr Param kWriteRowsParams[] = {{"rows"}, defaulted("row", 1), defaulted("col", 1)};
constexpr Param kWriteArrowParams[] = {
    {"data"}, defaulted("row", 1), defaulted("col", 1), defaulted("header", true)};

// Bulk input (bindings/bulk.cpp).
constexpr std::array<MethodDef, 2> kBulkMethods = {
    method<sheet_write_rows, kWriteRowsParams>("write_rows"),
    method<sheet_write_arrow, kWriteArrowParams>("write_arrow"),
};

// How the sheet is shown, printed and sized (bindings/sheet_view.cpp).
constexpr Param kPaneParams[] = {{"row", Param::Optional}, {"col", Param::Optional}};
constexpr Param kFilterParams[] = {{"first_row", Param::Optional},
                                   {"first_col", Param::Optional},
                                   {"last_row", Param::Optional},
                                   {"last_col", Param::Optional}};
constexpr Param kColumnStyleParams[] = {{"first_col"}, {"last_col"}, {"style"}};
constexpr Param kRowStyleParams[] = {{"row"}, {"style"}};
constexpr Param kColorParams[] = {{"color"}};
constexpr Param kPrintParams[] = {
    {.name = "landscape", .kind = Param::Defaulted, .default_value = false, .keyword_only = true},
    {.name = "paper", .kind = Param::Optional, .keyword_only = true},
    {.name = "fit_to_width", .kind = Param::Optional, .keyword_only = true},
    {.name = "repeat_rows", .kind = Param::Optional, .keyword_only = true},
    {.name = "margins", .kind = Param::Optional, .keyword_only = true}};
constexpr Param kAutofitParams[] = {
    {"first_col", Param::Optional},
    {"last_col", Param::Optional},
    {.name = "min_width", .kind = Param::Defaulted, .default_value = 0, .keyword_only = true},
    {.name = "max_width", .kind = Param::Defaulted, .default_value = 255, .keyword_only = true}};

// The declared size must match the number of entries, which is 18.
constexpr std::array<MethodDef, 18> kViewMethods = {
    method<sheet_freeze_panes, kPaneParams>("freeze_panes"),
    method<sheet_autofilter, kFilterParams>("autofilter"),
    method<sheet_set_column_style, kColumnStyleParams>("set_column_style"),
    method<sheet_set_row_style, kRowStyleParams>("set_row_style"),
    method<sheet_get_style_by_row, kRowNum>("get_style_by_row"),
    method<sheet_get_style_by_column, kColNum>("get_style_by_column"),
    method<sheet_set_level_row, kRowVal>("set_level_row"),
    method<sheet_set_collapsed_row, kRowVal>("set_collapsed_row"),
    method<sheet_set_level_column, kColVal>("set_level_column"),
    method<sheet_set_collapsed_column, kColVal>("set_collapsed_column"),
    method<sheet_get_level_by_row, kRowNum>("get_level_by_row"),
    method<sheet_get_collapsed_by_row, kRowNum>("get_collapsed_by_row"),
    method<sheet_get_level_by_column, kColNum>("get_level_by_column"),
    method<sheet_get_collapsed_by_column, kColNum>("get_collapsed_by_column"),
    method<sheet_set_tab_color, kColorParams>("set_tab_color"),
    method<sheet_print_setup, kPrintParams>("print_setup"),
    method<sheet_get_print_setup, kNoParams>("get_print_setup"),
    method<sheet_autofit, kAutofitParams>("autofit"),
};

// Data validations, conditional formats and tables (bindings/sheet_rules.cpp).
// Parameters after the "*": options by keyword only.
constexpr Param keyword(const char* name, Param::Kind kind = Param::Optional) noexcept {
    // Makes keyword-only options that are Optional unless told otherwise; keyword("kind",
    // Param::Required) is how a required one is written.
    return {.name = name, .kind = kind, .keyword_only = true};
}
// Passing a value makes the option Defaulted. The string "TableStyleMedium9" and the value true
// both resolve to this overload.
constexpr Param keyword(const char* name, Default value) noexcept {
    return {.name = name, .kind = Param::Defaulted, .default_value = value, .keyword_only = true};
}

// The four bounds are positional. Every option from kind on is keyword only, and kind is the only
// one that must be given.
constexpr Param kValidationParams[] = {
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

constexpr Param kFormatParams[] = {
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

// Of the keyword options only name is required; style and header have defaults and totals is
// optional.
constexpr Param kTableParams[] = {
    {"first_row"},
    {"first_col"},
    {"last_row"},
    {"last_col"},
    keyword("name", Param::Required),
    keyword("style", "TableStyleMedium9"),
    keyword("header", true),
    keyword("totals"),
};

constexpr Param kTableNameParams[] = {{"name"}};

// Every rule method here is registered with Claim::Exclusive.
constexpr std::array<MethodDef, 6> kRuleMethods = {
    method<sheet_add_data_validation, kValidationParams>("add_data_validation", Claim::Exclusive),
    method<sheet_add_conditional_format, kFormatParams>("add_conditional_format", Claim::Exclusive),
    method<sheet_add_table, kTableParams>("add_table", Claim::Exclusive),
    method<sheet_remove_table, kTableNameParams>("remove_table", Claim::Exclusive),
    method<sheet_clear_data_validations, kNoParams>("clear_data_validations", Claim::Exclusive),
    method<sheet_clear_conditional_formats, kNoParams>("clear_conditional_formats",
                                                       Claim::Exclusive),
};

constexpr std::array<PropertyDef, 1> kViewProperties = {{
    {"tab_color", sheet_tab_color},
}};

// The join order fixes the table order: own methods, searches, bulk input, frames, then view and
// rule methods.
constexpr auto kMethods =
    join(join(join(std::to_array(kOwnMethods), search_methods<WritableView>(SheetSearches{})),
              join(kBulkMethods, frame_methods<WritableView>())),
         join(kViewMethods, kRuleMethods));

// Only name has a setter, through put_name; the other properties are read only.
constexpr PropertyDef kOwnProperties[] = {
    {"name", get_sheet_name, setter<std::string, put_name>},
    {"sheet_state", get_sheet_state},
    {"cells", get_cells<WritableView>},
    {"max_row", get_max_row},
    {"max_column", get_max_column},
    {"merge_cells", get_merge_cells},
    {"comments", get_comments},
    {"data_validations", get_data_validations},
    {"conditional_formats", get_conditional_formats},
    {"tables", get_tables},
};

// tab_color is appended after the sheet's own properties.
constexpr auto kProperties = join(std::to_array(kOwnProperties), kViewProperties);

}  // namespace

// The class is built on first call and kept in the static for later calls.
PyTypeObject* sheet_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<SheetData>({
                                .name = "plexa.Sheet",
                                .methods = kMethods,
                                .properties = kProperties,
                                .repr = repr_slot<sheet_repr>,
                            }));
}

}  // namespace plexa::py
