// The book snapshot: doubles come back bit for bit (NaN payloads and signs too), the records read
// back are their own, and a snapshot read back writes the same bytes again.
#include <bit>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/snapshot.hpp"

namespace {

using plexa::CellValue;
using plexa::SheetListRef;

std::string bytes_of(const plexa::Snapshot& s) {
    std::string out(s.size(), '\0');
    s.copy_to(out.data());
    return out;
}

}  // namespace

TEST(snapshot_keeps_every_double_bit_for_bit) {
    const uint64_t patterns[] = {
        0x7FF8000000000001ULL,  // a quiet NaN with a payload
        0xFFF4000000000123ULL,  // a negative signalling NaN with a payload
        0x8000000000000000ULL,  // -0
        0x0000000000000001ULL,  // the smallest subnormal
        0x7FF0000000000000ULL,  // +inf
    };
    SheetListRef list = SheetListRef::make();
    plexa::SheetRef sheet = list->add_sheet("s", "visible");
    uint16_t col = 1;
    for (uint64_t bits : patterns) {
        bool created = false;
        sheet->cells.find_or_create({1, col++}, created)
            ->set_value(CellValue::number(std::bit_cast<double>(bits)));
    }
    sheet->row_dimensions.default_height = std::bit_cast<double>(patterns[0]);

    plexa::Snapshot written = plexa::write_snapshot(*list);
    const std::string bytes = bytes_of(written);
    SheetListRef back = plexa::read_snapshot(bytes);
    CHECK_EQ(back->sheets.size(), size_t(1));
    const plexa::SheetData& s = *back->sheets[0];
    CHECK_EQ(std::bit_cast<uint64_t>(s.row_dimensions.default_height), patterns[0]);
    const auto& entries = s.cells.entries();
    CHECK_EQ(entries.size(), std::size(patterns));
    for (size_t i = 0; i < entries.size(); ++i) {
        CHECK(entries[i].cell != sheet->cells.entries()[i].cell);  // records of its own
        CHECK_EQ(entries[i].cell->coordinate().column, uint16_t(i + 1));
        CHECK_EQ(std::bit_cast<uint64_t>(entries[i].cell->value.as_number()), patterns[i]);
    }
    CHECK(bytes_of(plexa::write_snapshot(*back)) == bytes);
}
