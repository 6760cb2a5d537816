// The search functions of the readable submodule, registered with their final names and
// signatures; their behaviour comes with the shared search family.
#include "bindings/classes.hpp"

namespace plexa::py {

namespace {

using P = PyObject*;
// Parameter tables give the argument names in call order, and each ends with cells. Several are
// shared: kRowColCells serves both coordinate lookups.
constexpr Param kRowColCells[] = {{"row"}, {"col"}, {"cells"}};
// kRegexCells serves both the single and the multiple regex search, and kValueCells serves both
// string searches.
constexpr Param kRegexCells[] = {{"regex"}, {"cells"}};
constexpr Param kValueCells[] = {{"value"}, {"cells"}};
constexpr Param kLetterCells[] = {{"letter"}, {"cells"}};
constexpr Param kColStopCells[] = {{"regex"}, {"col_stop"}, {"cells"}};
constexpr Param kRowStopCells[] = {{"regex"}, {"row_stop"}, {"cells"}};
// Shared by find_cells_multi_regex and find_cells_between_regex, which take the same pair of
// patterns.
constexpr Param kMarkerCells[] = {{"before_regex"}, {"after_regex"}, {"cells"}};
constexpr Param kRowRangeCells[] = {{"start_row"}, {"end_row"}, {"cells"}};
constexpr Param kColRangeCells[] = {{"start_col"}, {"end_col"}, {"cells"}};
constexpr Param kColRowsCells[] = {{"col"}, {"rows"}, {"cells"}};
constexpr Param kRowColsCells[] = {{"row"}, {"cols"}, {"cells"}};

// The names are char arrays at namespace scope because function takes them as template arguments,
// which must refer to objects with static storage.
constexpr char kCellByCoords[] = "find_cell_by_coords";
constexpr char kValueByCoords[] = "find_value_by_coords";
constexpr char kCellByRegex[] = "find_cell_by_regex";
constexpr char kCellByStr[] = "find_cell_by_str";
constexpr char kCellByLetter[] = "find_cell_by_letter";
constexpr char kCellsByRegex[] = "find_cells_by_regex";
constexpr char kCellsByStr[] = "find_cells_by_str";
constexpr char kForRows[] = "find_cells_for_rows_by_regex";
constexpr char kForCols[] = "find_cells_for_cols_by_regex";
constexpr char kMulti[] = "find_cells_multi_regex";
constexpr char kBetween[] = "find_cells_between_regex";
constexpr char kRangeRows[] = "find_cells_range_rows";
constexpr char kRangeCols[] = "find_cells_range_cols";
constexpr char kColRows[] = "find_values_by_col_rows";
constexpr char kRowCols[] = "find_values_by_row_cols";

// Each entry lists one more P than its table has parameters. As with the module functions in
// module.cpp, the first PyObject* is the receiver, and each search argument is taken as a
// PyObject*.
constexpr FunctionDef kFunctions[] = {
    function<not_implemented_yet<P, P, P, P>, kRowColCells, kCellByCoords>(),
    function<not_implemented_yet<P, P, P, P>, kRowColCells, kValueByCoords>(),
    function<not_implemented_yet<P, P, P>, kRegexCells, kCellByRegex>(),
    function<not_implemented_yet<P, P, P>, kValueCells, kCellByStr>(),
    function<not_implemented_yet<P, P, P>, kLetterCells, kCellByLetter>(),
    function<not_implemented_yet<P, P, P>, kRegexCells, kCellsByRegex>(),
    function<not_implemented_yet<P, P, P>, kValueCells, kCellsByStr>(),
    function<not_implemented_yet<P, P, P, P>, kColStopCells, kForRows>(),
    function<not_implemented_yet<P, P, P, P>, kRowStopCells, kForCols>(),
    function<not_implemented_yet<P, P, P, P>, kMarkerCells, kMulti>(),
    function<not_implemented_yet<P, P, P, P>, kMarkerCells, kBetween>(),
    function<not_implemented_yet<P, P, P, P>, kRowRangeCells, kRangeRows>(),
    function<not_implemented_yet<P, P, P, P>, kColRangeCells, kRangeCols>(),
    function<not_implemented_yet<P, P, P, P>, kColRowsCells, kColRows>(),
    function<not_implemented_yet<P, P, P, P>, kRowColsCells, kRowCols>(),
};

}  // namespace

// A span over the static table, so it stays valid for the process. The module build registers it
// in the readable submodule alongside finder_functions.
const std::span<const FunctionDef> search_functions = kFunctions;

}  // namespace plexa::py
