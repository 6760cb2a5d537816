// Bulk writes in the core: records made on the worker pool come back in the order their values
// came, a task group rethrows a piece's exception, and a store takes fresh records in place of
// existing cells or beside them.
#include <atomic>
#include <stdexcept>
#include <string>

#include "check.hpp"
#include "core/pool.hpp"
#include "core/record_maker.hpp"

using namespace plexa;

TEST(record_maker_keeps_the_order_of_its_values) {
    RecordMaker maker;
    const uint32_t n = 50'000;  // several chunks
    for (uint32_t i = 0; i < n; ++i)
        maker.add({i + 1, uint16_t(i % 7)}, CellValue::integer(int32_t(i)));
    FreshCells fresh;
    maker.finish(fresh);
    CHECK_EQ(fresh.size(), size_t(n));
    bool ordered = true;
    for (uint32_t i = 0; i < n; ++i) {
        const auto& e = fresh.entries[i];
        ordered = ordered && e.key == (Coordinate{i + 1, uint16_t(i % 7)}).key() &&
                  e.cell->value.as_integer() == int32_t(i);
    }
    CHECK(ordered);
}

TEST(record_maker_dropped_unfinished_keeps_nothing) {
    // Texts on the heap: a leak or a double free shows under the sanitizers.
    RecordMaker maker;
    for (uint32_t i = 0; i < 20'000; ++i)
        maker.add({i, 1}, CellValue::text(std::string(40, char('a' + i % 26))));
}

TEST(task_group_rethrows_a_piece_exception) {
    TaskGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        group.run([&ran, i] {
            ++ran;
            if (i == 3) throw std::runtime_error("piece 3");
        });
    std::string what;
    try {
        group.wait();
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    CHECK_EQ(what, std::string("piece 3"));
    CHECK(ran.load() >= 1);
}

TEST(store_takes_fresh_records_in_place_and_beside) {
    CellStore store;
    bool created = false;
    CellData* existing = store.find_or_create({2, 2}, created);
    CellRef held(existing);
    RecordMaker maker;
    maker.add({1, 1}, CellValue::text("new first"));
    maker.add({2, 2}, CellValue::integer(7));
    maker.add({3, 1}, CellValue::boolean(true));
    FreshCells fresh;
    maker.finish(fresh);
    store.put_all(fresh);
    CHECK_EQ(store.size(), size_t(3));
    CHECK(held->value.kind() == Kind::Integer);  // the existing record took the value
    store.sort();
    const uint64_t first_key = (uint64_t(1) << 16) | 1;
    CHECK(store.entries()[0].key == first_key);
    CHECK(store.entries()[1].cell == existing);
}
