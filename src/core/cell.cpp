#include "core/cell.hpp"

#include <algorithm>
#include <functional>
#include <new>

#include "core/record_pool.hpp"

namespace plexa {

static_assert(sizeof(CellData) <= 32, "the cell record must stay compact");

namespace {
// Never destroyed: records may outlive every static object.
constinit RecordPool cell_pool(sizeof(CellData));
}  // namespace

void* CellData::operator new(size_t size) {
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
    made->code = code;
    return made;
}

CellData& CellArena::make(Coordinate at, CellValue value) {
    made_.reserve(made_.size() + 1);
    CellData* cell = CellRef::make(at, std::move(value)).leak();  // the arena's own reference
    made_.push_back(cell);
    return *cell;
}

bool CellArena::owns(const CellData* cell) const noexcept {
    // Sorted by address on the first question after records were made; as addresses, since
    // pointers to different records do not compare as pointers.
    auto before = [](const CellData* a, const CellData* b) {
        return std::less<const CellData*>()(a, b);
    };
    if (sorted_ != made_.size()) {
        std::sort(made_.begin(), made_.end(), before);
        sorted_ = made_.size();
    }
    return std::binary_search(made_.begin(), made_.end(), cell, before);
}

void CellArena::clear() noexcept {
    for (CellData* cell : made_) CellRef::adopt(cell);
    made_.clear();
    sorted_ = 0;
}

}  // namespace plexa
