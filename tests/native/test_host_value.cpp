// Host fields once classified: the row and column rules, the text forms, a cell's value (the
// shortcuts for numbers and bools must agree with the value parse of their text), merged ranges,
// and the cell store made from a sheet's records.
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <vector>

#include "alloc_hooks.hpp"
#include "check.hpp"
#include "core/host_value.hpp"

using alloc_hooks::allocations_left;
using alloc_hooks::live_blocks;

namespace {

using plexa::CellData;
using plexa::CellRef;
using plexa::CellStore;
using plexa::CellValue;
using plexa::Coordinate;
using plexa::HostValue;
using plexa::Kind;

using K = HostValue::Kind;
// Builds host values with small helpers, then checks plexa's host conversions case by case. The
// conversions checked are rows and columns, the two text forms, cell values by data type, and
// merged ranges. It then checks how CellStore and CellArena handle ownership. Values are compared
// through show, so two results match only when both their kind and their text form agree. The
// allocation tests record live_blocks before a scope and compare it after the scope closes. They
// limit allocations by setting allocations_left to a budget and put it back to -1 before any
// further checks.
HostValue text(const char* s) { return {.kind = K::Text, .text = s}; }
HostValue integer(int64_t i) { return {.kind = K::Integer, .integer = i}; }
HostValue real(double d) { return {.kind = K::Float, .number = d}; }
HostValue boolean(bool b) { return {.kind = K::Bool, .boolean = b}; }
// A list's items live as long as the test program.
HostValue list(std::vector<HostValue> items) {
    // A deque never moves its existing elements on emplace_back, so the items each earlier list
    // refers to stay valid as more lists are made; a vector would reallocate them.
    static std::deque<std::vector<HostValue>> kept;
    return {.kind = K::List, .items = kept.emplace_back(std::move(items))};
}
const HostValue kNone;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Kind and text form, enough to tell two values apart for these tests.
std::string show(const CellValue& v) {
    // The kind goes in as a number so that, for example, text "5" and integer 5 still show
    // differently.
    return std::to_string(int(v.kind())) + ":" + plexa::text_form(v);
}

}  // namespace

TEST(host_rows_and_columns) {
    struct Case {
        HostValue v;
        uint32_t row;
        uint16_t column;
    };
    // Integers keep their low bits, so -1 gives the maximum row and column and 70000 gives column
    // 4464 (70000 - 65536). Floats truncate toward zero, give 0 for negatives and NaN, and
    // saturate above the range. Text counts only if it is plain digits with at most one leading
    // plus; text out of range gives 0 rather than wrapping.
    const Case cases[] = {
        {integer(12), 12, 12},
        {integer(-1), 4294967295u, 65535},
        {integer(4294967296), 0, 0},
        {integer(70000), 70000, 4464},
        {integer(65536), 65536, 0},
        {real(12.9), 12, 12},
        {real(-0.5), 0, 0},
        {real(-7), 0, 0},
        {real(kNaN), 0, 0},
        {real(70000.0), 70000, 65535},
        {real(5e9), 4294967295u, 65535},
        {real(kInf), 4294967295u, 65535},
        {text("12"), 12, 12},
        {text("+12"), 12, 12},
        {text("0012"), 12, 12},
        {text("-12"), 0, 0},
        {text(" 12"), 0, 0},
        {text("12 "), 0, 0},
        {text("12.0"), 0, 0},
        {text("1e3"), 0, 0},
        {text(""), 0, 0},
        {text("+"), 0, 0},
        {text("++1"), 0, 0},
        {text("70000"), 70000, 0},
        {text("65535"), 65535, 65535},
        {text("4294967295"), 4294967295u, 0},
        {text("4294967296"), 0, 0},
        {text("99999999999999999999999"), 0, 0},
        {boolean(true), 1, 1},
        {boolean(false), 0, 0},
        {list({integer(5)}), 0, 0},
        {kNone, 0, 0},
    };
    // Both rules run on every case, so one table covers the row and the column of each value.
    for (const Case& c : cases) {
        CHECK_EQ(plexa::host_row(c.v), c.row);
        CHECK_EQ(plexa::host_column(c.v), c.column);
    }
}

TEST(host_text_forms) {
    struct Case {
        HostValue v;
        const char* want;  // nullptr: absent
    };
    // Whole floats print without ".0" and with no exponent, even at 1e21 and 1e-7. List items are
    // joined by ", ", an absent item prints as nothing, and nested lists keep their brackets.
    const Case cases[] = {
        {text("abc"), "abc"},
        {text(""), ""},
        {integer(-12), "-12"},
        {integer(0), "0"},
        {integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {real(1.0), "1"},
        {real(-0.0), "-0"},
        {real(2.5), "2.5"},
        {real(1e21), "1000000000000000000000"},
        {real(1e-7), "0.0000001"},
        {real(kNaN), "NaN"},
        {real(-kInf), "-inf"},
        {boolean(true), "true"},
        {boolean(false), "false"},
        {list({}), "[]"},
        {list({integer(1), kNone, list({integer(2)})}), "[1, , [2]]"},
        {list({text("a"), real(0.5), boolean(false)}), "[a, 0.5, false]"},
        {kNone, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = plexa::host_optional_text(c.v);
        // The absent value has no optional text, yet host_text_form still gives the empty string
        // for it (checked below).
        CHECK_EQ(got.has_value(), c.want != nullptr);
        if (got && c.want) CHECK_EQ(*got, std::string(c.want));
        CHECK_EQ(plexa::host_text_form(c.v), std::string(c.want ? c.want : ""));
    }
}

TEST(host_cell_value_follows_the_data_type) {
    // "s" keeps the text "007" as it is, while "n" and an empty type parse it to 7. With "S" the
    // text "TRUE" becomes a bool, so "S" is not taken as the text type here.
    CHECK_EQ(show(plexa::host_cell_value(text("007"), "s")), show(CellValue::text("007")));
    CHECK_EQ(show(plexa::host_cell_value(text("007"), "n")), show(CellValue::integer(7)));
    CHECK_EQ(show(plexa::host_cell_value(text("007"), "")), show(CellValue::integer(7)));
    CHECK_EQ(show(plexa::host_cell_value(text("TRUE"), "S")), show(CellValue::boolean(true)));
    CHECK_EQ(show(plexa::host_cell_value(integer(5), "s")), show(CellValue::text("5")));
    CHECK_EQ(show(plexa::host_cell_value(text(""), "s")), show(CellValue::text("")));
    // Empty text under "n" gives an empty cell, not zero.
    CHECK_EQ(show(plexa::host_cell_value(text(""), "n")), show(CellValue()));
    // An absent value gives an empty cell under every type, including one no rule knows.
    for (const char* type : {"s", "n", "b", "xyz"})
        CHECK(plexa::host_cell_value(kNone, type).kind() == Kind::Empty);
}

// Numbers and bools skip the text round trip; what they give must be what the parse of their
// text form gives.
TEST(host_cell_value_shortcuts_agree_with_the_value_parse) {
    std::vector<HostValue> values;
    // These sit on both sides of the 32-bit limits and at the int64 ends. 9007199254740993 is 2^53
    // + 1, which no double holds exactly, so the parse must keep it an integer.
    for (int64_t i :
         {int64_t(0), int64_t(-1), int64_t(42), int64_t(2147483647), int64_t(2147483648),
          int64_t(-2147483648), int64_t(-2147483649), std::numeric_limits<int64_t>::max(),
          std::numeric_limits<int64_t>::min(), int64_t(9007199254740993)})
        values.push_back(integer(i));
    // Whole and fractional floats near the 32-bit limits, the extremes, the smallest subnormal,
    // NaN and both infinities.
    for (double d : {0.0, -0.0, 2.0, 2.5, -3.0, 0.1, 1e21, 1e-7, 2147483647.0, 2147483648.0,
                     -2147483648.0, -2147483649.0, 2147483647.5, 1e300, 5e-324, kNaN, kInf, -kInf})
        values.push_back(real(d));
    values.push_back(boolean(true));
    values.push_back(boolean(false));
    values.push_back(list({integer(1)}));
    for (const HostValue& v : values) {
        // Type "n" sends numbers and bools down the shortcut rather than through their text.
        CellValue shortcut = plexa::host_cell_value(v, "n");
        CellValue parsed = plexa::parse_value(plexa::host_text_form(v));
        // Names the value that disagrees, since the check alone shows only the two results.
        if (show(shortcut) != show(parsed)) std::cerr << "for " << plexa::host_text_form(v) << "\n";
        CHECK_EQ(show(shortcut), show(parsed));
    }
}

TEST(host_merge_ranges) {
    struct Range {
        uint32_t r0, r1, c0, c1;
        bool operator==(const Range&) const = default;
    };
    struct Case {
        HostValue v;
        std::vector<Range> want;
    };
    // Each item of the outer list is one range, read as r0, r1, c0, c1. Missing places are 0, and
    // a bare scalar gives r0 alone. Text such as "(1, 2, 3, 4)" fails the row rule and gives 0. A
    // value that is not a list, or an empty list, gives no ranges.
    const Case cases[] = {
        {list({list({integer(1), integer(2), integer(1), integer(3)})}), {{1, 2, 1, 3}}},
        {list({list({integer(1), integer(2)})}), {{1, 2, 0, 0}}},
        {list({integer(5)}), {{5, 0, 0, 0}}},
        {list({text("(1, 2, 3, 4)")}), {{0, 0, 0, 0}}},
        {list({text("7")}), {{7, 0, 0, 0}}},
        // Columns keep the low 16 bits of the row rule's number; a fifth item is ignored.
        {list({list({integer(1), integer(2), integer(70000), text("70000"), integer(9)})}),
         {{1, 2, 4464, 4464}}},
        {list({list({list({integer(1)}), real(2.7), text("3"), kNone})}), {{0, 2, 3, 0}}},
        {list({list({}), list({integer(1), integer(1), integer(1), integer(1)}), list({})}),
         {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}}},
        {kNone, {}},
        {text("A1:B2"), {}},
        {integer(3), {}},
        {list({}), {}},
    };
    for (const Case& c : cases) {
        std::vector<Range> got;
        for (const auto& m : plexa::host_merge_ranges(c.v))
            got.push_back({m.start_row, m.end_row, m.start_col, m.end_col});
        CHECK(got == c.want);
    }
}

TEST(cell_store_from_records_keeps_the_later_of_two_at_one_place) {
    const long baseline = live_blocks;
    {
        std::vector<CellRef> records;
        // Places 0 and 3 share (2,1), and places 1 and 4 share (1,2).
        for (Coordinate at : std::vector<Coordinate>{{2, 1}, {1, 2}, {1, 1}, {2, 1}, {1, 2}})
            records.push_back(CellRef::make(at));
        // The pointers are taken before the move. The expected order is row-major, (1,1), (1,2),
        // (2,1), holding the later record of each duplicate pair.
        std::vector<CellData*> want = {records[2].get(), records[4].get(), records[3].get()};
        CellStore store(std::move(records));
        CHECK(store.sorted());
        CHECK(!store.indexed());  // left to the first look-up that needs it
        store.index_all();
        CHECK(store.indexed());
        CHECK_EQ(store.size(), size_t(3));
        std::vector<CellData*> got;
        for (const auto& e : store.entries()) got.push_back(e.cell);
        CHECK(got == want);
        // Every kept record is found through the index, and a place with no record gives nullptr.
        for (CellData* c : want) CHECK(store.find(c->coordinate()) == c);
        CHECK(store.find({3, 3}) == nullptr);
    }
    CHECK_EQ(long(live_blocks), baseline);  // the store let the replaced records go
}

TEST(cell_store_from_records_failing_allocation_keeps_nothing) {
    const long baseline = live_blocks;
    {
        std::vector<CellRef> records;
        // Rows run from 50 down to 1, so the store has to sort what it is given.
        for (uint32_t row = 50; row >= 1; --row)
            records.push_back(CellRef::make(Coordinate{row, 1}));
        int failures = 0;
        // Allows one more allocation each round until construction succeeds. Each retry reuses the
        // same vector, so a throw must leave the records with the caller.
        for (long budget = 0;; ++budget) {
            allocations_left = budget;
            try {
                CellStore store(std::move(records));
                // Put back before the checks, so the checks' own allocations are not limited.
                allocations_left = -1;
                CHECK_EQ(store.size(), size_t(50));
                break;
            } catch (const std::bad_alloc&) {
                allocations_left = -1;
                ++failures;
                // The records stay with the caller.
                for (const CellRef& r : records) CHECK(r);
            }
        }
        CHECK(failures >= 2);  // the entries and the index
    }
    CHECK_EQ(long(live_blocks), baseline);
}

TEST(cell_arena_records_outlive_references_and_copies_leave_it) {
    const long baseline = live_blocks;
    {
        plexa::CellArena arena;
        std::vector<CellData*> made;
        for (uint32_t row = 1; row <= 1000; ++row) {
            CellData& cell = arena.make({row, 2}, CellValue::text("a text longer than fifteen"));
            // Every hundredth record gets a formula and a data type, so made[299] (row 300)
            // carries both into its copy.
            if (row % 100 == 0) {
                cell.set_formula("=A1");
                cell.set_data_type_text("xyz");
            }
            made.push_back(&cell);
        }
        // A reference taken and dropped meanwhile leaves the record to the arena.
        {
            // The reference is made from a raw pointer into the arena. Dropping it must not free
            // the record: owns and the final live_blocks check rely on that.
            CellRef taken(made[5]);
        }
        CHECK(arena.owns(made[0]) && arena.owns(made[999]));
        CellRef outside = CellRef::make(Coordinate{1, 1});
        CHECK(!arena.owns(outside.get()));

        // The copy is a record of its own outside the arena, so it is still readable after clear.
        CellRef kept = made[299]->copy();
        CHECK(!arena.owns(kept.get()));
        arena.clear();
        CHECK(kept->coordinate() == (Coordinate{300, 2}));
        CHECK_EQ(plexa::text_form(kept->value), std::string("a text longer than fifteen"));
        CHECK_EQ(std::string(kept->data_type()), std::string("xyz"));
        CHECK(kept->formula() != nullptr && **kept->formula() == "=A1");
        CHECK(!kept->is_formula());  // the data type text is "xyz", not "f"

        // A failed allocation leaves what was made in place.
        for (long budget = 0; budget < 3; ++budget) {
            allocations_left = budget;
            try {
                for (uint32_t row = 1; row <= 600; ++row) arena.make({row, 1}, CellValue());
                allocations_left = -1;
            } catch (const std::bad_alloc&) {
                allocations_left = -1;
            }
        }
    }
    CHECK_EQ(long(live_blocks), baseline);  // records, their texts and the blocks all freed
}
