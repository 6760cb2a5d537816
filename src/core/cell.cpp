#include "core/cell.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace plexa {

static_assert(sizeof(CellData) <= 40, "the cell record must stay compact");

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
    if (extras) made->extras = std::make_unique<CellExtras>(*extras);
    made->code = code;
    return made;
}

CellData& CellArena::make(Coordinate at, CellValue value) {
    // Blocks grow with the list, so a long one costs few allocations and a short one little room.
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        size_t capacity =
            blocks_.empty() ? 256 : std::min<size_t>(blocks_.back().capacity * 2, 1 << 16);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back({std::unique_ptr<std::byte[]>(new std::byte[capacity * sizeof(CellData)]),
                           capacity, 0});
    }
    Block& block = blocks_.back();
    CellData* cell = new (block.at(block.used)) CellData(at, std::move(value));
    ++block.used;
    cell->retain();  // the arena's own reference
    return *cell;
}

bool CellArena::owns(const CellData* cell) const noexcept {
    // As addresses: pointers into different blocks do not compare as pointers.
    auto at = reinterpret_cast<uintptr_t>(cell);
    for (const Block& b : blocks_)
        if (at >= reinterpret_cast<uintptr_t>(b.at(0)) &&
            at < reinterpret_cast<uintptr_t>(b.at(b.capacity)))
            return true;
    return false;
}

void CellArena::clear() noexcept {
    for (Block& b : blocks_)
        for (size_t i = 0; i < b.used; ++i) b.at(i)->~CellData();
    blocks_.clear();
}

}  // namespace plexa
