#include "core/cell.hpp"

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

}  // namespace plexa
