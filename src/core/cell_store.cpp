#include "core/cell_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <utility>

#include "core/pages.hpp"
#include "core/pool.hpp"

namespace plexa {

namespace {

// A key test costs a nanosecond or two, so pieces of a range filter must be long before the pool
// pays.
constexpr size_t kKeyScanGrain = 16384;

uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Every map gets its own seed: a process-random base stepped by a counter.
uint64_t next_seed() noexcept {
    static const uint64_t base = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }();
    static std::atomic<uint64_t> counter{0};
    return mix(base + counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
}

constexpr size_t kMinCapacity = 16;

// The key that orders column by column, then row by row.
uint64_t column_major(uint64_t key) noexcept { return (key & 0xFFFF) << 32 | key >> 16; }
uint16_t column_of(uint64_t key) noexcept { return uint16_t(key & 0xFFFF); }

bool in_column_major_order(const CellStore::Entries& entries) noexcept {
    return std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return column_major(a.key) < column_major(b.key);
    });
}

// The smallest power of two from `at_least` up that keeps the load of `count` entries, plus
// the next one, at or below 70%.
size_t index_capacity(size_t count, size_t at_least) noexcept {
    size_t capacity = at_least;
    while (capacity < kMinCapacity || (count + 1) * 10 > capacity * 7) capacity *= 2;
    return capacity;
}

// Room for `need` entries, growing by doubling at least.
void reserve_entries(CellStore::Entries& entries, size_t need) {
    if (need > entries.capacity()) entries.reserve(std::max(need, entries.size() * 2));
}

std::unique_ptr<uint32_t[]> new_slots(size_t capacity) {
    return std::unique_ptr<uint32_t[]>(new uint32_t[capacity]());
}

}  // namespace

CellStore::CellStore() : seed_(next_seed()) { rebuild_index(kMinCapacity); }

CellStore::CellStore(const CellStore& other)
    : entries_(other.entries_),
      seed_(next_seed()),
      sorted_(other.sorted_),
      column_sorted_(other.column_sorted_),
      max_column_(other.max_column_) {
    rebuild_index(kMinCapacity);
    // Only once nothing can fail any more: a throwing constructor runs no destructor.
    for (auto& e : entries_) e.cell->retain();
}

CellStore::CellStore(std::vector<CellRef>&& cells) : seed_(next_seed()) {
    // Everything that can fail comes first: then the store takes the references over as they are
    // (no count changes), so a failure leaves the records with the caller.
    rebuild_index(kMinCapacity);
    entries_.reserve(cells.size());
    for (CellRef& c : cells) entries_.push_back({c->coordinate().key(), c.leak()});
    take_entries();
}

CellStore::CellStore(FreshCells&& cells) : seed_(next_seed()) {
    rebuild_index(kMinCapacity);
    entries_.swap(cells.entries);
    take_entries();
}

void CellStore::take_entries() noexcept {
    auto before = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    // Host lists and files mostly come row by row already. Stable, so that equal keys keep list
    // order.
    if (!std::is_sorted(entries_.begin(), entries_.end(), before))
        std::stable_sort(entries_.begin(), entries_.end(), before);
    size_t kept = 0;
    for (const Entry& e : entries_) {
        if (kept > 0 && entries_[kept - 1].key == e.key) {
            CellRef::adopt(entries_[kept - 1].cell);  // the later record wins; this one goes
            entries_[kept - 1] = e;
        } else {
            entries_[kept++] = e;
        }
        max_column_ = std::max(max_column_, column_of(e.key));
    }
    entries_.resize(kept);
    // Told, not assumed: a cell found later must not be taken for one past the last column.
    column_sorted_ = in_column_major_order(entries_);
    // The index is built by the first look-up that needs it (see index_all): many a store read
    // whole is only ever listed.
}

CellStore::~CellStore() {
    {
        CellReleaser records;
        // Each drop is a locked write to its record: the records are fetched well ahead, or
        // every one would wait for memory in turn.
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (i + kAhead < entries_.size()) __builtin_prefetch(entries_[i + kAhead].cell, 1);
            records.drop(entries_[i].cell);
        }
    }
    // Large room is kept for the next large store (see take_large).
    KeepLargeArrays keep;
    Entries().swap(entries_);
}

size_t CellStore::slot_of(uint64_t key) const noexcept { return mix(key ^ seed_) & mask_; }

CellData* CellStore::find(Coordinate at) const noexcept {
    uint64_t key = at.key();
    for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
        uint32_t s = slots_[i];
        if (s == 0) return nullptr;
        const Entry& e = entries_[s - 1];
        if (e.key == key) return e.cell;
    }
}

CellData* CellStore::find_or_create(Coordinate at, bool& created) {
    uint64_t key = at.key();
    const uint64_t last = entries_.empty() ? 0 : entries_.back().key;
    const bool after_last = entries_.empty() || key > last;
    const bool after_last_by_column = entries_.empty() || column_major(key) > column_major(last);
    bool beyond_last = (sorted_ && after_last) || (column_sorted_ && after_last_by_column);
    if (!beyond_last) {
        index_all();
        for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
            uint32_t s = slots_[i];
            if (s == 0) break;
            const Entry& e = entries_[s - 1];
            if (e.key == key) {
                created = false;
                return e.cell;
            }
        }
    }
    // Everything that can fail comes first (room for the entry and its slot, the record), so a
    // failure leaves the store as it was.
    if (entries_.size() == entries_.capacity()) grow_entries();
    if (!beyond_last) reserve_slot();
    CellRef cell = CellRef::make(at);
    if (!after_last) sorted_ = false;
    if (!after_last_by_column) column_sorted_ = false;
    entries_.push_back({key, cell.get()});
    max_column_ = std::max(max_column_, at.column);
    created = true;
    if (!beyond_last) index_all();
    return cell.leak();
}

void CellStore::put_all(FreshCells& fresh) {
    auto& in = fresh.entries;
    if (in.empty()) return;
    uint16_t top = max_column_;
    for (const Entry& e : in) top = std::max(top, column_of(e.key));
    // Records that come in row-major order after the last cell (a sheet filled from the top, or
    // an empty one) cannot meet a cell already there: no look-ups, and they join as one block.
    bool beyond_last = sorted_, by_column = column_sorted_;
    uint64_t prev = entries_.empty() ? 0 : entries_.back().key;
    size_t i = 0;
    if (fresh.ascending) {
        beyond_last = beyond_last && (entries_.empty() || in.front().key > prev);
        // Only the column-major order is left to learn, which most writes break at once.
        if (entries_.empty()) prev = in[i++].key;
        for (; i < in.size() && by_column; ++i) {
            by_column = column_major(in[i].key) > column_major(prev);
            prev = in[i].key;
        }
    } else {
        for (; i < in.size() && (beyond_last || by_column); ++i) {
            uint64_t key = in[i].key;
            bool first = i == 0 && entries_.empty();
            beyond_last = beyond_last && (first || key > prev);
            by_column = by_column && (first || column_major(key) > column_major(prev));
            prev = key;
        }
    }
    if (beyond_last) {
        if (entries_.empty()) {
            entries_.swap(in);
        } else {
            reserve_entries(entries_, entries_.size() + in.size());
            entries_.insert(entries_.end(), in.begin(), in.end());
            in.clear();
        }
        column_sorted_ = by_column;
        max_column_ = top;
        // The index catches up on the next look-up that needs it (see index_all).
        return;
    }

    index_all();
    std::vector<CellData*> existing(in.size());
    for (size_t i = 0; i < in.size(); ++i) existing[i] = find(Coordinate::from_key(in[i].key));
    reserve_entries(entries_, entries_.size() + in.size());
    // Nothing below fails.
    for (size_t i = 0; i < in.size(); ++i) {
        if (CellData* cell = existing[i]) {
            ExclusiveGuard g(cell->lock);
            cell->set_value(std::move(in[i].cell->value));
            continue;
        }
        uint64_t key = in[i].key;
        if (!entries_.empty()) {
            uint64_t last = entries_.back().key;
            if (key < last) sorted_ = false;
            if (column_major(key) < column_major(last)) column_sorted_ = false;
        }
        entries_.push_back({key, std::exchange(in[i].cell, nullptr)});
    }
    max_column_ = top;
}

void FreshCells::drop_from(size_t mark) noexcept {
    for (size_t i = mark; i < entries.size(); ++i)
        if (entries[i].cell) CellRef::adopt(entries[i].cell);
    entries.resize(std::min(mark, entries.size()));
}

CellStore::Entry* FreshCells::extend(size_t n) {
    size_t at = entries.size();
    reserve_entries(entries, at + n);
    entries.resize(at + n);
    return entries.data() + at;
}

void FreshCells::append_all(std::span<FreshCells* const> parts) {
    size_t at = entries.size();
    std::vector<size_t> offsets;
    offsets.reserve(parts.size());
    for (const FreshCells* p : parts) {
        offsets.push_back(at);
        at += p->size();
    }
    extend(at - entries.size());
    // Each part's references move to their place; the part keeps none.
    for_each_index(parts.size(), [&](size_t i) {
        auto& from = parts[i]->entries;
        if (!from.empty())
            std::memcpy(&entries[offsets[i]], from.data(), from.size() * sizeof(from[0]));
        from.clear();
    });
}

void CellStore::grow_entries() { reserve_entries(entries_, entries_.size() * 2 + 16); }

// The load stays at or below 70%.
bool CellStore::index_full(size_t entries) const noexcept {
    return (entries + 1) * 10 > (mask_ + 1) * 7;
}

void CellStore::reserve_slot() {
    if (index_full(entries_.size() + 1)) rebuild_index((mask_ + 1) * 2);
}

void CellStore::index_all() {
    if (indexed()) return;
    if (index_full(entries_.size())) {
        rebuild_index((mask_ + 1) * 2);
        return;
    }
    index_rest();
}

void CellStore::rebuild_index(size_t capacity) {
    capacity = index_capacity(entries_.size(), capacity);
    install_index(new_slots(capacity), capacity);
}

void CellStore::install_index(std::unique_ptr<uint32_t[]> slots, size_t capacity) noexcept {
    slots_ = std::move(slots);
    mask_ = capacity - 1;
    indexed_ = 0;
    index_rest();
}

void CellStore::index_rest() noexcept {
    for (; indexed_ < entries_.size(); ++indexed_) {
        size_t i = slot_of(entries_[indexed_].key);
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = uint32_t(indexed_ + 1);
    }
}

void CellStore::sort() {
    if (sorted_) return;
    // The new index is allocated before the entries move, so a failure leaves both as they were.
    size_t capacity = index_capacity(entries_.size(), mask_ + 1);
    std::unique_ptr<uint32_t[]> slots = new_slots(capacity);
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    sorted_ = true;
    column_sorted_ = in_column_major_order(entries_);
    install_index(std::move(slots), capacity);
}

void CellStore::delete_rows(uint32_t idx, uint32_t amount) { delete_band(Axis::Row, idx, amount); }

void CellStore::delete_columns(uint16_t idx, uint16_t amount) {
    delete_band(Axis::Column, idx, amount);
}

void CellStore::delete_band(Axis axis, uint32_t idx, uint32_t amount) {
    // In 64 bits a band running past the largest number ends beyond every cell instead of
    // wrapping round to the start.
    const uint64_t end = uint64_t(idx) + amount;
    const uint64_t shift = axis == Axis::Row ? uint64_t(amount) << 16 : uint64_t(amount);
    auto number = [axis](uint64_t key) -> uint32_t {
        Coordinate at = Coordinate::from_key(key);
        return axis == Axis::Row ? at.row : at.column;
    };
    auto in_band = [&](const Entry& e) {
        uint32_t n = number(e.key);
        return n >= idx && n < end;
    };

    // Everything the new store needs is allocated before any record or entry changes.
    size_t dropped = size_t(std::count_if(entries_.begin(), entries_.end(), in_band));
    size_t kept = entries_.size() - dropped;
    Entries entries;
    entries.reserve(kept);
    size_t capacity = index_capacity(kept, kMinCapacity);
    std::unique_ptr<uint32_t[]> slots = new_slots(capacity);

    uint16_t top = 0;
    for (const Entry& e : entries_) {
        uint32_t n = number(e.key);
        if (n < idx || amount == 0) {
            top = std::max(top, column_of(e.key));
            entries.push_back(e);  // before the band, or no band at all: untouched
        } else if (n >= end) {
            uint64_t key = e.key - shift;
            {
                ExclusiveGuard g(e.cell->lock);
                e.cell->set_coordinate(Coordinate::from_key(key));
            }
            entries.push_back({key, e.cell});
            top = std::max(top, column_of(key));
        }
    }

    // Kept and moved entries keep their order, and moving a band keeps both row-major and
    // column-major order, so the two flags still hold; the index is new.
    entries_.swap(entries);
    max_column_ = top;
    seed_ = next_seed();
    install_index(std::move(slots), capacity);
    // Only now, with the new store in place, are the dropped cells let go.
    for (const Entry& e : entries)
        if (in_band(e)) CellRef::adopt(e.cell);
}

uint32_t CellStore::max_row() const noexcept {
    if (entries_.empty()) return 0;
    if (sorted_) return Coordinate::from_key(entries_.back().key).row;
    uint64_t top = 0;
    for (const auto& e : entries_) top = std::max(top, e.key);
    return Coordinate::from_key(top).row;
}

std::vector<CellRef> CellStore::in_range(const KeyRange& range) const {
    std::vector<size_t> hits = find_all(
        entries_.size(),
        [&](size_t i) { return range.contains(Coordinate::from_key(entries_[i].key)); },
        kKeyScanGrain);
    std::vector<CellRef> out;
    out.reserve(hits.size());
    for (size_t i : hits) out.emplace_back(entries_[i].cell);
    return out;
}

}  // namespace plexa
