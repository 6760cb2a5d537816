// The search functions of plexa.readable: every search of the family over a Python list of cells.
// The list is read into records with the interpreter lock held (host cells run Python code as
// they are read); the search itself lets other Python threads run.
#include "bindings/host.hpp"
#include "bindings/search_family.hpp"

namespace plexa::py {

namespace {

// Runs Search{args...} over the cells of the list, in list order. A ReadableCell's record is
// never written, and a record read from a host cell belongs to this call alone, so the search
// reads them without their locks.
template <typename Search, typename... A>
PyObject* search_list(PyObject*, A... args, ListArg cells) {
    CellList list;
    if (!read_cell_list(cells.list, list)) return nullptr;
    Search search{std::move(args)...};
    SearchOutcome outcome = [&] {
        WithoutGil unlocked;
        SearchOutcome found = search(Candidates(list.records()).stable(OwnRecords::stable_reads()));
        // Records read from host cells die with the list's arena, here rather than with the lock
        // held: those found are copied out first.
        for (CellRef& cell : found.cells)
            if (list.made.owns(cell.get())) cell = cell->copy();
        list.release();
        return found;
    }();
    return outcome_to_python(std::move(outcome), readable_cell_class());
}

constexpr Param kRowColCells[] = {{"row"}, {"col"}, {"cells"}};
constexpr Param kRegexCells[] = {{"regex"}, {"cells"}};
constexpr Param kValueCells[] = {{"value"}, {"cells"}};
constexpr Param kLetterCells[] = {{"letter"}, {"cells"}};
constexpr Param kColStopCells[] = {{"regex"}, {"col_stop"}, {"cells"}};
constexpr Param kRowStopCells[] = {{"regex"}, {"row_stop"}, {"cells"}};
constexpr Param kMarkerCells[] = {{"before_regex"}, {"after_regex"}, {"cells"}};
constexpr Param kRowRangeCells[] = {{"start_row"}, {"end_row"}, {"cells"}};
constexpr Param kColRangeCells[] = {{"start_col"}, {"end_col"}, {"cells"}};
constexpr Param kColRowsCells[] = {{"col"}, {"rows"}, {"cells"}};
constexpr Param kRowColsCells[] = {{"row"}, {"cols"}, {"cells"}};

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

using S = std::string_view;
using Rows = SequenceArg<uint32_t>;
using Cols = SequenceArg<uint16_t>;

// In registration order.
constexpr FunctionDef kFunctions[] = {
    function<search_list<CellByCoords, uint32_t, uint16_t>, kRowColCells, kCellByCoords>(),
    function<search_list<ValueByCoords, uint32_t, uint16_t>, kRowColCells, kValueByCoords>(),
    function<search_list<CellByRegex, S>, kRegexCells, kCellByRegex>(),
    function<search_list<CellByStr, S>, kValueCells, kCellByStr>(),
    function<search_list<CellByLetter, S>, kLetterCells, kCellByLetter>(),
    function<search_list<CellsByRegex, S>, kRegexCells, kCellsByRegex>(),
    function<search_list<CellsByStr, S>, kValueCells, kCellsByStr>(),
    function<search_list<CellsForRowsByRegex, S, uint16_t>, kColStopCells, kForRows>(),
    function<search_list<CellsForColsByRegex, S, uint32_t>, kRowStopCells, kForCols>(),
    function<search_list<CellsMultiRegex, S, S>, kMarkerCells, kMulti>(),
    function<search_list<CellsBetweenRegex, S, S>, kMarkerCells, kBetween>(),
    function<search_list<CellsRangeRows, uint32_t, uint32_t>, kRowRangeCells, kRangeRows>(),
    function<search_list<CellsRangeCols, uint16_t, uint16_t>, kColRangeCells, kRangeCols>(),
    function<search_list<ValuesByColRows, uint16_t, Rows>, kColRowsCells, kColRows>(),
    function<search_list<ValuesByRowCols, uint32_t, Cols>, kRowColsCells, kRowCols>(),
};

}  // namespace

const std::span<const FunctionDef> search_functions = kFunctions;

}  // namespace plexa::py
