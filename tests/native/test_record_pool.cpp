// The record pool: slots are distinct and reused, blocks go back once empty, and threads may
// make and free records at once.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "alloc_hooks.hpp"
#include "check.hpp"
#include "core/cell.hpp"
#include "core/record_pool.hpp"

using plexa::RecordPool;

namespace {

constexpr size_t kRecord = 40;
constexpr size_t kPerBlock = RecordPool::kBlockSize / kRecord;  // a little more than a block holds

}  // namespace

TEST(record_pool_slots_are_distinct_and_blocks_go_back_when_empty) {
    static RecordPool pool(kRecord);
    std::vector<char*> slots;
    for (size_t i = 0; i < 3 * kPerBlock; ++i) {
        auto* p = static_cast<char*>(pool.allocate());
        std::fill(p, p + kRecord, char(i));  // the whole slot is ours to write
        slots.push_back(p);
    }
    CHECK_EQ(pool.blocks(), size_t(4));
    std::vector<char*> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    bool apart = true;
    for (size_t i = 1; i < sorted.size(); ++i) apart = apart && sorted[i] - sorted[i - 1] >= 40;
    CHECK(apart);
    for (size_t i = 0; i < slots.size(); ++i) CHECK(slots[i][kRecord - 1] == char(i));

    // A freed slot is the next one handed out.
    pool.release(slots[5]);
    CHECK(pool.allocate() == slots[5]);

    // Emptying every block keeps one for the next record; the rest go back.
    for (char* p : slots) pool.release(p);
    CHECK_EQ(pool.blocks(), size_t(1));
    char* again = static_cast<char*>(pool.allocate());
    CHECK_EQ(pool.blocks(), size_t(1));
    pool.release(again);
}

TEST(record_pool_serves_threads_at_once) {
    static RecordPool pool(kRecord);
    auto work = [](uintptr_t tag) {
        std::vector<uintptr_t*> mine;
        for (int round = 0; round < 4; ++round) {
            for (size_t i = 0; i < kPerBlock / 2; ++i) {
                auto* p = static_cast<uintptr_t*>(pool.allocate());
                p[1] = tag;
                mine.push_back(p);
            }
            // Free every other one, so other threads pick up slots this one freed.
            for (size_t i = 0; i < mine.size(); i += 2) pool.release(mine[i]);
            std::vector<uintptr_t*> kept;
            for (size_t i = 1; i < mine.size(); i += 2) kept.push_back(mine[i]);
            mine.swap(kept);
        }
        bool intact = true;
        for (uintptr_t* p : mine) intact = intact && p[1] == tag;
        for (uintptr_t* p : mine) pool.release(p);
        return intact;
    };
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { ok[t] = work(uintptr_t(t) + 1); });
    for (auto& t : threads) t.join();
    for (bool b : ok) CHECK(b);
    CHECK_EQ(pool.blocks(), size_t(1));
}

TEST(cell_records_live_in_the_pool_and_keep_their_fields) {
    std::vector<plexa::CellRef> cells;
    for (uint32_t r = 0; r < 1000; ++r)
        cells.push_back(plexa::CellRef::make(plexa::Coordinate{r, uint16_t(r % 7)}));
    bool same = true;
    for (uint32_t r = 0; r < 1000; ++r)
        same = same && cells[r]->coordinate() == plexa::Coordinate{r, uint16_t(r % 7)};
    CHECK(same);
    // Slots side by side: no allocator header between records made in a row.
    ptrdiff_t gap =
        reinterpret_cast<char*>(cells[501].get()) - reinterpret_cast<char*>(cells[500].get());
    CHECK_EQ(gap < 0 ? -gap : gap, ptrdiff_t(sizeof(plexa::CellData)));
}

TEST(record_pool_side_words_start_null_and_go_with_their_block) {
    static RecordPool pool(kRecord);
    std::vector<void*> slots;
    slots.reserve(10);
    const long baseline = alloc_hooks::live_blocks;
    for (int i = 0; i < 10; ++i) slots.push_back(pool.allocate());
    CHECK(RecordPool::side(slots[3]) == nullptr);
    CHECK_EQ(long(alloc_hooks::live_blocks), baseline);  // no room made until a word is set
    int marker = 0;
    RecordPool::side_slot(slots[3]) = &marker;
    CHECK(RecordPool::side(slots[3]) == &marker);
    CHECK(RecordPool::side(slots[4]) == nullptr);
    CHECK(RecordPool::take_side(slots[3]) == &marker);
    CHECK(RecordPool::side(slots[3]) == nullptr);
    // The block's words go once its last record does.
    for (void* p : slots) pool.release(p);
    CHECK_EQ(long(alloc_hooks::live_blocks), baseline);
}

TEST(cell_texts_out_of_line_are_freed_with_the_record) {
    const long baseline = alloc_hooks::live_blocks;
    {
        plexa::CellRef a = plexa::CellRef::make(plexa::Coordinate{1, 1});
        plexa::CellRef b = plexa::CellRef::make(plexa::Coordinate{1, 2});
        a->set_formula("=SUM(A1:A9)");
        b->set_style("bold");
        b->set_data_type_text("str");
        CHECK(**a->formula() == "=SUM(A1:A9)");
        CHECK(b->formula() == nullptr);
        CHECK(**b->style() == "bold");
        CHECK(b->data_type() == "str");
        CHECK(a->data_type() == "f");
        a->set_value(plexa::CellValue::integer(3));  // clears the formula, keeps the room
        CHECK(a->formula() == nullptr);
    }
    CHECK_EQ(long(alloc_hooks::live_blocks), baseline);
}

TEST(record_pool_whole_blocks_come_and_go) {
    static RecordPool pool(kRecord);
    size_t before = pool.blocks();
    RecordPool::Run run = pool.take_block(false);
    CHECK(run.capacity >= kPerBlock - 2);
    CHECK_EQ(pool.blocks(), before + 1);
    std::fill(run.first, run.first + run.capacity * kRecord, char(1));  // all of it is ours
    void* last = run.first + (run.capacity - 1) * kRecord;
    CHECK(RecordPool::same_block(last, run.first));
    RecordPool::side_slot(last) = last;  // side words work as for any record
    CHECK(RecordPool::take_side(last) == last);
    // The pool hands out none of its records.
    void* other = pool.allocate();
    CHECK(!RecordPool::same_block(other, run.first));
    pool.release(other);
    pool.give_block(run.first);
    CHECK_EQ(pool.blocks(), before + (before == 0 ? 1 : 0));
}

TEST(record_pool_keeps_a_few_emptied_blocks_for_reuse) {
    static RecordPool pool(kRecord);
    std::vector<RecordPool::Run> runs;
    for (int i = 0; i < 20; ++i) runs.push_back(pool.take_block(false));
    CHECK_EQ(pool.spares(), size_t(0));
    for (RecordPool::Run& run : runs) pool.give_block(run.first);
    CHECK_EQ(pool.blocks(), size_t(0));
    CHECK_EQ(pool.spares(), size_t(16));  // the rest went back to the system
    // A spare is handed out again, whole and with no side words left from before.
    RecordPool::Run again = pool.take_block(false);
    CHECK_EQ(pool.spares(), size_t(15));
    CHECK(again.first == runs[15].first);
    CHECK(RecordPool::side(again.first) == nullptr);
    void* record = pool.allocate();  // ordinary records come from spares too
    CHECK_EQ(pool.spares(), size_t(14));
    pool.release(record);  // the block stays: it is the one with room for the next record
    CHECK_EQ(pool.spares(), size_t(14));
    pool.give_block(again.first);
    CHECK_EQ(pool.spares(), size_t(15));
}

TEST(record_pool_runs_lie_side_by_side_and_unused_room_comes_back) {
    static RecordPool pool(kRecord);
    RecordPool::Run a = pool.carve(100);
    RecordPool::Run b = pool.carve(50);
    CHECK_EQ(a.capacity, size_t(100));
    CHECK(b.first == a.first + 100 * kRecord);  // the next run follows the last
    // The unused end of the last run becomes untouched room again: the next run starts there.
    pool.give_back(b.first + 20 * kRecord, 30);
    RecordPool::Run c = pool.carve(10);
    CHECK(c.first == b.first + 20 * kRecord);
    // Room not at the edge any more goes back record by record, and is handed out again.
    pool.give_back(b.first + 10 * kRecord, 10);
    CHECK(pool.allocate() == b.first + 19 * kRecord);
    // A run never spans blocks: asking for more than a block's room gives what is left.
    RecordPool::Run rest = pool.carve(10 * kPerBlock);
    CHECK(rest.capacity < kPerBlock);
    CHECK(RecordPool::same_block(rest.first + (rest.capacity - 1) * kRecord, a.first));
    RecordPool::Run next = pool.carve(1);
    CHECK(!RecordPool::same_block(next.first, a.first));
    CHECK(rest.first == c.first + 10 * kRecord);  // carving goes on at the edge
    // Released one by one, every block goes back but the one kept for the next record. Live now:
    // a, the first 10 of b and its 20th (handed out again), c, rest and next.
    auto release_run = [](char* first, size_t n) {
        for (size_t i = 0; i < n; ++i) pool.release(first + i * kRecord);
    };
    release_run(a.first, a.capacity);
    release_run(b.first, 10);
    release_run(b.first + 19 * kRecord, 1);
    release_run(c.first, c.capacity);
    release_run(rest.first, rest.capacity);
    release_run(next.first, next.capacity);
    CHECK_EQ(pool.blocks(), size_t(1));
}

TEST(cell_batches_give_back_what_they_did_not_use) {
    plexa::CellBatch* batch = new plexa::CellBatch(1000);
    plexa::CellRef first = batch->make({1, 1}, plexa::CellValue::integer(1));
    plexa::CellRef second = batch->make({1, 2}, plexa::CellValue::integer(2));
    CHECK(reinterpret_cast<char*>(second.get()) ==
          reinterpret_cast<char*>(first.get()) + sizeof(plexa::CellData));
    delete batch;
    // The room after the two records is untouched again: the next batch starts right there.
    plexa::CellBatch next;
    plexa::CellRef third = next.make({1, 3}, plexa::CellValue::integer(3));
    CHECK(reinterpret_cast<char*>(third.get()) ==
          reinterpret_cast<char*>(second.get()) + sizeof(plexa::CellData));
    CHECK_EQ(third->value.as_integer(), 2 + 1);
}

TEST(record_pool_releases_many_at_once_and_lets_empty_blocks_go) {
    static RecordPool pool(kRecord);
    std::vector<void*> records;
    for (size_t i = 0; i < 2 * kPerBlock; ++i) records.push_back(pool.allocate());
    CHECK_EQ(pool.blocks(), size_t(3));
    pool.release_many(records.data() + 1, records.size() - 1);
    CHECK_EQ(pool.blocks(), size_t(1));  // the block of the one left
    void* again = pool.allocate();       // a freed room of that block is handed out again
    CHECK(RecordPool::same_block(again, static_cast<const char*>(records[0])) &&
          again != records[0]);
    pool.release(records[0]);
    pool.release(again);
    CHECK_EQ(pool.blocks(), size_t(1));
}
