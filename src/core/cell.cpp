/*
 * Gives cell records their storage in a process-wide pool built for one record size, keeping the
 * rarely used texts in each record's side word and freeing them in the destructor. CellBatch
 * carves runs of room for one thread, CellReleaser frees records in lots, and CellArena takes
 * whole blocks that die together.
 */
#include "core/cell.hpp"

#include <algorithm>
#include <new>

#include "core/record_pool.hpp"

namespace plexa {

static_assert(sizeof(CellData) <= 32, "the cell record must stay compact");

namespace {
// Never destroyed: records may outlive every static object.
constinit RecordPool cell_pool(sizeof(CellData));
}  // namespace

void* CellData::operator new(size_t size) {
    // The pool hands out only records of exactly this size, so a request for any other size fails
    // rather than overrun a record.
    if (size != sizeof(CellData)) throw std::bad_alloc();
    return cell_pool.allocate();
}

void CellData::operator delete(void* p) noexcept { cell_pool.release(p); }

CellData::~CellData() { delete static_cast<CellExtras*>(RecordPool::take_side(this)); }

CellExtras& CellData::ensure_extras() {
    void*& slot = RecordPool::side_slot(this);
    if (!slot) slot = new CellExtras();
    return *static_cast<CellExtras*>(slot);
}

void CellData::set_data_type_text(std::string_view t) {
    // A one-letter text other than NUL is kept in `code`; a NUL letter or a longer text goes to
    // extras with code 0, which data_type() reads as "look in extras".
    if (t.size() == 1) {
        code = t[0];
        if (code != 0) return;
    }
    ensure_extras().data_type.assign(t);
    code = 0;
}

CellRef CellData::copy() const {
    CellRef made = CellRef::make(coordinate(), value);
    if (const CellExtras* x = extras()) made->ensure_extras() = *x;
    // Set after construction, since the constructor derives the code from the value's kind and
    // would lose 'f' or 0.
    made->code = code;
    return made;
}

CellBatch::~CellBatch() { cell_pool.give_back(next_, size_t(end_ - next_) / sizeof(CellData)); }

void CellBatch::next_run() {
    // The unused rest of the old run is returned first. Runs then grow: with want_ 0 the run is 64
    // records, then 128, 256, and so on up to 4096.
    cell_pool.give_back(next_, size_t(end_ - next_) / sizeof(CellData));
    next_ = end_ = nullptr;
    RecordPool::Run run = cell_pool.carve(std::max(want_, kLot));
    next_ = run.first;
    end_ = run.first + run.capacity * sizeof(CellData);
    want_ = std::min(std::max(want_, kLot) * 2, kMaxLot);
}

void CellReleaser::flush() noexcept {
    cell_pool.release_many(gone_, count_);
    count_ = 0;
}

CellData& CellArena::make(Coordinate at, CellValue value) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        blocks_.reserve(blocks_.size() + 1);  // first, so a failure leaves no block unlisted
        RecordPool::Run run = cell_pool.take_block(!blocks_.empty());
        blocks_.push_back({run.first, run.capacity, 0});
    }
    Block& block = blocks_.back();
    CellData* cell = new (block.at(block.used)) CellData(at, std::move(value));
    ++block.used;
    cell->retain_unshared();  // the arena's own reference
    return *cell;
}

bool CellArena::owns(const CellData* cell) const noexcept {
    for (const Block& b : blocks_)
        if (RecordPool::same_block(cell, b.first)) return true;
    return false;
}

void CellArena::clear() noexcept {
    for (Block& b : blocks_) {
        // Records are destroyed before their block goes back, so their extras are freed too.
        for (size_t i = 0; i < b.used; ++i) b.at(i)->~CellData();
        cell_pool.give_block(b.first);
    }
    blocks_.clear();
}

}  // namespace plexa
