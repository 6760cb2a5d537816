// How a sheet is shown, printed and sized (Sheet members), and the cells' links (Cell members).
// Every argument is checked before anything changes: a ValueError names the argument.
#include "bindings/sheet_view.hpp"

#include <charconv>

#include "bindings/sheet_members.hpp"
#include "core/autofit.hpp"

namespace plexa::py {

namespace {

// ValueError "argument '<name>': <why>"; returns nullptr.
PyObject* refuse(const char* name, const std::string& why) {
    // Returning nullptr lets each caller write `return refuse(...)`, so the ValueError just set
    // becomes the exception Python raises.
    PyErr_Format(PyExc_ValueError, "argument '%s': %s", name, why.c_str());
    return nullptr;
}

// The texts joined (GCC 12 sees overlaps in chains of operator+ that are not there).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    // Parts are appended in order, e.g. {"row ", "5"} gives "row 5".
    for (std::string_view p : parts) out.append(p);
    return out;
}

// A float as Python shows it, shortest first.
std::string shown(double d) {
    char buf[32];
    // With no format given, to_chars writes the shortest text that reads back as the same double,
    // e.g. 0.1 gives "0.1" and 49.5 gives "49.5"; r.ptr marks where that text ends in buf.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Rows and columns count from 1, so 0 is refused; taking uint64_t lets any uint32_t or uint16_t
// argument be compared without wrapping.
bool row_fits(uint64_t row) { return row >= 1 && row <= kSheetRows; }
bool col_fits(uint64_t col) { return col >= 1 && col <= kSheetColumns; }

// Builds a message such as outside("column", 0, kSheetColumns), which gives "column 0 is outside
// the sheet's columns 1..", followed by kSheetColumns written out.
std::string outside(const char* what, uint64_t n, uint64_t most) {
    return joined({what, " ", std::to_string(n), " is outside the sheet's ", what, "s 1..",
                   std::to_string(most)});
}

PyObject* refuse_row(const char* name, uint64_t row) {
    return refuse(name, outside("row", row, kSheetRows));
}
PyObject* refuse_col(const char* name, uint64_t col) {
    return refuse(name, outside("column", col, kSheetColumns));
}

// Runs `write(sheet)` under the sheet's exclusive lock; returns None.
template <typename F>
PyObject* write_view(PyObject* self, F write) {
    SheetData& sheet = sheet_of(self);
    {
        // The guard sits in its own block, so the exclusive lock is released before None is
        // returned.
        ExclusiveGuard g(sheet.lock);
        write(sheet);
    }
    Py_RETURN_NONE;
}

// A getter-or-setter's arguments: all given (true), none (false, a getter), or some (an error).
template <typename... T>
std::optional<bool> all_or_none(const char* const* names, const std::optional<T>&... args) {
    // Each argument is turned into a flag, in the same order as `names`, which must hold at least
    // one name per argument.
    const bool given[] = {args.has_value()...};
    size_t n = 0;
    for (bool g : given) n += g;
    if (n == 0) return false;
    if (n == sizeof...(T)) return true;
    // Example: freeze_panes(row=3) with no col gives n=1, which is neither 0 nor 2, so the loop
    // finds index 1 and reports "col" as the missing one.
    for (size_t i = 0; i < sizeof...(T); ++i)
        if (!given[i]) {
            refuse(names[i], "is needed with the others (or leave them all out to read)");
            return std::nullopt;
        }
    return std::nullopt;
}

// Outline levels from 0 to kMostLevel are accepted, which is the "0..7" range the messages quote.
constexpr uint32_t kMostLevel = 7;

// The sheet's row or column records changed by `change` on a copy, swapped in whole: running
// out of memory changes nothing. Every writer holds the interpreter lock, as this does
// throughout, so no other change comes between the copy and the swap.
template <auto Member, typename F>
PyObject* change_records(PyObject* self, F change) {
    // Member is a pointer to a SheetData member. read_sheet returns a copy of it, and `change`
    // then runs on that copy with no sheet lock held.
    auto records = read_sheet(self, [](const SheetData& s) { return s.*Member; });
    change(records);
    // After the swap, `records` holds the old records, and they are freed only when this function
    // returns, after the exclusive lock has been let go.
    return write_view(self, [&](SheetData& s) { std::swap(s.*Member, records); });
}

}  // namespace

// ---- frozen panes and the filter ----

PyObject* sheet_freeze_panes(PyObject* self, std::optional<uint32_t> row,
                             std::optional<uint16_t> col) {
    static constexpr const char* kNames[] = {"row", "col"};
    std::optional<bool> setting = all_or_none(kNames, row, col);
    if (!setting) return nullptr;
    // Read mode: the getter returns (row, col) when a pane is set, and None otherwise.
    if (!*setting) {
        auto pane = read_sheet(self, [](const SheetData& s) { return s.view.freeze; });
        if (!pane) Py_RETURN_NONE;
        // The casts match the "k" (unsigned long) and "I" (unsigned int) codes, as the variadic
        // call requires.
        return Py_BuildValue("(kI)", (unsigned long)pane->row, unsigned(pane->col));
    }
    if (!row_fits(*row)) return refuse_row("row", *row);
    if (!col_fits(*col)) return refuse_col("col", *col);
    std::optional<FrozenPane> pane;
    // A pane at (1, 1) is stored as no pane at all, so freeze_panes(1, 1) clears it and a later
    // read gives None; (2, 1) is stored as given.
    if (*row > 1 || *col > 1) pane = FrozenPane{*row, *col};
    return write_view(self, [&](SheetData& s) { s.view.freeze = pane; });
}

PyObject* sheet_autofilter(PyObject* self, std::optional<uint32_t> first_row,
                           std::optional<uint16_t> first_col, std::optional<uint32_t> last_row,
                           std::optional<uint16_t> last_col) {
    static constexpr const char* kNames[] = {"first_row", "first_col", "last_row", "last_col"};
    std::optional<bool> setting = all_or_none(kNames, first_row, first_col, last_row, last_col);
    if (!setting) return nullptr;
    if (!*setting) {
        // Read mode returns (first_row, first_col, last_row, last_col), or None when no filter is
        // set.
        auto r = read_sheet(self, [](const SheetData& s) { return s.view.autofilter; });
        if (!r) Py_RETURN_NONE;
        return Py_BuildValue("(kIkI)", (unsigned long)r->first_row, unsigned(r->first_col),
                             (unsigned long)r->last_row, unsigned(r->last_col));
    }
    // Each bound is range-checked before the order checks, so for (0, 1, 5, 1) the error names
    // first_row.
    if (!row_fits(*first_row)) return refuse_row("first_row", *first_row);
    if (!col_fits(*first_col)) return refuse_col("first_col", *first_col);
    if (!row_fits(*last_row)) return refuse_row("last_row", *last_row);
    if (!col_fits(*last_col)) return refuse_col("last_col", *last_col);
    if (*last_row < *first_row) return refuse("last_row", "is before first_row");
    if (*last_col < *first_col) return refuse("last_col", "is before first_col");
    CellRect range{*first_row, *first_col, *last_row, *last_col};
    // A table filters its own range: the sheet's filter stays clear of every table.
    const CellRange cells{range.first_row, range.last_row, range.first_col, range.last_col};
    std::string table;
    // The scan for tables and the storing of the filter happen under one exclusive lock, so the
    // check and the write see the same table list. On any overlap the existing filter is left as
    // it was.
    write_view(self, [&](SheetData& s) {
        for (const Table& t : s.rules.tables)
            if (t.range.overlaps(cells)) table = t.name;
        if (table.empty()) s.view.autofilter = range;
    });
    // When several tables overlap, the one named is the last of them in the table list, since each
    // match overwrites `table`.
    if (!table.empty()) return refuse("first_row", "the range overlaps table '" + table + "'");
    Py_RETURN_NONE;
}

// ---- row and column styles and outlines ----

PyObject* sheet_set_column_style(PyObject* self, uint16_t first_col, uint16_t last_col,
                                 std::string style) {
    if (!col_fits(first_col)) return refuse_col("first_col", first_col);
    if (!col_fits(last_col)) return refuse_col("last_col", last_col);
    if (last_col < first_col) return refuse("last_col", "is before first_col");
    // The copy-and-swap in change_records means that if memory runs out partway through a wide
    // range, every column keeps its old style.
    return change_records<&SheetData::column_dimensions>(self, [&](ColumnDimensions& columns) {
        // `c` is uint32_t so that `c <= last_col` still ends the loop when last_col is the largest
        // uint16_t value; a uint16_t counter would wrap to 0 and never stop.
        for (uint32_t c = first_col; c <= last_col; ++c)
            columns.touch(uint16_t(c), false).style = style;
    });
}

PyObject* sheet_set_row_style(PyObject* self, uint32_t row, std::string style) {
    if (!row_fits(row)) return refuse_row("row", row);
    // Only one row record is touched here, so this writes in place under the lock instead of
    // copying every row.
    return write_view(self, [&](SheetData& s) {
        std::optional<std::string> text(std::move(style));
        s.row_dimensions.touch(row, false).style.swap(text);
    });
}

// A row with no record gives None. Row 0 is not range-checked here and also gives None, since the
// setters never store it.
PyObject* sheet_get_style_by_row(PyObject* self, uint32_t row_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        auto it = s.row_dimensions.rows.find(row_num);
        return it == s.row_dimensions.rows.end() ? std::optional<std::string>() : it->second.style;
    }));
}

PyObject* sheet_get_style_by_column(PyObject* self, uint16_t col_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        auto it = s.column_dimensions.columns.find(col_num);
        return it == s.column_dimensions.columns.end() ? std::optional<std::string>()
                                                       : it->second.style;
    }));
}

namespace {

template <typename Map, typename Key, typename T, typename Rec>
T field_or(const Map& map, Key key, T Rec::* field, T otherwise) {
    auto it = map.find(key);
    return it == map.end() ? otherwise : it->second.*field;
}

}  // namespace

PyObject* sheet_set_level_row(PyObject* self, uint32_t row_num, uint32_t val) {
    if (!row_fits(row_num)) return refuse_row("row_num", row_num);
    // Example: val 8 is refused with "outline level 8 is not 0..7".
    if (val > kMostLevel)
        return refuse("val", joined({"outline level ", std::to_string(val), " is not 0..7"}));
    return write_view(self,
                      [&](SheetData& s) { s.row_dimensions.touch(row_num, false).level = val; });
}

PyObject* sheet_set_collapsed_row(PyObject* self, uint32_t row_num, bool val) {
    if (!row_fits(row_num)) return refuse_row("row_num", row_num);
    return write_view(
        self, [&](SheetData& s) { s.row_dimensions.touch(row_num, false).collapsed = val; });
}

PyObject* sheet_set_level_column(PyObject* self, uint16_t col_num, uint32_t val) {
    if (!col_fits(col_num)) return refuse_col("col_num", col_num);
    if (val > kMostLevel)
        return refuse("val", joined({"outline level ", std::to_string(val), " is not 0..7"}));
    return write_view(self,
                      [&](SheetData& s) { s.column_dimensions.touch(col_num, false).level = val; });
}

PyObject* sheet_set_collapsed_column(PyObject* self, uint16_t col_num, bool val) {
    if (!col_fits(col_num)) return refuse_col("col_num", col_num);
    return write_view(
        self, [&](SheetData& s) { s.column_dimensions.touch(col_num, false).collapsed = val; });
}

// Like the style getters, these read unrecorded or out-of-range positions as the defaults 0 and
// false instead of raising an error.
PyObject* sheet_get_level_by_row(PyObject* self, uint32_t row_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        return field_or(s.row_dimensions.rows, row_num, &RowDimension::level, 0u);
    }));
}

PyObject* sheet_get_collapsed_by_row(PyObject* self, uint32_t row_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        return field_or(s.row_dimensions.rows, row_num, &RowDimension::collapsed, false);
    }));
}

PyObject* sheet_get_level_by_column(PyObject* self, uint16_t col_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        return field_or(s.column_dimensions.columns, col_num, &ColumnDimension::level, 0u);
    }));
}

PyObject* sheet_get_collapsed_by_column(PyObject* self, uint16_t col_num) {
    return to_py(read_sheet(self, [&](const SheetData& s) {
        return field_or(s.column_dimensions.columns, col_num, &ColumnDimension::collapsed, false);
    }));
}

// ---- tab colour and printing ----

PyObject* sheet_set_tab_color(PyObject* self, std::string_view color) {
    std::optional<uint32_t> rgb = parse_rgb(color);
    // The message quotes at most the first 20 characters of the input, so a very long bad value
    // still gives a short error.
    if (!rgb) return refuse("color", joined({"'", color.substr(0, 20), "' is not '#RRGGBB'"}));
    return write_view(self, [&](SheetData& s) { s.view.tab_color = rgb; });
}

PyObject* sheet_tab_color(PyObject* self) {
    auto rgb = read_sheet(self, [](const SheetData& s) { return s.view.tab_color; });
    // An unset colour reads as None; a set one is turned back into text by rgb_text.
    if (!rgb) Py_RETURN_NONE;
    return to_py(rgb_text(*rgb));
}

namespace {

// `o` as a sequence of exactly `n` items, each converted by `one`; false with an error set.
template <typename One>
bool items_of(PyObject* o, const char* name, size_t n, const char* what, One one) {
    // A str is refused even though Python treats it as a sequence, so "12" is not taken as two
    // items.
    if (PyUnicode_Check(o) || !PySequence_Check(o)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of %s, not %.100s", name,
                     what, Py_TYPE(o)->tp_name);
        return false;
    }
    // PySequence_Tuple accepts lists, tuples and other sequences and gives a tuple whose length
    // and items stay fixed while they are converted.
    PyRef seq = PyRef::steal(PySequence_Tuple(o));
    if (!seq) return false;
    if (size_t(PyTuple_GET_SIZE(seq.get())) != n) {
        refuse(name, joined({"expected ", std::to_string(n), " items (", what, "), got ",
                             std::to_string(PyTuple_GET_SIZE(seq.get()))}));
        return false;
    }
    for (size_t i = 0; i < n; ++i)
        if (!one(i, PyTuple_GET_ITEM(seq.get(), Py_ssize_t(i)))) {
            // When an item fails to convert, its error is handed to prefix_argument_error along
            // with the argument name.
            prefix_argument_error(name);
            return false;
        }
    return true;
}

}  // namespace

PyObject* sheet_print_setup(PyObject* self, bool landscape, std::optional<uint32_t> paper,
                            std::optional<uint32_t> fit_to_width,
                            std::optional<PyObject*> repeat_rows,
                            std::optional<PyObject*> margins) {
    // The setup is built fresh and stored whole, so each call replaces the previous print setup;
    // options left out do not carry over from an earlier call.
    PrintSetup setup;
    setup.landscape = landscape;
    if (paper) {
        if (*paper < 1 || *paper > kMaxPaperCode)
            return refuse("paper",
                          joined({"paper size ", std::to_string(*paper), " is not 1..118"}));
        setup.paper = uint16_t(*paper);
    }
    if (fit_to_width) {
        if (*fit_to_width < 1 || *fit_to_width > kMaxFitPages)
            return refuse("fit_to_width",
                          joined({std::to_string(*fit_to_width), " pages is not 1..32767"}));
        setup.fit_to_width = uint16_t(*fit_to_width);
    }
    if (repeat_rows) {
        uint32_t rows[2];
        // If either item fails to convert, nothing has been stored yet, so the sheet is left
        // unchanged.
        if (!items_of(*repeat_rows, "repeat_rows", 2, "first and last row",
                      [&](size_t i, PyObject* item) { return convert(item, rows[i]); }))
            return nullptr;
        for (uint32_t r : rows)
            if (!row_fits(r)) return refuse_row("repeat_rows", r);
        // (5, 3) is refused, while (3, 3) repeats the single row 3.
        if (rows[1] < rows[0]) return refuse("repeat_rows", "the last row is before the first");
        setup.repeat_rows = std::pair{rows[0], rows[1]};
    }
    if (margins) {
        double m[4];
        if (!items_of(*margins, "margins", 4, "left, right, top, bottom in inches",
                      [&](size_t i, PyObject* item) { return convert(item, m[i]); }))
            return nullptr;
        for (double v : m)
            if (!(v >= 0 && v < 49))
                return refuse("margins", joined({"a margin of ", shown(v),
                                                 " inches is not from 0 to under 49"}));
        setup.margins = PageMargins{m[0], m[1], m[2], m[3]};
    }
    return write_view(self, [&](SheetData& s) { s.view.print = setup; });
}

PyObject* sheet_get_print_setup(PyObject* self) {
    // None means the print setup was never set.
    auto setup = read_sheet(self, [](const SheetData& s) { return s.view.print; });
    if (!setup) Py_RETURN_NONE;
    // Each part is built as an owned reference first, so a failure returns before the dict is
    // made. Py_BuildValue's "O" code takes its own reference, and the PyRefs then release theirs.
    PyRef rows = setup->repeat_rows
                     ? PyRef::steal(Py_BuildValue("(kk)", (unsigned long)setup->repeat_rows->first,
                                                  (unsigned long)setup->repeat_rows->second))
                     : PyRef::steal(Py_NewRef(Py_None));
    if (!rows) return nullptr;
    PyRef margins =
        setup->margins
            ? PyRef::steal(Py_BuildValue("(dddd)", setup->margins->left, setup->margins->right,
                                         setup->margins->top, setup->margins->bottom))
            : PyRef::steal(Py_NewRef(Py_None));
    if (!margins) return nullptr;
    PyRef paper = PyRef::steal(setup->paper ? PyLong_FromLong(*setup->paper) : Py_NewRef(Py_None));
    PyRef fit = PyRef::steal(setup->fit_to_width ? PyLong_FromLong(*setup->fit_to_width)
                                                 : Py_NewRef(Py_None));
    if (!paper || !fit) return nullptr;
    return Py_BuildValue("{sOsOsOsOsO}", "landscape", setup->landscape ? Py_True : Py_False,
                         "paper", paper.get(), "fit_to_width", fit.get(), "repeat_rows", rows.get(),
                         "margins", margins.get());
}

// ---- fitting the columns ----

PyObject* sheet_autofit(PyObject* self, std::optional<uint16_t> first_col,
                        std::optional<uint16_t> last_col, double min_width, double max_width) {
    // Leaving out both columns fits every column from 1 to kSheetColumns.
    FitBounds b{first_col.value_or(1), last_col.value_or(kSheetColumns), min_width, max_width};
    if (!col_fits(b.first_col)) return refuse_col("first_col", b.first_col);
    if (!col_fits(b.last_col)) return refuse_col("last_col", b.last_col);
    if (b.last_col < b.first_col) return refuse("last_col", "is before first_col");
    // The negated forms refuse NaN as well. For example, min_width 10 with max_width 5 is refused
    // with max_width named.
    if (!(min_width >= 0 && min_width <= 255))
        return refuse("min_width", joined({"a width of ", shown(min_width), " is not 0..255"}));
    if (!(max_width >= min_width && max_width <= 255))
        return refuse("max_width",
                      joined({"a width of ", shown(max_width), " is not min_width..255"}));
    // Measuring happens under a shared lock with the interpreter lock released. Storing the widths
    // then goes through change_records, which runs once `unlocked` has taken the interpreter lock
    // back at the end of the block.
    SheetData& sheet = sheet_of(self);
    std::vector<std::pair<uint16_t, double>> widths;
    {
        // Measured without the interpreter lock: other threads' writers wait for the sheet's
        // lock, or for a cell's while it is read.
        WithoutGil unlocked;
        SharedGuard g(sheet.lock);
        widths = fit_widths(sheet, b);
    }
    return change_records<&SheetData::column_dimensions>(self, [&](ColumnDimensions& columns) {
        // Only the columns that fit_widths returned are given a width; every other column keeps
        // its record as it was.
        for (const auto& [col, width] : widths) columns.touch(col).width = width;
    });
}

// ---- Cell ----

namespace {

CellData& cell_of(PyObject* self) { return record<CellData>(self); }

// The link made and checked; nullptr with a ValueError naming the argument.
std::shared_ptr<const Hyperlink> make_link(const char* url_name, std::string url,
                                           std::optional<std::string> tooltip) {
    // The *_fault helpers return an empty string when the value is acceptable, and otherwise the
    // reason, which becomes the ValueError text.
    if (std::string why = link_target_fault(url); !why.empty()) {
        refuse(url_name, why);
        return nullptr;
    }
    if (tooltip) {
        if (std::string why = tooltip_fault(*tooltip); !why.empty()) {
            refuse("tooltip", why);
            return nullptr;
        }
    }
    // The link is immutable and shared, so link_of can hand a reader the pointer and let go of the
    // cell's lock before target or tooltip is read. A missing tooltip is stored as an empty
    // string.
    return std::make_shared<const Hyperlink>(
        Hyperlink{std::move(url), tooltip ? std::move(*tooltip) : std::string()});
}

std::shared_ptr<const Hyperlink> link_of(PyObject* self) {
    CellData& c = cell_of(self);
    SharedGuard g(c.lock);
    return c.hyperlink();
}

bool store_link(PyObject* self, std::shared_ptr<const Hyperlink> link) {
    CellData& c = cell_of(self);
    ExclusiveGuard g(c.lock);
    // Storing the link cannot fail once it is made, which is why store_link's result is never
    // checked.
    c.set_hyperlink(std::move(link));
    return true;
}

}  // namespace

PyObject* cell_set_hyperlink(PyObject* self, std::string url, std::optional<std::string> tooltip) {
    // Checking happens before any lock is taken, so a bad url or tooltip leaves the cell's current
    // link untouched.
    auto link = make_link("url", std::move(url), std::move(tooltip));
    if (!link) return nullptr;
    store_link(self, std::move(link));
    Py_RETURN_NONE;
}

PyObject* cell_hyperlink(PyObject* self) {
    auto link = link_of(self);
    if (!link) Py_RETURN_NONE;
    return to_py(link->target);
}

// Follows the attribute-setter convention: 0 on success, -1 with an exception set.
int cell_put_hyperlink(PyObject* self, PyObject* value) {
    std::string url;
    if (!convert(value, url)) {
        prefix_argument_error("val");
        return -1;
    }
    // Assigning through this setter stores no tooltip, so it drops any tooltip that was set
    // earlier.
    auto link = make_link("val", std::move(url), std::nullopt);
    if (!link) return -1;
    store_link(self, std::move(link));
    return 0;
}

PyObject* cell_hyperlink_tooltip(PyObject* self) {
    auto link = link_of(self);
    // An empty tooltip, which is also what a link made without one holds, reads as None.
    if (!link || link->tooltip.empty()) Py_RETURN_NONE;
    return to_py(link->tooltip);
}

}  // namespace plexa::py
