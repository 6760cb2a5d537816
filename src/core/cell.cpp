#include "core/cell.hpp"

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

}  // namespace plexa
