// The searches as the Python surfaces offer them: Sheet and ReadableSheet run them over the
// sheet's own cells, the functions of plexa.readable over a list of cells. Each search is a small
// value holding its converted arguments; run over candidates it gives an outcome of plain C++
// values, which becomes Python objects only once every record lock is released.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/sheet_members.hpp"
#include "core/search.hpp"

namespace plexa::py {

// What a search gives back, before it becomes Python objects.
struct SearchOutcome {
    enum class Shape : uint8_t { Cell, Cells, Text, Texts };
    explicit SearchOutcome(Shape s) noexcept : shape(s) {}
    Shape shape;
    std::vector<CellRef> cells;  // Cell: none or one
    std::vector<std::string> texts;  // Text: none or one
    std::string pattern_error;    // RuntimeError when not empty
    std::string reference_error;  // ValueError when not empty
};

// The candidates a search of a sheet takes: the store in its own order, the cells in row-major
// order, or no scan at all but a look-up by key.
enum class Order : uint8_t { Store, RowMajor, Direct };

struct CellByStr {
    static constexpr Order order = Order::Store;
    std::string_view value;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsByStr {
    static constexpr Order order = Order::RowMajor;
    std::string_view value;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByRegex {
    static constexpr Order order = Order::Store;
    std::string_view regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsByRegex {
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByLetter {
    static constexpr Order order = Order::Store;
    std::string_view letter;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByCoords {
    static constexpr Order order = Order::Direct;
    uint32_t row;
    uint16_t col;
    SearchOutcome operator()(Candidates c) const;
    SearchOutcome operator()(const CellStore& store) const;
};
struct ValueByCoords {
    static constexpr Order order = Order::Direct;
    uint32_t row;
    uint16_t col;
    SearchOutcome operator()(Candidates c) const;
    SearchOutcome operator()(const CellStore& store) const;
};
struct CellsRangeCols {
    static constexpr Order order = Order::RowMajor;
    uint16_t start_col, end_col;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsRangeRows {
    static constexpr Order order = Order::RowMajor;
    uint32_t start_row, end_row;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsMultiRegex {
    static constexpr Order order = Order::RowMajor;
    std::string_view before_regex, after_regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsBetweenRegex {
    static constexpr Order order = Order::RowMajor;
    std::string_view before_regex, after_regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsForColsByRegex {
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    uint32_t row_stop;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsForRowsByRegex {
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    uint16_t col_stop;
    SearchOutcome operator()(Candidates c) const;
};
struct ValuesByColRows {
    static constexpr Order order = Order::Store;
    uint16_t col;
    SequenceArg<uint32_t> rows;
    SearchOutcome operator()(Candidates c) const;
};
struct ValuesByRowCols {
    static constexpr Order order = Order::Store;
    uint32_t row;
    SequenceArg<uint16_t> cols;
    SearchOutcome operator()(Candidates c) const;
};

// The outcome as Python objects: cells as objects of `cell_type`, texts as str; a failure raised.
PyObject* outcome_to_python(SearchOutcome&& outcome, PyTypeObject* cell_type);

// A search of the sheet `self` is: the sheet's lock taken shared (after the interpreter lock is
// released, for a view that releases it), the candidates of the search's order, the search, the
// records of the result referenced, the locks released; then the Python objects.
//
// The cells are read without their own locks, with the leave the view gives (StableReads). The
// sheet's lock still keeps the store itself in place.
template <typename View, typename Search>
PyObject* search_sheet(PyObject* self, Search&& search) {
    const SheetData& sheet = sheet_of(self);
    SearchOutcome outcome = on_records<View>([&] {
        if constexpr (Search::order == Order::Direct) {
            IndexedReadGuard g(sheet);
            return search(sheet.cells);
        } else if constexpr (Search::order == Order::RowMajor) {
            SortedReadGuard g(sheet);
            return search(Candidates(std::span(sheet.cells.entries())).stable(View::stable_reads()));
        } else {
            SharedGuard g(sheet.lock);
            return search(Candidates(std::span(sheet.cells.entries())).stable(View::stable_reads()));
        }
    });
    return outcome_to_python(std::move(outcome), View::cell_type());
}

// One search method: `sheet_method<View, Search, A...>` takes A... and runs Search{A...}.
template <typename View, typename Search, typename... A>
PyObject* sheet_method(PyObject* self, A... args) {
    return search_sheet<View>(self, Search{std::move(args)...});
}

inline constexpr Param kSearchValue[] = {{"value"}};
inline constexpr Param kSearchRegex[] = {{"regex"}};
inline constexpr Param kSearchLetter[] = {{"letter"}};
inline constexpr Param kSearchColRange[] = {{"start_col"}, {"end_col"}};
inline constexpr Param kSearchRowRange[] = {{"start_row"}, {"end_row"}};
inline constexpr Param kSearchMarkers[] = {{"before_regex"}, {"after_regex"}};
inline constexpr Param kSearchRowStop[] = {{"regex"}, {"row_stop"}};
inline constexpr Param kSearchColStop[] = {{"regex"}, {"col_stop"}};
inline constexpr Param kSearchColRows[] = {{"col"}, {"rows"}};
inline constexpr Param kSearchRowCols[] = {{"row"}, {"cols"}};

// The twelve searches that Sheet and ReadableSheet both offer, in one method table.
template <typename View>
constexpr std::array<MethodDef, 12> shared_search_methods() {
    using S = std::string_view;
    return {
        method<sheet_method<View, CellByStr, S>, kSearchValue>("find_cell_by_str"),
        method<sheet_method<View, CellsByStr, S>, kSearchValue>("find_cells_by_str"),
        method<sheet_method<View, CellByRegex, S>, kSearchRegex>("find_cell_by_regex"),
        method<sheet_method<View, CellsByRegex, S>, kSearchRegex>("find_cells_by_regex"),
        method<sheet_method<View, CellByLetter, S>, kSearchLetter>("find_cell_by_letter"),
        method<sheet_method<View, ValueByCoords, uint32_t, uint16_t>, kRowColParams>(
            "find_value_by_coords"),
        method<sheet_method<View, CellsRangeCols, uint16_t, uint16_t>, kSearchColRange>(
            "find_cells_range_cols"),
        method<sheet_method<View, CellsRangeRows, uint32_t, uint32_t>, kSearchRowRange>(
            "find_cells_range_rows"),
        method<sheet_method<View, CellsMultiRegex, S, S>, kSearchMarkers>(
            "find_cells_multi_regex"),
        method<sheet_method<View, CellsBetweenRegex, S, S>, kSearchMarkers>(
            "find_cells_between_regex"),
        method<sheet_method<View, CellsForColsByRegex, S, uint32_t>, kSearchRowStop>(
            "find_cells_for_cols_by_regex"),
        method<sheet_method<View, CellsForRowsByRegex, S, uint16_t>, kSearchColStop>(
            "find_cells_for_rows_by_regex"),
    };
}

}  // namespace plexa::py
