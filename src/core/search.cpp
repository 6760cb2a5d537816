#include "core/search.hpp"

#include <algorithm>
#include <limits>

#include "core/unicode.hpp"

namespace plexa {

namespace {

// One candidate, read for the life of this object: under its shared lock (one lock, the test, one
// unlock), unless the candidates are stable and need none.
class ReadCell {
  public:
    ReadCell(Candidates cells, size_t i) noexcept
        : cell_(cells[i]), guard_(cells[i].lock, cells.reads()) {}

    Coordinate coordinate() const noexcept { return cell_.coordinate(); }

    // The text form of the value, valid while this object lives. A Text value is read in place;
    // any other kind is written into this thread's buffer, which stops allocating once it has
    // grown to the longest form.
    std::string_view text() const {
        const CellValue& value = cell_.value;
        if (value.kind() == Kind::Text) return value.as_text();
        if (value.kind() == Kind::Empty) return {};
        thread_local std::string buffer;
        buffer.clear();
        append_text_form(value, buffer);
        return buffer;
    }

  private:
    const CellData& cell_;
    ReadGuard guard_;
};

template <typename Test>
std::optional<size_t> first_cell(Candidates cells, const Test& test, size_t grain) {
    return find_first(cells.size(), [&](size_t i) { return test(ReadCell(cells, i)); }, grain);
}

template <typename Test>
std::vector<size_t> all_cells(Candidates cells, const Test& test, size_t grain) {
    return find_all(cells.size(), [&](size_t i) { return test(ReadCell(cells, i)); }, grain);
}

struct TextEquals {
    std::string_view want;  // already trimmed
    explicit TextEquals(std::string_view value) : want(trim_white_space(value)) {}
    bool operator()(const ReadCell& cell) const { return trim_white_space(cell.text()) == want; }
};

struct Matches {
    const Pattern& pattern;
    bool operator()(const ReadCell& cell) const { return pattern.matches(cell.text()); }
};

struct At {
    Coordinate at;
    bool operator()(const ReadCell& cell) const { return cell.coordinate() == at; }
};

struct RowsWithin {
    uint32_t first, last;
    bool operator()(const ReadCell& cell) const {
        uint32_t row = cell.coordinate().row;
        return row >= first && row <= last;
    }
};

struct ColumnsWithin {
    uint16_t first, last;
    bool operator()(const ReadCell& cell) const {
        uint16_t column = cell.coordinate().column;
        return column >= first && column <= last;
    }
};

// Text forms of the cells whose coordinate `wanted` accepts, in candidate order.
template <typename Wanted>
std::vector<std::string> values_where(Candidates cells, const Wanted& wanted, size_t grain) {
    return find_all_mapped<std::string>(
        cells.size(),
        [&](size_t i) -> std::optional<std::string> {
            ReadCell cell(cells, i);
            if (!wanted(cell.coordinate())) return std::nullopt;
            return std::string(cell.text());
        },
        grain);
}

// Cells inside a limit whose text the pattern matches; the limit is tested first, so a cell
// beyond it costs no match.
template <typename Within>
std::vector<size_t> matches_within(Candidates cells, const Pattern& pattern, const Within& within,
                                   size_t grain) {
    return all_cells(
        cells,
        [&](const ReadCell& cell) {
            return within(cell.coordinate()) && pattern.matches(cell.text());
        },
        grain);
}

// Plain linear membership: the lists are short, and a set would cost more to build.
template <typename T>
bool listed(std::span<const T> list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

struct Marker {
    size_t position;
    uint32_t row;
};

// Walks the candidates in order with one open flag: a cell matching `before` while closed opens
// (and is not tried against `after`), a cell matching `after` while open closes. Stops after
// `most` markers.
std::vector<Marker> scan_markers(Candidates cells, const Pattern& before, const Pattern& after,
                                 size_t most) {
    std::vector<Marker> markers;
    bool open = false;
    for (size_t i = 0; i < cells.size() && markers.size() < most; ++i) {
        ReadCell cell(cells, i);
        const Pattern& next = open ? after : before;
        if (!next.matches(cell.text())) continue;
        open = !open;
        markers.push_back({i, cell.coordinate().row});
    }
    return markers;
}

// A sheet held under its shared lock while a test reads its name.
template <typename Test>
auto name_test(std::span<const SheetRef> sheets, const Test& test) {
    return [sheets, &test](size_t i) {
        const SheetData& sheet = *sheets[i];
        SharedGuard g(sheet.lock);
        return test(std::string_view(sheet.name));
    };
}

// Counts `size(i)` over [0, n) until the total reaches kJitMinBytes, for fewer candidates than pay
// for JIT compilation by their count alone.
template <typename Size>
ScanSize measured(size_t n, const Size& size) {
    ScanSize scan{n, 0};
    if (scan.jit_pays()) return scan;
    for (size_t i = 0; i < n && !scan.jit_pays(); ++i) scan.bytes += size(i);
    return scan;
}

}  // namespace

ScanSize scan_size(Candidates cells) {
    return measured(cells.size(), [&](size_t i) { return ReadCell(cells, i).text().size(); });
}

ScanSize scan_size(std::span<const SheetRef> sheets) {
    return measured(sheets.size(), [&](size_t i) {
        SharedGuard g(sheets[i]->lock);
        return sheets[i]->name.size();
    });
}

std::optional<size_t> find_cell_by_str(Candidates cells, std::string_view value, size_t grain) {
    return first_cell(cells, TextEquals(value), grain);
}

std::vector<size_t> find_cells_by_str(Candidates cells, std::string_view value, size_t grain) {
    return all_cells(cells, TextEquals(value), grain);
}

std::optional<size_t> find_cell_by_regex(Candidates cells, const Pattern& pattern, size_t grain) {
    return first_cell(cells, Matches{pattern}, grain);
}

std::vector<size_t> find_cells_by_regex(Candidates cells, const Pattern& pattern, size_t grain) {
    return all_cells(cells, Matches{pattern}, grain);
}

std::optional<size_t> find_cell_by_coords(Candidates cells, Coordinate at, size_t grain) {
    return first_cell(cells, At{at}, grain);
}

std::optional<std::string> find_value_by_coords(Candidates cells, Coordinate at, size_t grain) {
    std::optional<size_t> found = find_cell_by_coords(cells, at, grain);
    if (!found) return std::nullopt;
    // Read again under a fresh lock: the value may have changed since the test, as with any
    // later read of a found cell.
    return std::string(ReadCell(cells, *found).text());
}

LetterSearch find_cell_by_letter(Candidates cells, std::string_view letter, size_t grain) {
    LetterParse parsed = parse_letter_reference(letter);
    if (!parsed.coordinate) return {parsed.error, std::nullopt};
    return {std::nullopt, find_cell_by_coords(cells, *parsed.coordinate, grain)};
}

std::vector<size_t> find_cells_range_cols(Candidates cells, uint16_t start_col, uint16_t end_col,
                                          size_t grain) {
    return all_cells(cells, ColumnsWithin{start_col, end_col}, grain);
}

std::vector<size_t> find_cells_range_rows(Candidates cells, uint32_t start_row, uint32_t end_row,
                                          size_t grain) {
    return all_cells(cells, RowsWithin{start_row, end_row}, grain);
}

std::vector<std::string> find_values_by_col_rows(Candidates cells, uint16_t col,
                                                 std::span<const uint32_t> rows, size_t grain) {
    if (rows.empty()) return {};
    return values_where(
        cells, [&](Coordinate at) { return at.column == col && listed(rows, at.row); }, grain);
}

std::vector<std::string> find_values_by_row_cols(Candidates cells, uint32_t row,
                                                 std::span<const uint16_t> cols, size_t grain) {
    if (cols.empty()) return {};
    return values_where(
        cells, [&](Coordinate at) { return at.row == row && listed(cols, at.column); }, grain);
}

std::vector<size_t> find_cells_for_cols_by_regex(Candidates cells, const Pattern& pattern,
                                                 uint32_t row_stop, size_t grain) {
    return matches_within(
        cells, pattern, [row_stop](Coordinate at) { return at.row <= row_stop; }, grain);
}

std::vector<size_t> find_cells_for_rows_by_regex(Candidates cells, const Pattern& pattern,
                                                 uint16_t col_stop, size_t grain) {
    return matches_within(
        cells, pattern, [col_stop](Coordinate at) { return at.column <= col_stop; }, grain);
}

std::vector<size_t> find_cells_multi_regex(Candidates cells, const Pattern& before,
                                           const Pattern& after) {
    std::vector<Marker> markers =
        scan_markers(cells, before, after, std::numeric_limits<size_t>::max());
    std::vector<size_t> out;
    out.reserve(markers.size());
    for (const Marker& m : markers) out.push_back(m.position);
    return out;
}

std::vector<size_t> find_cells_between_regex(Candidates cells, const Pattern& before,
                                             const Pattern& after, size_t grain) {
    // Only the first opener and the first closer decide the band.
    std::vector<Marker> markers = scan_markers(cells, before, after, 2);
    if (markers.empty()) return {};
    uint32_t first = markers[0].row;
    uint32_t last = markers.size() > 1 ? markers[1].row : std::numeric_limits<uint32_t>::max();
    if (last < first) return {};
    return all_cells(cells, RowsWithin{first, last}, grain);
}

std::optional<size_t> find_sheet_by_name(std::span<const SheetRef> sheets, std::string_view name,
                                         size_t grain) {
    auto equal = [name](std::string_view sheet_name) { return sheet_name == name; };
    return find_first(sheets.size(), name_test(sheets, equal), grain);
}

std::optional<size_t> find_sheet_by_regex(std::span<const SheetRef> sheets, const Pattern& pattern,
                                          size_t grain) {
    auto matches = [&pattern](std::string_view sheet_name) { return pattern.matches(sheet_name); };
    return find_first(sheets.size(), name_test(sheets, matches), grain);
}

std::vector<size_t> find_sheets_by_names(std::span<const SheetRef> sheets,
                                         std::span<const std::string> names, NameList keep,
                                         size_t grain) {
    auto kept = [names, keep](std::string_view sheet_name) {
        bool found = std::find(names.begin(), names.end(), sheet_name) != names.end();
        return found == (keep == NameList::Listed);
    };
    return find_all(sheets.size(), name_test(sheets, kept), grain);
}

}  // namespace plexa
