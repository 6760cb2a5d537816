// The cell and sheet-name searches, each rule as a table of cases over a small candidate list,
// plus the first-match rule under many pieces and the allocation-free text path.
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_hooks.hpp"
#include "check.hpp"
#include "core/cell_value.hpp"
#include "core/search.hpp"

using namespace plexa;

using alloc_hooks::thread_allocations;

namespace {

// One candidate's position and value, as the Cells constructor turns each into a fresh record.
struct Sample {
    uint32_t row;
    uint16_t col;
    CellValue value;
};

CellValue text(std::string_view s) { return CellValue::text(s); }

// Candidates over records this fixture owns, in the order given.
struct Cells {
    // Records in the order given; a position reported by any search is an index into this vector.
    std::vector<CellRef> refs;
    Cells(std::initializer_list<Sample> samples) {
        for (const Sample& s : samples)
            refs.push_back(CellRef::make(Coordinate{s.row, s.col}, s.value));
    }
    // Rows in column 1, one text per row, rows counted from 1.
    static Cells column(std::initializer_list<std::string_view> texts) {
        // Starts from an empty list, so rows are added only by the loop below, numbered 1, 2, 3
        // and so on in column 1.
        Cells cells{};
        uint32_t row = 1;
        for (std::string_view t : texts)
            cells.refs.push_back(CellRef::make(Coordinate{row++, 1}, text(t)));
        return cells;
    }
    // The returned view is a std::span over refs and owns nothing, so this Cells must outlive
    // every search that uses it.
    Candidates candidates() const { return Candidates(std::span<const CellRef>(refs)); }
};

// Joins positions with single spaces, so {0, 2, 4} reads "0 2 4" and no match reads "", which is
// how the case tables spell their expectations.
std::string show(const std::vector<size_t>& positions) {
    std::string s;
    for (size_t p : positions) {
        if (!s.empty()) s += ' ';
        s += std::to_string(p);
    }
    return s;
}
// An empty result reads "none", which can never be mistaken for position 0.
std::string show(std::optional<size_t> p) { return p ? std::to_string(*p) : "none"; }
// Each text is bracketed, so {"B3", "10"} reads "[B3][10]" and an empty text still shows as "[]".
std::string show(const std::vector<std::string>& texts) {
    std::string s;
    for (const std::string& t : texts) {
        s += '[';
        s += t;
        s += ']';
    }
    return s;
}

// The first of the positions, as find_first must give it.
std::string first_of(const std::string& all) {
    // "0 1 8 9" gives "0" and "" gives "none", so each single-result search is checked against the
    // first entry of the all-results table for the same query.
    return all.empty() ? "none" : all.substr(0, all.find(' '));
}

// Patterns in these tables are valid; a typo in one stops the run rather than passing silently.
CompiledPattern compiled(std::string_view regex, std::string_view prefix = kCaseInsensitivePrefix) {
    // Patterns get the case-insensitive prefix unless a caller passes another; a compile error
    // prints its message and aborts.
    CompiledPattern c = CompiledPattern::compile(regex, prefix);
    if (!c.ok()) {
        std::cerr << c.error() << '\n';
        std::abort();
    }
    return c;
}

}  // namespace

// The table pins down the text rule: both sides are trimmed of Unicode white space, so U+3000 and
// U+00A0 around "x" still match, but U+200B is kept. The comparison is case-sensitive, an empty
// cell matches an empty or all-blank query, and numbers and booleans compare by their text form
// ("5", "true"), not by how they were typed.
TEST(search_by_str) {
    const Cells cells{
        {1, 1, text("x")},                           // 0
        {1, 2, text(" x")},                          // 1
        {1, 3, text("X")},                           // 2
        {2, 1, CellValue()},                         // 3
        {2, 2, text(" \t\n")},                       // 4
        {2, 3, parse_value("5.0")},                  // 5: Number 5, text form "5"
        {3, 1, parse_value("TRUE")},                 // 6: Bool, text form "true"
        {3, 2, text("a b")},                         // 7
        {3, 3, text("\u3000x\u00A0")},               // 8
        {4, 1, text("x")},                           // 9
        {4, 2, text("\u200Bx")},                     // 10: zero-width space is not White_Space
        {4, 3, parse_value("2024-03-01 08:05:09")},  // 11
    };
    struct Case {
        std::string_view value, all;
    };
    const Case cases[] = {
        {" x ", "0 1 8 9"},
        {"x", "0 1 8 9"},
        {"X", "2"},
        {"", "3 4"},
        {"  ", "3 4"},
        {"5", "5"},
        {"5.0", ""},
        {"true", "6"},
        {"TRUE", ""},
        {"a b", "7"},
        {"ab", ""},
        {"\u200Bx", "10"},
        {"2024-03-01 08:05:09", "11"},
    };
    for (const Case& c : cases) {
        CHECK_EQ(show(find_cells_by_str(cells.candidates(), c.value)), c.all);
        CHECK_EQ(show(find_cell_by_str(cells.candidates(), c.value)), first_of(std::string(c.all)));
    }
    // With no candidates at all, the search returns an empty list and no first match.
    CHECK_EQ(show(find_cells_by_str(Candidates(), "x")), "");
    CHECK_EQ(show(find_cell_by_str(Candidates(), "x")), "none");
}

// Under the default prefix every pattern is case-insensitive: "^FALSE$" matches false and "^été$"
// matches "ÉTÉ", while "(?-i)" turns this back off so only "xABCx" matches. The empty pattern
// matches every cell, the empty one included, and a number is matched in its text form, so 1.50 is
// "1.5".
TEST(search_by_regex) {
    const Cells cells{
        {1, 1, text("xABCx")},                       // 0
        {1, 2, text("abc")},                         // 1
        {1, 3, CellValue()},                         // 2
        {2, 1, parse_value("1.50")},                 // 3: "1.5"
        {2, 2, parse_value("2024-03-01 08:05:09")},  // 4
        {2, 3, parse_value("false")},                // 5
        {3, 1, text("\u00C9T\u00C9")},               // 6
        {3, 2, text(" padded ")},                    // 7
    };
    struct Case {
        std::string_view regex, all;
    };
    const Case cases[] = {
        {"", "0 1 2 3 4 5 6 7"},
        {"^$", "2"},
        {"abc", "0 1"},
        {"^abc$", "1"},
        {"(?-i)ABC", "0"},
        {"^1\\.5$", "3"},
        {"^\\d{4}-03-01 08:05:09$", "4"},
        {"^FALSE$", "5"},
        {"^\u00E9t\u00E9$", "6"},
        {"^ padded $", "7"},  // nothing is trimmed
        {"^padded$", ""},
    };
    for (const Case& c : cases) {
        CompiledPattern p = compiled(c.regex);
        CHECK_EQ(show(find_cells_by_regex(cells.candidates(), p.pattern())), c.all);
        CHECK_EQ(show(find_cell_by_regex(cells.candidates(), p.pattern())),
                 first_of(std::string(c.all)));
    }
}

// Two records at (2, 2): the earlier one in the list, position 0, is the one found.
TEST(search_by_coordinates_and_letter) {
    const Cells cells{
        {2, 2, text("first")},   // 0
        {2, 2, text("second")},  // 1: the same position again, later in the list
        {1, 2, text("B1")},      // 2
        {2, 1, parse_value("7")}, {0, 0, text("origin")},  // 4
    };
    CHECK_EQ(show(find_cell_by_coords(cells.candidates(), {2, 2})), "0");
    CHECK_EQ(show(find_cell_by_coords(cells.candidates(), {0, 0})), "4");
    CHECK_EQ(show(find_cell_by_coords(cells.candidates(), {9, 9})), "none");
    // The value comes back as text, so the number parsed from "7" reads "7".
    CHECK_EQ(find_value_by_coords(cells.candidates(), {2, 2}).value_or("none"), "first");
    CHECK_EQ(find_value_by_coords(cells.candidates(), {2, 1}).value_or("none"), "7");
    CHECK_EQ(find_value_by_coords(cells.candidates(), {9, 9}).value_or("none"), "none");

    struct Case {
        std::string_view letter, want;
    };
    // Letters are case-insensitive, "$" signs are skipped and text after the reference is ignored.
    // A leading space, a bare column or an empty string gives MissingRow, and a digit first gives
    // MissingColumn. A valid reference with no record, such as A1, is simply not found.
    const Case cases[] = {
        {"b2", "0"},          {"$B$2", "0"},       {"B2 tail", "0"},
        {"A2", "3"},          {"A1", "none"},      {"2B", "missing column"},
        {"B", "missing row"}, {"", "missing row"}, {" B2", "missing row"},
    };
    for (const Case& c : cases) {
        LetterSearch s = find_cell_by_letter(cells.candidates(), c.letter);
        std::string got =
            s.error ? (*s.error == LetterError::MissingRow ? "missing row" : "missing column")
                    : show(s.position);
        CHECK_EQ(got, c.want);
        // A result never carries both an error and a position.
        CHECK(!(s.error && s.position));
    }
}

// The entry's key says (1, 1) but its record says (5, 5). Searches go by the record, so only (5,
// 5) is found, by coordinate and by row range alike.
TEST(search_reads_the_record_not_the_store_key) {
    // A store entry whose key no longer agrees with its record, as after a renumbering elsewhere.
    CellRef moved = CellRef::make(Coordinate{5, 5}, text("moved"));
    std::vector<CellStore::Entry> entries{{Coordinate{1, 1}.key(), moved.get()}};
    Candidates c{std::span<const CellStore::Entry>(entries)};
    CHECK_EQ(show(find_cell_by_coords(c, {5, 5})), "0");
    CHECK_EQ(show(find_cell_by_coords(c, {1, 1})), "none");
    CHECK_EQ(show(find_cells_range_rows(c, 5, 5)), "0");
}

// Before sorting, positions index the store's entries in their current order, so each found
// position points at that entry's record. After the row-major sort the entries are (1,2), (2,1),
// (3,1), which gives "1 2". A plain pointer list works as well: [(3,1), (1,2)] finds "x" at
// position 0.
TEST(search_over_a_cell_store) {
    CellStore store;
    bool created = false;
    store.find_or_create({3, 1}, created)->set_value(text("x"));
    store.find_or_create({1, 2}, created)->set_value(text("y"));
    store.find_or_create({2, 1}, created)->set_value(text(" x"));
    Candidates c(std::span<const CellStore::Entry>(store.entries()));
    std::vector<size_t> found = find_cells_by_str(c, "x");
    CHECK_EQ(found.size(), size_t(2));
    for (size_t i : found) CHECK(&c[i] == store.entries()[i].cell);
    store.sort();  // row-major, as the listing searches read it
    Candidates sorted(std::span<const CellStore::Entry>(store.entries()));
    std::vector<size_t> in_order = find_cells_by_str(sorted, "x");
    CHECK_EQ(show(in_order), "1 2");
    CHECK(sorted[1].coordinate() == (Coordinate{2, 1}));
    std::vector<CellData*> pointers{store.entries()[2].cell, store.entries()[0].cell};
    CHECK_EQ(show(find_cells_by_str(Candidates(std::span<CellData* const>(pointers)), "x")), "0");
}

// Bounds are inclusive and row or column 0 counts like any other. A start past the end finds
// nothing, and results keep list order, not sorted order; for example, columns 1..2 give "0 3".
TEST(search_ranges) {
    const Cells cells{
        {5, 1, text("a")},  // 0: a later row before an earlier one
        {1, 3, text("b")},  // 1
        {2, 3, text("c")},  // 2
        {3, 2, text("d")},  // 3
        {1, 4, text("e")},  // 4
        {0, 0, text("f")},  // 5
    };
    struct Case {
        bool rows;
        uint32_t start, end;
        std::string_view all;
    };
    // A start of 6 with the end at the largest uint32 finds nothing, since no row is 6 or more.
    const Case cases[] = {
        {false, 3, 3, "1 2"}, {false, 5, 2, ""},   {false, 0, 65535, "0 1 2 3 4 5"},
        {false, 1, 2, "0 3"}, {true, 1, 1, "1 4"}, {true, 2, 5, "0 2 3"},
        {true, 5, 2, ""},     {true, 0, 0, "5"},   {true, 6, 4294967295u, ""},
    };
    for (const Case& c : cases) {
        std::vector<size_t> got =
            c.rows ? find_cells_range_rows(cells.candidates(), c.start, c.end)
                   : find_cells_range_cols(cells.candidates(), uint16_t(c.start), uint16_t(c.end));
        CHECK_EQ(show(got), c.all);
    }
}

// Values come back in candidate-list order, one per matching cell, whatever the order or repeats
// of the request. Rows {3, 1, 3} in column 2 give B3 (position 0) and then "10" (B1, position 1),
// and columns {3, 2, 2, 7} in row 1 give "10" before C1. Absent rows or columns add nothing.
TEST(search_value_lists) {
    const Cells cells{
        {3, 2, text("B3")},         // 0
        {1, 2, parse_value("10")},  // 1: B1
        {3, 1, text("A3")},         // 2
        {1, 3, text("C1")},         // 3
        {2, 2, text("B2")},         // 4
    };
    const uint32_t rows[] = {3, 1, 3};
    CHECK_EQ(show(find_values_by_col_rows(cells.candidates(), 2, rows)), "[B3][10]");
    const uint32_t row_9[] = {9};
    CHECK_EQ(show(find_values_by_col_rows(cells.candidates(), 2, row_9)), "");
    CHECK_EQ(show(find_values_by_col_rows(cells.candidates(), 2, {})), "");
    const uint16_t cols[] = {3, 2, 2, 7};
    CHECK_EQ(show(find_values_by_row_cols(cells.candidates(), 1, cols)), "[10][C1]");
    CHECK_EQ(show(find_values_by_row_cols(cells.candidates(), 1, {})), "");
    const uint16_t col_1[] = {1};
    CHECK_EQ(show(find_values_by_row_cols(cells.candidates(), 3, col_1)), "[A3]");
}

// The tables show that the cols variant bounds the row (limit 2 keeps rows 1 and 2: positions 0,
// 1, 3) and the rows variant bounds the column (limit 1 keeps column 1: 0, 2, 3). A limit of 0
// finds nothing because every row and column here starts at 1. Matching is unanchored and
// case-insensitive, so "Total" and "sub TOTAL" count.
TEST(search_regex_up_to_a_limit) {
    const Cells cells{
        {1, 1, text("total")},      // 0
        {2, 5, text("Total")},      // 1
        {3, 1, text("total")},      // 2
        {2, 1, text("sub TOTAL")},  // 3
        {1, 2, text("other")},      // 4
    };
    CompiledPattern compiled_total = compiled("total");
    const Pattern& total = compiled_total.pattern();
    CHECK_EQ(show(find_cells_for_cols_by_regex(cells.candidates(), total, 2)), "0 1 3");
    CHECK_EQ(show(find_cells_for_cols_by_regex(cells.candidates(), total, 3)), "0 1 2 3");
    CHECK_EQ(show(find_cells_for_cols_by_regex(cells.candidates(), total, 0)), "");
    CHECK_EQ(show(find_cells_for_rows_by_regex(cells.candidates(), total, 1)), "0 2 3");
    CHECK_EQ(show(find_cells_for_rows_by_regex(cells.candidates(), total, 5)), "0 1 2 3");
    CHECK_EQ(show(find_cells_for_rows_by_regex(cells.candidates(), total, 0)), "");
}

// multi lists each opener and the closer that ends it, in list order. An opener while a band is
// open is ignored, and a cell matching both counts as an opener when no band is open. between
// covers only the first band, by row, or runs to the end if that band never closes; a closer whose
// row is above the opener's row leaves it empty.
TEST(search_markers) {
    struct Case {
        const char* name;
        Cells cells;
        std::string_view before, after, multi, between;
    };
    // Row-major cells unless said otherwise: rows 1.. in column 1.
    const Case cases[] = {
        {"bands", Cells::column({"start", "a", "end", "b", "start", "c"}), "start", "end", "0 2 4",
         "0 1 2"},
        {"one pattern opens and closes", Cells::column({"x", "y", "x", "x", "y", "x"}), "x", "x",
         "0 2 3 5", "0 1 2"},
        {"opener without closer", Cells::column({"a", "open", "b", "c"}), "open", "close", "1",
         "1 2 3"},
        {"closers without opener", Cells::column({"close", "a", "close"}), "open", "close", "", ""},
        {"a second opener while open", Cells::column({"open", "open", "close", "x"}), "open",
         "close", "0 2", "0 1 2"},
        {"matching both: opener, then closer",
         Cells::column({"open close", "mid", "open close", "x"}), "open", "close", "0 2", "0 1 2"},
        {"closer above the opener (not row-major)",
         Cells{{5, 1, text("open")}, {2, 1, text("close")}, {3, 1, text("x")}}, "open", "close",
         "0 1", ""},
        {"empty", Cells{}, "open", "close", "", ""},
    };
    // The case name goes to stderr only on a mismatch, since the checks alone don't say which case
    // failed.
    for (const Case& c : cases) {
        CompiledPattern before = compiled(c.before), after = compiled(c.after);
        std::string multi =
            show(find_cells_multi_regex(c.cells.candidates(), before.pattern(), after.pattern()));
        std::string between =
            show(find_cells_between_regex(c.cells.candidates(), before.pattern(), after.pattern()));
        if (multi != c.multi || between != c.between) std::cerr << "case: " << c.name << '\n';
        CHECK_EQ(multi, c.multi);
        CHECK_EQ(between, c.between);
    }
}

// With two columns, position = (row − 1) × 2 + (col − 1). The opener (2,2) is position 3 and the
// closer (5,1) is 8, yet between gives 2..9: every cell of rows 2 through 5. multi adds the second
// band: (9,1) is 16 and (12,2) is 23.
TEST(search_between_takes_whole_rows) {
    // Two columns over rows 1..12: opener at (2, 2), first closer at (5, 1), a second band at
    // rows 9..12 that changes nothing. Cell (2, 1) precedes the opener yet is in the band.
    Cells cells{};
    auto mark = [](uint32_t row, uint16_t col) -> std::string_view {
        if ((row == 2 && col == 2) || (row == 9 && col == 1)) return "open";
        if ((row == 5 && col == 1) || (row == 12 && col == 2)) return "close";
        return "-";
    };
    for (uint32_t row = 1; row <= 12; ++row)
        for (uint16_t col = 1; col <= 2; ++col)
            cells.refs.push_back(CellRef::make(Coordinate{row, col}, text(mark(row, col))));
    CompiledPattern open = compiled("open"), close = compiled("close");
    CHECK_EQ(show(find_cells_between_regex(cells.candidates(), open.pattern(), close.pattern())),
             "2 3 4 5 6 7 8 9");
    CHECK_EQ(show(find_cells_multi_regex(cells.candidates(), open.pattern(), close.pattern())),
             "3 8 16 23");
}

// Every search here passes 1 as its third argument. Hits are at 2500, 2501, 4000 and 5999, and
// sheets named "Hit" are at 999, 1999 and 2999. The search is repeated 100 rounds because a wrong
// merge of pieces may show only now and then; the loop stops at the first miss, so one failure is
// not reported 100 times.
TEST(search_first_match_under_many_pieces) {
    // Equal texts at several places in a list: the earliest wins for any piece order.
    Cells cells{};
    for (uint32_t i = 0; i < 6000; ++i) {
        bool hit = i == 2500 || i == 2501 || i == 4000 || i == 5999;
        cells.refs.push_back(CellRef::make(Coordinate{i, 1}, text(hit ? "hit" : "miss")));
    }
    CompiledPattern compiled_hit = compiled("^hit$");
    const Pattern& hit = compiled_hit.pattern();
    std::vector<SheetRef> sheets;
    for (uint32_t i = 0; i < 3000; ++i)
        sheets.push_back(SheetRef::make(i % 1000 == 999 ? "Hit" : "Sheet", "visible"));
    for (int round = 0; round < 100; ++round) {
        std::string s = show(find_cell_by_str(cells.candidates(), "hit", 1));
        std::string r = show(find_cell_by_regex(cells.candidates(), hit, 1));
        std::string n = show(find_sheet_by_name(sheets, "Hit", 1));
        CHECK_EQ(s, "2500");
        CHECK_EQ(r, "2500");
        CHECK_EQ(n, "999");
        if (s != "2500" || r != "2500" || n != "999") break;
    }
    CHECK_EQ(show(find_cells_by_regex(cells.candidates(), hit, 1)), "2500 2501 4000 5999");
}

// Sheet names match exactly: case-sensitive and untrimmed. Regexes are compiled with an empty
// prefix, so they are case-sensitive unless they say "(?i)", and they are unanchored, so "um"
// finds "Summary".
TEST(search_sheet_names) {
    std::vector<SheetRef> sheets;
    for (const char* name : {"A", "B", "A", "Summary"})
        sheets.push_back(SheetRef::make(name, "visible"));
    auto regex = [&](std::string_view p) {
        return show(find_sheet_by_regex(sheets, compiled(p, "").pattern()));
    };
    CHECK_EQ(show(find_sheet_by_name(sheets, "A")), "0");
    CHECK_EQ(show(find_sheet_by_name(sheets, "a")), "none");
    CHECK_EQ(show(find_sheet_by_name(sheets, " A")), "none");
    CHECK_EQ(regex("b"), "none");  // as given: case-sensitive
    CHECK_EQ(regex("(?i)b"), "1");
    CHECK_EQ(regex("um"), "3");
    CHECK_EQ(regex("^um"), "none");

    struct Case {
        std::vector<std::string> names;
        NameList keep;
        std::string_view want;
    };
    // Listed keeps sheets whose name is in the list and Unlisted keeps the rest. Repeated names in
    // the list don't repeat sheets, and names must match exactly, so "a" and "Summary " keep
    // nothing.
    const Case cases[] = {
        {{"A"}, NameList::Listed, "0 2"},
        {{"A"}, NameList::Unlisted, "1 3"},
        {{}, NameList::Unlisted, "0 1 2 3"},
        {{}, NameList::Listed, ""},
        {{"B", "A", "B"}, NameList::Listed, "0 1 2"},
        {{"a", "Summary "}, NameList::Listed, ""},
    };
    for (const Case& c : cases)
        CHECK_EQ(show(find_sheets_by_names(sheets, c.names, c.keep)), c.want);
    std::vector<SheetRef> none;
    CHECK_EQ(show(find_sheet_by_name(none, "A")), "none");
    CHECK_EQ(show(find_sheets_by_names(none, {}, NameList::Unlisted)), "");
}

TEST(search_text_tests_allocate_nothing) {
    // Long texts live on the heap of their record; reading them in place must not copy. The
    // first pass warms this thread's buffers; the second must allocate nothing.
    Cells cells{};
    // Odd rows get long heap texts and even rows get numbers, so both the text and the number
    // paths are read.
    for (uint32_t i = 0; i < 1000; ++i) {
        std::string long_text = "a text long enough to live on the heap ";
        long_text += std::to_string(i);
        CellValue v = i % 2 ? text(long_text) : CellValue::number(i + 0.25);
        cells.refs.push_back(CellRef::make(Coordinate{i, 1}, std::move(v)));
    }
    CompiledPattern p = compiled("^no such text$");
    // The largest size_t is passed as the third argument here, instead of the 1 used in the
    // many-pieces test.
    const size_t on_caller = std::numeric_limits<size_t>::max();
    // The count before each pass is compared only on the second pass. The first pass may allocate
    // while it sets up this thread's buffers.
    for (int pass = 0; pass < 2; ++pass) {
        long before = thread_allocations;
        CHECK(!find_cell_by_str(cells.candidates(), " nothing ", on_caller));
        CHECK(!find_cell_by_regex(cells.candidates(), p.pattern(), on_caller));
        if (pass == 1) CHECK_EQ(thread_allocations - before, 0L);
    }
}
