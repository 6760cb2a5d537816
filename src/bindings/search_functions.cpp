// The search functions of plexa.readable: every search of the family over a Python list of cells.
// The list is read into records with the interpreter lock held (host cells run Python code as
// they are read); the search itself lets other Python threads run.
#include "bindings/host.hpp"
#include "bindings/search_family.hpp"

namespace plexa::py {

// Runs the search over the cells of the list, in list order. A ReadableCell's record is never
// written, and a record read from a host cell belongs to this call alone, so the search reads
// them without their locks.
template <typename Search, typename... A>
PyObject* SearchEntry<Search, std::tuple<A...>>::on_list(PyObject*, A... args, ListArg cells) {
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

namespace {

// In registration order.
constexpr auto kFunctions = search_functions_of(
    SearchList<CellByCoords, ValueByCoords, CellByRegex, CellByStr, CellByLetter, CellsByRegex,
               CellsByStr, CellsForRowsByRegex, CellsForColsByRegex, CellsMultiRegex,
               CellsBetweenRegex, CellsRangeRows, CellsRangeCols, ValuesByColRows,
               ValuesByRowCols>{});

}  // namespace

const std::span<const FunctionDef> search_functions = kFunctions;

}  // namespace plexa::py
