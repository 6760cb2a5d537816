/*
 * The operators of each search in the family: each passes its converted arguments to a core finder
 * over the candidates and packs the positions or texts returned into a SearchOutcome of the shape
 * that search promises. Regex searches compile their patterns before any scan and give back only
 * the pattern error when compiling fails. The two coordinate searches also have an overload over
 * the store itself, used for the Direct order, that looks the cell up by key instead of scanning.
 * outcome_to_python then turns an outcome into Python objects or a raised error.
 */
#include "bindings/search_family.hpp"

namespace plexa::py {

namespace {

using Shape = SearchOutcome::Shape;

// A missing position leaves cells empty, which later reads as None. A found position is referenced
// through the candidate at that index, so it must come from a finder run over these same
// candidates.
SearchOutcome cell_at(Candidates c, std::optional<size_t> position) {
    SearchOutcome out{Shape::Cell};
    if (position) out.cells.emplace_back(&c[*position]);
    return out;
}

// Positions keep the finder's order and none is range-checked here. The reserve sizes the vector
// once for all matches.
SearchOutcome cells_at(Candidates c, const std::vector<size_t>& positions) {
    SearchOutcome out{Shape::Cells};
    out.cells.reserve(positions.size());
    for (size_t p : positions) out.cells.emplace_back(&c[p]);
    return out;
}

// An absent text leaves texts empty, so Python gets None rather than an empty string.
SearchOutcome text_outcome(std::optional<std::string> text) {
    SearchOutcome out{Shape::Text};
    if (text) out.texts.push_back(std::move(*text));
    return out;
}

// Texts are moved in whole; an empty vector becomes an empty Python list.
SearchOutcome texts_outcome(std::vector<std::string> texts) {
    SearchOutcome out{Shape::Texts};
    out.texts = std::move(texts);
    return out;
}

// Cell searches ignore letter case; the pattern is compiled once per call, before any candidate
// is looked at, and an invalid one is the outcome whatever the candidates.
CompiledPattern cell_pattern(std::string_view regex, Candidates c) {
    return CompiledPattern::compile(regex, kCaseInsensitivePrefix, scan_size(c));
}

// The outcome keeps the shape the caller asked for but carries only the error text.
// outcome_to_python checks pattern_error before the shape, so the empty cells are never read.
SearchOutcome pattern_failure(const CompiledPattern& p, Shape shape) {
    SearchOutcome out{shape};
    out.pattern_error = p.error();
    return out;
}

}  // namespace

SearchOutcome CellByStr::operator()(Candidates c) const {
    return cell_at(c, find_cell_by_str(c, value));
}

SearchOutcome CellsByStr::operator()(Candidates c) const {
    return cells_at(c, find_cells_by_str(c, value));
}

// A failed compile returns before find_cell_by_regex runs, so no candidate is scanned for an
// invalid pattern.
SearchOutcome CellByRegex::operator()(Candidates c) const {
    CompiledPattern p = cell_pattern(regex, c);
    if (!p.ok()) return pattern_failure(p, Shape::Cell);
    return cell_at(c, find_cell_by_regex(c, p.pattern()));
}

SearchOutcome CellsByRegex::operator()(Candidates c) const {
    CompiledPattern p = cell_pattern(regex, c);
    if (!p.ok()) return pattern_failure(p, Shape::Cells);
    return cells_at(c, find_cells_by_regex(c, p.pattern()));
}

// Without a parse error this is a Cell outcome like any other, found or not. MissingRow reports
// "no row number" and any other error "no column letters", both naming the reference as given.
SearchOutcome CellByLetter::operator()(Candidates c) const {
    LetterSearch found = find_cell_by_letter(c, letter);
    if (!found.error) return cell_at(c, found.position);
    SearchOutcome out{Shape::Cell};
    out.reference_error =
        "invalid letter reference '" + std::string(letter) +
        "': " + (*found.error == LetterError::MissingRow ? "no row number" : "no column letters");
    return out;
}

SearchOutcome CellByCoords::operator()(Candidates c) const {
    return cell_at(c, find_cell_by_coords(c, {row, col}));
}

// Looks the coordinate up in the store instead of scanning. A miss leaves the outcome empty, which
// reads as None.
SearchOutcome CellByCoords::operator()(const CellStore& store) const {
    SearchOutcome out{Shape::Cell};
    if (CellData* cell = store.find({row, col})) out.cells.emplace_back(cell);
    return out;
}

SearchOutcome ValueByCoords::operator()(Candidates c) const {
    return text_outcome(find_value_by_coords(c, {row, col}));
}

// The cell's own lock is held shared only while its value is turned into text. A missing cell
// gives None without taking any lock.
SearchOutcome ValueByCoords::operator()(const CellStore& store) const {
    CellData* cell = store.find({row, col});
    if (!cell) return text_outcome(std::nullopt);
    SharedGuard g(cell->lock);
    return text_outcome(text_form(cell->value));
}

SearchOutcome CellsRangeCols::operator()(Candidates c) const {
    return cells_at(c, find_cells_range_cols(c, start_col, end_col));
}

SearchOutcome CellsRangeRows::operator()(Candidates c) const {
    return cells_at(c, find_cells_range_rows(c, start_row, end_row));
}

// before_regex is compiled first, so its error wins; after_regex only if it compiled.
template <typename Run>
SearchOutcome with_markers(Candidates c, std::string_view before_regex,
                           std::string_view after_regex, Run run) {
    CompiledPattern before = cell_pattern(before_regex, c);
    if (!before.ok()) return pattern_failure(before, Shape::Cells);
    CompiledPattern after = cell_pattern(after_regex, c);
    if (!after.ok()) return pattern_failure(after, Shape::Cells);
    // Both compiled patterns stay alive until run returns, because run receives them by reference.
    return cells_at(c, run(before.pattern(), after.pattern()));
}

SearchOutcome CellsMultiRegex::operator()(Candidates c) const {
    return with_markers(c, before_regex, after_regex, [&](const Pattern& b, const Pattern& a) {
        return find_cells_multi_regex(c, b, a);
    });
}

SearchOutcome CellsBetweenRegex::operator()(Candidates c) const {
    return with_markers(c, before_regex, after_regex, [&](const Pattern& b, const Pattern& a) {
        return find_cells_between_regex(c, b, a);
    });
}

SearchOutcome CellsForColsByRegex::operator()(Candidates c) const {
    CompiledPattern p = cell_pattern(regex, c);
    if (!p.ok()) return pattern_failure(p, Shape::Cells);
    return cells_at(c, find_cells_for_cols_by_regex(c, p.pattern(), row_stop));
}

SearchOutcome CellsForRowsByRegex::operator()(Candidates c) const {
    CompiledPattern p = cell_pattern(regex, c);
    if (!p.ok()) return pattern_failure(p, Shape::Cells);
    return cells_at(c, find_cells_for_rows_by_regex(c, p.pattern(), col_stop));
}

SearchOutcome ValuesByColRows::operator()(Candidates c) const {
    return texts_outcome(find_values_by_col_rows(c, col, rows.items));
}

SearchOutcome ValuesByRowCols::operator()(Candidates c) const {
    return texts_outcome(find_values_by_row_cols(c, row, cols.items));
}

// Errors are checked before the shape: a pattern error raises RuntimeError, a reference error
// raises ValueError, and both return nullptr. If building the message string fails, the error from
// to_py stays set instead.
PyObject* outcome_to_python(SearchOutcome&& outcome, PyTypeObject* cell_type) {
    if (!outcome.pattern_error.empty()) {
        PyRef text = PyRef::steal(to_py(outcome.pattern_error));
        if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
        return nullptr;
    }
    if (!outcome.reference_error.empty()) {
        PyRef text = PyRef::steal(to_py(outcome.reference_error));
        if (text) PyErr_SetObject(PyExc_ValueError, text.get());
        return nullptr;
    }
    switch (outcome.shape) {
        case Shape::Cell:
            // An empty Cell outcome means not found and gives None. Otherwise its single CellRef
            // is moved into a new object of cell_type.
            if (outcome.cells.empty()) Py_RETURN_NONE;
            return wrap(cell_type, std::move(outcome.cells.front()));
        case Shape::Cells:
            // The Cells shape always gives a list, which is empty when nothing matched. Each
            // CellRef is moved into its own wrapper.
            return list_of(std::move(outcome.cells),
                           [cell_type](CellRef&& c) { return wrap(cell_type, std::move(c)); });
        case Shape::Text:
            if (outcome.texts.empty()) Py_RETURN_NONE;
            return to_py(outcome.texts.front());
        case Shape::Texts:
            return list_of(std::move(outcome.texts), [](std::string&& t) { return to_py(t); });
    }
    return nullptr;
}

}  // namespace plexa::py
