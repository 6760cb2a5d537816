// The cell store: row and column deletion (keys, record coordinates, order and index after the
// call), a failed allocation at any point of any operation leaving the store as it was, and the
// cells of a range in entry order.
#include <functional>
#include <new>
#include <vector>

#include "alloc_hooks.hpp"
#include "check.hpp"
#include "core/cell_store.hpp"

using alloc_hooks::allocations_left;
using alloc_hooks::live_blocks;

namespace {

using plexa::CellData;
using plexa::CellRef;
using plexa::CellStore;
using plexa::Coordinate;

// (key, the record's own coordinate) per entry, in store order: all a deletion may change.
struct Seen {
    uint32_t key_row;
    uint16_t key_col;
    uint32_t row;
    uint16_t col;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> seen(const CellStore& store) {
    std::vector<Seen> out;
    for (const auto& e : store.entries()) {
        Coordinate k = Coordinate::from_key(e.key), at = e.cell->coordinate();
        out.push_back({k.row, k.column, at.row, at.column});
    }
    return out;
}

// Every entry is found under its key, and a get-or-create there creates nothing.
bool lookups_agree(CellStore& store) {
    CellStore::Entries entries = store.entries();
    for (const auto& e : entries) {
        bool created = true;
        Coordinate at = Coordinate::from_key(e.key);
        if (store.find(at) != e.cell || store.find_or_create(at, created) != e.cell || created)
            return false;
    }
    return store.size() == entries.size();
}

void fill(CellStore& store, const std::vector<Coordinate>& at) {
    bool created = false;
    for (Coordinate c : at) store.find_or_create(c, created);
}

std::ostream& operator<<(std::ostream& os, const std::vector<Seen>& v) {
    for (const auto& s : v)
        os << "(" << s.key_row << "," << s.key_col << "->" << s.row << "," << s.col << ")";
    return os;
}

}  // namespace

TEST(cell_store_deletion_moves_keys_and_records_and_keeps_order) {
    constexpr uint32_t kLastRow = 4294967295u;
    struct Case {
        const char* name;
        std::vector<Coordinate> build;  // in creation order
        bool rows;
        uint32_t idx, amount;
        std::vector<Seen> want;  // in store order
    };
    const Case cases[] = {
        {"rows, built row by row (index lagging)",
         {{1, 1}, {2, 1}, {3, 1}, {5, 1}},
         true,
         2,
         1,
         {{1, 1, 1, 1}, {2, 1, 2, 1}, {4, 1, 4, 1}}},
        {"rows, built out of order",
         {{5, 1}, {1, 2}, {3, 1}, {2, 7}},
         true,
         2,
         1,
         {{4, 1, 4, 1}, {1, 2, 1, 2}, {2, 1, 2, 1}}},
        {"columns, out of order",
         {{1, 4}, {2, 1}, {1, 2}, {1, 3}, {1, 1}},
         false,
         1,
         2,
         {{1, 2, 1, 2}, {1, 1, 1, 1}}},
        {"amount 0 touches nothing", {{3, 3}, {1, 1}}, true, 1, 0, {{3, 3, 3, 3}, {1, 1, 1, 1}}},
        {"a band past the last row reaches to the end",
         {{kLastRow, 1}, {kLastRow - 1, 1}, {kLastRow - 5, 1}},
         true,
         kLastRow - 2,
         kLastRow,
         {{kLastRow - 5, 1, kLastRow - 5, 1}}},
        {"a band past the last column reaches to the end",
         {{1, 65535}, {1, 65534}, {2, 3}},
         false,
         65534,
         65535,
         {{2, 3, 2, 3}}},
    };
    for (const Case& c : cases) {
        CellStore store;
        fill(store, c.build);
        bool was_sorted = store.sorted();
        std::vector<CellRef> handles;
        for (const auto& e : store.entries()) handles.emplace_back(e.cell);
        if (c.rows)
            store.delete_rows(c.idx, c.amount);
        else
            store.delete_columns(uint16_t(c.idx), uint16_t(c.amount));
        if (seen(store) != c.want) std::cerr << "case: " << c.name << "\n";
        CHECK_EQ(seen(store), c.want);
        CHECK_EQ(store.sorted(), was_sorted);
        CHECK(store.indexed());
        CHECK(lookups_agree(store));
        // A dropped record keeps its old coordinate for whoever still holds it (entries stand in
        // creation order until a listing sorts them).
        for (size_t i = 0; i < handles.size(); ++i) {
            bool kept = false;
            for (const auto& e : store.entries()) kept = kept || e.cell == handles[i].get();
            if (!kept) CHECK(handles[i]->coordinate() == c.build[i]);
        }
    }
}

TEST(cell_store_deletion_on_a_sharing_copy_moves_the_shared_records) {
    CellStore source;
    fill(source, {{1, 1}, {2, 1}, {4, 1}});
    CellStore copy(source);
    copy.delete_rows(2, 1);
    // The copy's keys and the records moved; the source keeps its keys, so there they differ.
    CHECK_EQ(seen(copy), (std::vector<Seen>{{1, 1, 1, 1}, {3, 1, 3, 1}}));
    CHECK_EQ(seen(source), (std::vector<Seen>{{1, 1, 1, 1}, {2, 1, 2, 1}, {4, 1, 3, 1}}));
    // No band: the source's records stay where the copy put them.
    source.delete_rows(1, 0);
    CHECK_EQ(seen(source), (std::vector<Seen>{{1, 1, 1, 1}, {2, 1, 2, 1}, {4, 1, 3, 1}}));
}

TEST(cell_store_deletion_failing_allocation_changes_nothing) {
    for (bool rows : {true, false}) {
        CellStore store;
        fill(store, {{6, 6}, {1, 1}, {3, 3}, {2, 2}, {5, 5}, {4, 4}});
        const std::vector<Seen> before = seen(store);
        int failures = 0;
        for (long budget = 0;; ++budget) {
            allocations_left = budget;
            try {
                if (rows)
                    store.delete_rows(2, 2);
                else
                    store.delete_columns(2, 2);
                allocations_left = -1;
                break;
            } catch (const std::bad_alloc&) {
                allocations_left = -1;
                ++failures;
                CHECK_EQ(seen(store), before);
                CHECK(lookups_agree(store));
            }
        }
        CHECK(failures >= 2);  // the entries and the index are both allocated
        CHECK_EQ(seen(store).size(), size_t(4));
        CHECK(lookups_agree(store));
    }
}

// Makes each allocation of `op` fail in turn until it goes through; after every failure the store
// must read exactly as before. Returns how many attempts failed.
int fail_each_allocation(CellStore& store, const std::function<void()>& op) {
    const std::vector<Seen> before = seen(store);
    for (long budget = 0;; ++budget) {
        allocations_left = budget;
        try {
            op();
            allocations_left = -1;
            return int(budget);
        } catch (const std::bad_alloc&) {
            allocations_left = -1;
            CHECK_EQ(seen(store), before);
            CHECK(lookups_agree(store));
        }
    }
}

TEST(cell_store_failing_allocation_in_insert_copy_or_sort_changes_nothing) {
    const long baseline = live_blocks;
    {
        CellStore store;
        bool created = false;
        // Out of order, so inserts go through the index and grow it on the way. Records come
        // from pooled blocks, so only the growth of the entries and of the index allocates.
        int failures = 0;
        for (uint32_t row = 40; row >= 1; --row) {
            failures +=
                fail_each_allocation(store, [&] { store.find_or_create({row, 1}, created); });
            CHECK(created);
        }
        CHECK(failures >= 2);
        CHECK(!store.sorted());
        fail_each_allocation(store, [&] { CellStore copy(store); });
        CHECK(fail_each_allocation(store, [&] { store.sort(); }) >= 1);
        CHECK(store.sorted());
        CHECK(lookups_agree(store));
    }
    // Every record and every block is freed: failed copies took no references they kept.
    CHECK_EQ(long(live_blocks), baseline);
}

TEST(cell_store_fills_by_row_or_by_column_then_any_order_stay_consistent) {
    // Column by column, then back into the middle, then row-major appends after a sort.
    CellStore store;
    std::vector<Coordinate> made;
    for (uint16_t col = 1; col <= 3; ++col)
        for (uint32_t row = 1; row <= 4; ++row) made.push_back({row, col});
    fill(store, made);
    CHECK(!store.sorted());
    CHECK(!store.indexed());  // appends in column-major order needed no index
    store.index_all();        // as a reader's lock does before a look-up
    CHECK(lookups_agree(store));
    fill(store, {{2, 2}, {9, 1}, {1, 9}});  // one present, then two that break the order
    CHECK_EQ(store.size(), size_t(14));
    CHECK(lookups_agree(store));
    store.sort();
    std::vector<Seen> want;
    for (uint32_t row = 1; row <= 4; ++row) {
        for (uint16_t col = 1; col <= 3; ++col) want.push_back({row, col, row, col});
        if (row == 1) want.push_back({1, 9, 1, 9});
    }
    want.push_back({9, 1, 9, 1});
    CHECK_EQ(seen(store), want);
    fill(store, {{9, 2}, {10, 1}});
    CHECK(store.sorted());
    CHECK(lookups_agree(store));
    CHECK_EQ(store.size(), size_t(16));

    // A single column built row by row is in both orders.
    CellStore column;
    fill(column, {{1, 5}, {2, 5}, {3, 5}});
    CHECK(column.sorted());
    fill(column, {{1, 6}});  // after the last by column, before it by row
    CHECK(!column.sorted());
    CHECK(!column.indexed());
    column.index_all();
    CHECK(lookups_agree(column));
}

// A large array given back while kept is handed out again for an array of about its size (not
// for one of less than half its size), up to the bound of all kept bytes; one given back at any
// other time goes at once.
TEST(large_arrays_are_kept_for_reuse_within_a_bound) {
    const size_t before = plexa::large_spare_bytes();
    const size_t size = size_t(6) << 20;
    void* grown = plexa::take_large(size);
    plexa::give_large(grown, size);
    CHECK_EQ(plexa::large_spare_bytes(), before);
    plexa::KeepLargeArrays keep;
    void* a = plexa::take_large(size);
    static_cast<char*>(a)[size - 1] = 1;  // every byte asked for is there
    plexa::give_large(a, size);
    CHECK_EQ(plexa::large_spare_bytes(), before + (size_t(6) << 20));
    void* small = plexa::take_large(plexa::kLargeArray / 2);  // too small to take it
    CHECK(small != a);
    void* again = plexa::take_large(size - 4096);
    CHECK(again == a);
    CHECK_EQ(plexa::large_spare_bytes(), before);
    plexa::give_large(small, plexa::kLargeArray / 2);
    plexa::give_large(again, size);
    // Beyond the bound an array goes back to the system.
    void* huge = plexa::take_large(plexa::kLargeSpareBytes);
    size_t kept = plexa::large_spare_bytes();
    plexa::give_large(huge, plexa::kLargeSpareBytes);
    CHECK_EQ(plexa::large_spare_bytes(), kept);
}

TEST(range_filter_reads_keys_in_entry_order) {
    // Entries large enough for the pool; keys out of row-major order on purpose.
    plexa::CellStore store;
    bool created = false;
    std::vector<plexa::Coordinate> want;
    plexa::KeyRange range{10, 20, 2, 3};
    for (uint32_t row = 40000; row-- > 0;) {
        for (uint16_t col = 1; col <= 4; ++col) {
            store.find_or_create({row, col}, created);
            if (range.contains({row, col})) want.push_back({row, col});
        }
    }
    std::vector<plexa::CellRef> got = store.in_range(range);
    CHECK_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        CHECK(got[i]->coordinate() == want[i]);
    CHECK(store.in_range({5, 4, 1, 4}).empty());
}
