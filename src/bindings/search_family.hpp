// The searches as the Python surfaces offer them: Sheet and ReadableSheet run them over the
// sheet's own cells, the functions of plexa.readable over a list of cells. Each search is one
// row below: its name, its parameter table, and a small value holding its converted arguments
// (one field per parameter, in the table's order); run over candidates it gives an outcome of
// plain C++ values, which becomes Python objects only once every record lock is released. The
// method tables and the function table are generated from the rows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bindings/sheet_members.hpp"
#include "core/search.hpp"

namespace plexa::py {

// What a search gives back, before it becomes Python objects.
struct SearchOutcome {
    enum class Shape : uint8_t { Cell, Cells, Text, Texts };
    explicit SearchOutcome(Shape s) noexcept : shape(s) {}
    Shape shape;
    std::vector<CellRef> cells;      // Cell: none or one
    std::vector<std::string> texts;  // Text: none or one
    std::string pattern_error;       // RuntimeError when not empty
    std::string reference_error;     // ValueError when not empty
};

// The candidates a search of a sheet takes: the store in its own order, the cells in row-major
// order, or no scan at all but a look-up by key.
enum class Order : uint8_t { Store, RowMajor, Direct };

// ---- the searches ----

struct CellByStr {
    static constexpr char name[] = "find_cell_by_str";
    static constexpr Param params[] = {{"value"}};
    static constexpr Order order = Order::Store;
    std::string_view value;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsByStr {
    static constexpr char name[] = "find_cells_by_str";
    static constexpr Param params[] = {{"value"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view value;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByRegex {
    static constexpr char name[] = "find_cell_by_regex";
    static constexpr Param params[] = {{"regex"}};
    static constexpr Order order = Order::Store;
    std::string_view regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsByRegex {
    static constexpr char name[] = "find_cells_by_regex";
    static constexpr Param params[] = {{"regex"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByLetter {
    static constexpr char name[] = "find_cell_by_letter";
    static constexpr Param params[] = {{"letter"}};
    static constexpr Order order = Order::Store;
    std::string_view letter;
    SearchOutcome operator()(Candidates c) const;
};
struct CellByCoords {
    static constexpr char name[] = "find_cell_by_coords";
    static constexpr const auto& params = kRowColParams;
    static constexpr Order order = Order::Direct;
    uint32_t row;
    uint16_t col;
    SearchOutcome operator()(Candidates c) const;
    SearchOutcome operator()(const CellStore& store) const;
};
struct ValueByCoords {
    static constexpr char name[] = "find_value_by_coords";
    static constexpr const auto& params = kRowColParams;
    static constexpr Order order = Order::Direct;
    uint32_t row;
    uint16_t col;
    SearchOutcome operator()(Candidates c) const;
    SearchOutcome operator()(const CellStore& store) const;
};
struct CellsRangeCols {
    static constexpr char name[] = "find_cells_range_cols";
    static constexpr Param params[] = {{"start_col"}, {"end_col"}};
    static constexpr Order order = Order::RowMajor;
    uint16_t start_col, end_col;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsRangeRows {
    static constexpr char name[] = "find_cells_range_rows";
    static constexpr Param params[] = {{"start_row"}, {"end_row"}};
    static constexpr Order order = Order::RowMajor;
    uint32_t start_row, end_row;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsMultiRegex {
    static constexpr char name[] = "find_cells_multi_regex";
    static constexpr Param params[] = {{"before_regex"}, {"after_regex"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view before_regex, after_regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsBetweenRegex {
    static constexpr char name[] = "find_cells_between_regex";
    static constexpr Param params[] = {{"before_regex"}, {"after_regex"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view before_regex, after_regex;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsForColsByRegex {
    static constexpr char name[] = "find_cells_for_cols_by_regex";
    static constexpr Param params[] = {{"regex"}, {"row_stop"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    uint32_t row_stop;
    SearchOutcome operator()(Candidates c) const;
};
struct CellsForRowsByRegex {
    static constexpr char name[] = "find_cells_for_rows_by_regex";
    static constexpr Param params[] = {{"regex"}, {"col_stop"}};
    static constexpr Order order = Order::RowMajor;
    std::string_view regex;
    uint16_t col_stop;
    SearchOutcome operator()(Candidates c) const;
};
struct ValuesByColRows {
    static constexpr char name[] = "find_values_by_col_rows";
    static constexpr Param params[] = {{"col"}, {"rows"}};
    static constexpr Order order = Order::Store;
    uint16_t col;
    SequenceArg<uint32_t> rows;
    SearchOutcome operator()(Candidates c) const;
};
struct ValuesByRowCols {
    static constexpr char name[] = "find_values_by_row_cols";
    static constexpr Param params[] = {{"row"}, {"cols"}};
    static constexpr Order order = Order::Store;
    uint32_t row;
    SequenceArg<uint16_t> cols;
    SearchOutcome operator()(Candidates c) const;
};

// Which searches a surface offers, in the order its table lists them.
template <typename... Search>
struct SearchList {};

// Sheet and ReadableSheet both.
using SheetSearches = SearchList<CellByStr, CellsByStr, CellByRegex, CellsByRegex, CellByLetter,
                                 ValueByCoords, CellsRangeCols, CellsRangeRows, CellsMultiRegex,
                                 CellsBetweenRegex, CellsForColsByRegex, CellsForRowsByRegex>;
// ReadableSheet alone.
using ReadableSheetSearches = SearchList<CellByCoords, ValuesByColRows, ValuesByRowCols>;

// ---- running them ----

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
            return search(
                Candidates(std::span(sheet.cells.entries())).stable(View::stable_reads()));
        } else {
            SharedGuard g(sheet.lock);
            return search(
                Candidates(std::span(sheet.cells.entries())).stable(View::stable_reads()));
        }
    });
    return outcome_to_python(std::move(outcome), View::cell_type());
}

// ---- the tables, generated from the rows ----

namespace detail {

// Converts to anything; only ever named in unevaluated operands, to count a search's fields.
struct AnyField {
    template <typename T>
    operator T() const;
};

template <typename Search>
constexpr size_t field_count() {
    if constexpr (requires { Search{AnyField{}, AnyField{}, AnyField{}}; })
        return 3;
    else if constexpr (requires { Search{AnyField{}, AnyField{}}; })
        return 2;
    else
        return 1;
}

// std::type_identity<std::tuple<F...>> of the search's fields, in order.
template <typename Search>
auto field_types(Search& s) {
    constexpr size_t n = field_count<Search>();
    static_assert(n == std::size(Search::params), "a search holds one field per parameter");
    if constexpr (n == 1) {
        auto& [a] = s;
        return std::type_identity<std::tuple<std::remove_cv_t<decltype(a)>>>{};
    } else if constexpr (n == 2) {
        auto& [a, b] = s;
        return std::type_identity<
            std::tuple<std::remove_cv_t<decltype(a)>, std::remove_cv_t<decltype(b)>>>{};
    } else {
        auto& [a, b, c] = s;
        return std::type_identity<
            std::tuple<std::remove_cv_t<decltype(a)>, std::remove_cv_t<decltype(b)>,
                       std::remove_cv_t<decltype(c)>>>{};
    }
}

template <typename Search>
using Fields = typename decltype(field_types(std::declval<Search&>()))::type;

}  // namespace detail

// The implementation functions of one search, taking its fields as arguments: on a sheet's own
// cells (through a view), and on a list of cells (bindings/search_functions.cpp).
template <typename Search, typename Fields = detail::Fields<Search>>
struct SearchEntry;

template <typename Search, typename... A>
struct SearchEntry<Search, std::tuple<A...>> {
    template <typename View>
    static PyObject* on_sheet(PyObject* self, A... args) {
        return search_sheet<View>(self, Search{std::move(args)...});
    }
    static PyObject* on_list(PyObject* module, A... args, ListArg cells);
};

// The methods of a sheet class that offers `Searches`, viewing its cells through View.
template <typename View, typename... Search>
constexpr std::array<MethodDef, sizeof...(Search)> search_methods(SearchList<Search...>) {
    return {method<&SearchEntry<Search>::template on_sheet<View>, Search::params>(Search::name)...};
}

// A search's parameters as a function over a list of cells: its own, then "cells".
template <typename Search>
inline constexpr auto kListSearchParams = [] {
    std::array<Param, std::size(Search::params) + 1> all{};
    for (size_t i = 0; i < std::size(Search::params); ++i) all[i] = Search::params[i];
    all.back() = Param{"cells"};
    return all;
}();

// The module functions that run `Searches` over a list of cells.
template <typename... Search>
constexpr std::array<FunctionDef, sizeof...(Search)> search_functions_of(SearchList<Search...>) {
    return {function<&SearchEntry<Search>::on_list, kListSearchParams<Search>, Search::name>()...};
}

}  // namespace plexa::py
