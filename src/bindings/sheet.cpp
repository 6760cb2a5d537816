// Python class Sheet: a handle to one shared sheet record.
#include "bindings/classes.hpp"
#include "core/parallel.hpp"

namespace plexa::py {

bool convert(PyObject* o, SheetArg& out) {
    PyTypeObject* type = sheet_class();
    if (!type) return false;
    if (!PyObject_TypeCheck(o, type)) return cast_error(o, "Sheet");
    out.sheet = &record<SheetData>(o);
    return true;
}

namespace {

SheetData& sheet_of(PyObject* self) { return record<SheetData>(self); }

PyObject* new_cells(std::vector<CellRef>&& cells) {
    return list_of(std::move(cells), [](CellRef&& c) { return new_cell(std::move(c)); });
}

// ---- cells ----

constexpr Param kCellParams[] = {{"row"}, {"col"}, {"value", Param::Optional}};

PyObject* cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    uint32_t row = 0;
    uint16_t col = 0;
    std::optional<std::string_view> value;
    if (!parse({"Sheet.cell", kCellParams}, args, nargs, kwnames, row, col, value)) return nullptr;
    std::optional<CellValue> parsed;
    if (value) parsed = parse_value(*value);
    CellRef ref;
    {
        SheetData& sheet = sheet_of(self);
        ExclusiveGuard g(sheet.lock);
        bool created = false;
        CellData* c = sheet.cells.find_or_create({row, col}, created);
        if (created) {
            // Nothing else can reach a cell that this exclusive section just made.
            if (parsed) c->set_value(std::move(*parsed));
        } else {
            ExclusiveGuard cg(c->lock);
            if (parsed)
                c->set_value(std::move(*parsed));
            else if (!c->is_formula())
                c->set_data_type_code('s');
        }
        ref = CellRef(c);
    }
    return new_cell(std::move(ref));
}

PyObject* get_cells(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    std::vector<CellRef> cells;
    {
        SortedReadGuard g(sheet);
        cells.reserve(sheet.cells.size());
        for (const auto& e : sheet.cells.entries()) cells.emplace_back(e.cell);
    }
    return new_cells(std::move(cells));
}

PyObject* get_max_row(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    SharedGuard g(sheet.lock);
    return to_py(sheet.cells.max_row());
}

PyObject* get_max_column(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    SharedGuard g(sheet.lock);
    return to_py(sheet.cells.max_column());
}

constexpr Param kRowCol[] = {{"row"}, {"col"}};

PyObject* get_value_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    uint32_t row = 0;
    uint16_t col = 0;
    if (!parse({"Sheet.get_value_cell", kRowCol}, args, nargs, kwnames, row, col)) return nullptr;
    std::string text;
    {
        SheetData& sheet = sheet_of(self);
        IndexedReadGuard g(sheet);
        if (CellData* c = sheet.cells.find({row, col})) {
            SharedGuard cg(c->lock);
            append_text_form(c->value, text);
        } else {
            append_text_form(sheet.cells.default_value(), text);
        }
    }
    return to_py(text);
}

constexpr Param kRangeParams[] = {{"start_row", Param::Optional},
                                  {"end_row", Param::Optional},
                                  {"start_col", Param::Optional},
                                  {"end_col", Param::Optional}};

PyObject* get_cells_by_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    std::optional<uint32_t> start_row, end_row;
    std::optional<uint16_t> start_col, end_col;
    if (!parse({"Sheet.get_cells_by_range", kRangeParams}, args, nargs, kwnames, start_row, end_row,
               start_col, end_col))
        return nullptr;
    KeyRange range{start_row.value_or(1), end_row.value_or(1048576), start_col.value_or(1),
                   end_col.value_or(16384)};
    SheetData& sheet = sheet_of(self);
    std::vector<CellRef> cells;
    {
        SortedReadGuard g(sheet);
        cells = filter_by_range(sheet.cells.entries(), range);
    }
    return new_cells(std::move(cells));
}

// ---- name and state ----

PyObject* get_name(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    std::string name;
    {
        SharedGuard g(sheet.lock);
        name = sheet.name;
    }
    return to_py(name);
}

void put_name(PyObject* self, std::string& name) {
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    sheet.name.swap(name);
}

PyObject* get_sheet_state(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    std::string state;
    {
        SharedGuard g(sheet.lock);
        state = sheet.sheet_state;
    }
    return to_py(state);
}

constexpr Param kState[] = {{"state"}};

PyObject* set_sheet_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    std::string state;
    if (!parse({"Sheet.set_sheet_state", kState}, args, nargs, kwnames, state)) return nullptr;
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    sheet.sheet_state.swap(state);
    Py_RETURN_NONE;
}

// ---- row and column dimensions ----

constexpr Param kRowVal[] = {{"row_num"}, {"val"}};
constexpr Param kColVal[] = {{"col_num"}, {"val"}};
constexpr Param kRowNum[] = {{"row_num"}};
constexpr Param kColNum[] = {{"col_num"}};

// One shape for the four dimension setters and the two deletions: convert (number, value),
// then change the sheet under its exclusive lock.
template <typename Num, typename Val, auto Apply>
PyObject* change_sheet(const char* qualname, std::span<const Param> params, PyObject* self,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Num num{};
    Val val{};
    if (!parse({qualname, params}, args, nargs, kwnames, num, val)) return nullptr;
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    Apply(sheet, num, val);
    Py_RETURN_NONE;
}

template <typename Num, auto Read>
PyObject* get_dimension(const char* qualname, std::span<const Param> params, PyObject* self,
                        PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Num num{};
    if (!parse({qualname, params}, args, nargs, kwnames, num)) return nullptr;
    SheetData& sheet = sheet_of(self);
    SharedGuard g(sheet.lock);
    return to_py(Read(sheet, num));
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

#define PLEXA_FAST(name, body) \
    PyObject* name(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) { return body; }

PLEXA_FAST(set_height_row, (change_sheet<uint32_t, double, apply_height>("Sheet.set_height_row",
                                                                         kRowVal, s, a, n, k)))
PLEXA_FAST(set_hidden_row, (change_sheet<uint32_t, bool, apply_row_hidden>("Sheet.set_hidden_row",
                                                                           kRowVal, s, a, n, k)))
PLEXA_FAST(set_width_column, (change_sheet<uint16_t, double, apply_width>("Sheet.set_width_column",
                                                                          kColVal, s, a, n, k)))
PLEXA_FAST(set_hidden_column,
           (change_sheet<uint16_t, bool, apply_col_hidden>("Sheet.set_hidden_column", kColVal, s, a,
                                                           n, k)))
PLEXA_FAST(get_height_by_row,
           (get_dimension<uint32_t, read_height>("Sheet.get_height_by_row", kRowNum, s, a, n, k)))
PLEXA_FAST(get_hidden_by_row, (get_dimension<uint32_t, read_row_hidden>("Sheet.get_hidden_by_row",
                                                                        kRowNum, s, a, n, k)))
PLEXA_FAST(get_width_by_column,
           (get_dimension<uint16_t, read_width>("Sheet.get_width_by_column", kColNum, s, a, n, k)))
PLEXA_FAST(get_hidden_by_column,
           (get_dimension<uint16_t, read_col_hidden>("Sheet.get_hidden_by_column", kColNum, s, a, n,
                                                     k)))

// ---- deleting rows and columns ----

constexpr Param kIdxAmount[] = {{"idx"}, {"amount"}};

// The exclusive lock also covers the store's lazy index and order, which the deletion rebuilds.
void apply_delete_rows(SheetData& s, uint32_t idx, uint32_t amount) {
    s.cells.delete_rows(idx, amount);
}
void apply_delete_cols(SheetData& s, uint16_t idx, uint16_t amount) {
    s.cells.delete_columns(idx, amount);
}

PLEXA_FAST(delete_rows,
           (change_sheet<uint32_t, uint32_t, apply_delete_rows>("Sheet.delete_rows", kIdxAmount, s,
                                                                a, n, k)))
PLEXA_FAST(delete_cols,
           (change_sheet<uint16_t, uint16_t, apply_delete_cols>("Sheet.delete_cols", kIdxAmount, s,
                                                                a, n, k)))

// ---- merged ranges and comments ----

constexpr Param kMergeParams[] = {{"start_row"}, {"end_row"}, {"start_col"}, {"end_col"}};

PyObject* add_merge_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    MergeRange r{};
    if (!parse({"Sheet.add_merge_cells", kMergeParams}, args, nargs, kwnames, r.start_row,
               r.end_row, r.start_col, r.end_col))
        return nullptr;
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    sheet.merge_cells.push_back(r);
    Py_RETURN_NONE;
}

PyObject* get_merge_cells(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    std::vector<MergeRange> ranges;
    {
        SharedGuard g(sheet.lock);
        ranges = sheet.merge_cells;
    }
    return list_of(std::move(ranges), [](MergeRange&& r) {
        return Py_BuildValue("(kkII)", (unsigned long)r.start_row, (unsigned long)r.end_row,
                             unsigned(r.start_col), unsigned(r.end_col));
    });
}

constexpr Param kCommentParams[] = {{"row"}, {"col"}, {"text"}, {"author"}};

PyObject* add_comment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    uint32_t row = 0;
    uint16_t col = 0;
    std::string text, author;
    if (!parse({"Sheet.add_comment", kCommentParams}, args, nargs, kwnames, row, col, text, author))
        return nullptr;
    CommentRef comment = CommentRef::make(Coordinate{row, col}, std::move(author), std::move(text));
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    sheet.comments.push_back(std::move(comment));
    Py_RETURN_NONE;
}

PyObject* get_comments(PyObject* self) {
    SheetData& sheet = sheet_of(self);
    std::vector<CommentRef> comments;
    {
        SharedGuard g(sheet.lock);
        comments = sheet.comments;
    }
    return list_of(std::move(comments), [](CommentRef&& c) { return new_comment(std::move(c)); });
}

PyObject* sheet_repr(PyObject* self) {
    try {
        SheetData& sheet = sheet_of(self);
        std::string s;
        {
            SharedGuard g(sheet.lock);
            s = "Sheet (" + sheet.name + ") cells: " + std::to_string(sheet.cells.size());
        }
        return to_py(s);
    } catch (...) {
        return translate_exception();
    }
}

constexpr MethodDef kMethods[] = {
    {"cell", cell, "cell($self, row, col, value=None)\n--\n\n"},
    {"get_value_cell", get_value_cell, "get_value_cell($self, row, col)\n--\n\n"},
    {"get_cells_by_range", get_cells_by_range,
     "get_cells_by_range($self, start_row=None, end_row=None, start_col=None, "
     "end_col=None)\n--\n\n"},
    {"set_sheet_state", set_sheet_state, "set_sheet_state($self, state)\n--\n\n"},
    {"set_height_row", set_height_row, "set_height_row($self, row_num, val)\n--\n\n"},
    {"set_hidden_row", set_hidden_row, "set_hidden_row($self, row_num, val)\n--\n\n"},
    {"set_width_column", set_width_column, "set_width_column($self, col_num, val)\n--\n\n"},
    {"set_hidden_column", set_hidden_column, "set_hidden_column($self, col_num, val)\n--\n\n"},
    {"get_height_by_row", get_height_by_row, "get_height_by_row($self, row_num)\n--\n\n"},
    {"get_hidden_by_row", get_hidden_by_row, "get_hidden_by_row($self, row_num)\n--\n\n"},
    {"get_width_by_column", get_width_by_column, "get_width_by_column($self, col_num)\n--\n\n"},
    {"get_hidden_by_column", get_hidden_by_column, "get_hidden_by_column($self, col_num)\n--\n\n"},
    {"add_merge_cells", add_merge_cells,
     "add_merge_cells($self, start_row, end_row, start_col, end_col)\n--\n\n", Claim::Exclusive},
    {"add_comment", add_comment, "add_comment($self, row, col, text, author)\n--\n\n",
     Claim::Exclusive},
    {"delete_rows", delete_rows, "delete_rows($self, idx, amount)\n--\n\n"},
    {"delete_cols", delete_cols, "delete_cols($self, idx, amount)\n--\n\n"},
    {"find_cell_by_str", not_implemented_yet, "find_cell_by_str($self, value)\n--\n\n"},
    {"find_cells_by_str", not_implemented_yet, "find_cells_by_str($self, value)\n--\n\n"},
    {"find_cell_by_regex", not_implemented_yet, "find_cell_by_regex($self, regex)\n--\n\n"},
    {"find_cells_by_regex", not_implemented_yet, "find_cells_by_regex($self, regex)\n--\n\n"},
    {"find_cell_by_letter", not_implemented_yet, "find_cell_by_letter($self, letter)\n--\n\n"},
    {"find_value_by_coords", not_implemented_yet, "find_value_by_coords($self, row, col)\n--\n\n"},
    {"find_cells_range_cols", not_implemented_yet,
     "find_cells_range_cols($self, start_col, end_col)\n--\n\n"},
    {"find_cells_range_rows", not_implemented_yet,
     "find_cells_range_rows($self, start_row, end_row)\n--\n\n"},
    {"find_cells_multi_regex", not_implemented_yet,
     "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"},
    {"find_cells_between_regex", not_implemented_yet,
     "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"},
    {"find_cells_for_cols_by_regex", not_implemented_yet,
     "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"},
    {"find_cells_for_rows_by_regex", not_implemented_yet,
     "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"},
};

constexpr PropertyDef kProperties[] = {
    {"name", get_name, setter<std::string, put_name>},
    {"sheet_state", get_sheet_state},
    {"cells", get_cells},
    {"max_row", get_max_row},
    {"max_column", get_max_column},
    {"merge_cells", get_merge_cells},
    {"comments", get_comments},
};

}  // namespace

PyTypeObject* sheet_class() {
    static PyTypeObject* type = nullptr;
    if (!type)
        type = make_class({
            .name = "plexa.Sheet",
            .basicsize = int(sizeof(Handle<SheetData>)),
            .dealloc = handle_dealloc<SheetData>,
            .methods = kMethods,
            .properties = kProperties,
            .repr = sheet_repr,
        });
    return type;
}

}  // namespace plexa::py
