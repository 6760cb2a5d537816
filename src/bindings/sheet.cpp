// Python class Sheet: a handle to one shared sheet record.
#include "bindings/bulk.hpp"
#include "bindings/frames.hpp"
#include "bindings/search_family.hpp"
#include "bindings/sheet_rules.hpp"

namespace plexa::py {

bool convert(PyObject* o, SheetArg& out) {
    PyTypeObject* type = sheet_class();
    if (!type) return false;
    if (!PyObject_TypeCheck(o, type)) return cast_error(o, "Sheet");
    out.sheet = &record<SheetData>(o);
    return true;
}

PyObject* get_sheet_name(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.name; }));
}

PyObject* get_sheet_state(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.sheet_state; }));
}

PyObject* get_max_row(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.cells.max_row(); }));
}

PyObject* get_max_column(PyObject* self) {
    return to_py(read_sheet(self, [](const SheetData& s) { return s.cells.max_column(); }));
}

PyObject* get_merge_cells(PyObject* self) {
    std::vector<MergeRange> ranges =
        read_sheet(self, [](const SheetData& s) { return s.merge_cells; });
    return list_of(std::move(ranges), [](MergeRange&& r) {
        return Py_BuildValue("(kkII)", (unsigned long)r.start_row, (unsigned long)r.end_row,
                             unsigned(r.start_col), unsigned(r.end_col));
    });
}

PyObject* get_value_cell(PyObject* self, uint32_t row, uint16_t col) {
    return to_py(value_text_or_default(sheet_of(self), {row, col}));
}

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
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    write(sheet);
}

void put_name(PyObject* self, std::string& name) {
    write_sheet(self, [&](SheetData& s) { s.name.swap(name); });
}

constexpr Param kState[] = {{"state"}};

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
    write_sheet(self, [&](SheetData& s) { Apply(s, num, val); });
    Py_RETURN_NONE;
}

template <typename Num, auto Read>
PyObject* get_dimension(PyObject* self, Num num) {
    return to_py(read_sheet(self, [num](const SheetData& s) { return Read(s, num); }));
}

void apply_height(SheetData& s, uint32_t r, double v) { s.row_dimensions.touch(r).height = v; }
void apply_row_hidden(SheetData& s, uint32_t r, bool v) { s.row_dimensions.touch(r).hidden = v; }
void apply_width(SheetData& s, uint16_t c, double v) { s.column_dimensions.touch(c).width = v; }
void apply_col_hidden(SheetData& s, uint16_t c, bool v) { s.column_dimensions.touch(c).hidden = v; }

double read_height(const SheetData& s, uint32_t r) {
    auto it = s.row_dimensions.rows.find(r);
    return it == s.row_dimensions.rows.end() ? s.row_dimensions.default_height : it->second.height;
}
bool read_row_hidden(const SheetData& s, uint32_t r) {
    auto it = s.row_dimensions.rows.find(r);
    return it != s.row_dimensions.rows.end() && it->second.hidden;
}
double read_width(const SheetData& s, uint16_t c) {
    auto it = s.column_dimensions.columns.find(c);
    return it == s.column_dimensions.columns.end() ? s.column_dimensions.default_width
                                                   : it->second.width;
}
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

PyObject* add_merge_cells(PyObject* self, uint32_t start_row, uint32_t end_row, uint16_t start_col,
                          uint16_t end_col) {
    write_sheet(self, [&](SheetData& s) {
        s.merge_cells.push_back(MergeRange{start_row, end_row, start_col, end_col});
    });
    Py_RETURN_NONE;
}

constexpr Param kCommentParams[] = {{"row"}, {"col"}, {"text"}, {"author"}};

PyObject* add_comment(PyObject* self, uint32_t row, uint16_t col, std::string text,
                      std::string author) {
    CommentRef comment = CommentRef::make(Coordinate{row, col}, std::move(author), std::move(text));
    write_sheet(self, [&](SheetData& s) { s.comments.push_back(std::move(comment)); });
    Py_RETURN_NONE;
}

PyObject* get_comments(PyObject* self) {
    std::vector<CommentRef> comments =
        read_sheet(self, [](const SheetData& s) { return s.comments; });
    return list_of(std::move(comments), [](CommentRef&& c) { return new_comment(std::move(c)); });
}

PyObject* sheet_repr(PyObject* self) {
    PyRef prefix = PyRef::steal(PyUnicode_FromString("Sheet"));
    return prefix ? sheet_repr_with(self, prefix.get()) : nullptr;
}

constexpr Param kIdxAmount[] = {{"idx"}, {"amount"}};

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

constexpr auto kMethods =
    join(join(std::to_array(kOwnMethods), search_methods<WritableView>(SheetSearches{})),
         join(join(kBulkSheetMethods, frame_methods<WritableView>()), kRuleSheetMethods));

constexpr PropertyDef kProperties[] = {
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

}  // namespace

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
