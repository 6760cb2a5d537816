#include "core/sheet.hpp"

namespace plexa {

SheetData::SheetData(const SheetData& source)
    : Counted(),
      name(source.name),
      sheet_state(source.sheet_state),
      merge_cells(source.merge_cells),
      cells(source.cells),
      row_dimensions(source.row_dimensions),
      column_dimensions(source.column_dimensions),
      comments(source.comments) {}

void SheetData::lock_shared_for(Need need) const {
    auto ready = [&] {
        return (!(need & Sorted) || cells.sorted()) && (!(need & Indexed) || cells.indexed());
    };
    for (;;) {
        lock.lock_shared();
        if (ready()) return;
        lock.unlock_shared();
        ExclusiveGuard g(lock);
        auto& store = const_cast<CellStore&>(cells);
        if (need & Sorted) store.sort();
        if (need & Indexed) store.index_all();
    }
}

std::vector<SheetRef> SheetList::snapshot() const {
    SharedGuard g(lock);
    return sheets;
}

size_t SheetList::size() const {
    SharedGuard g(lock);
    return sheets.size();
}

SheetRef SheetList::add_sheet(std::string name, std::string state) {
    SheetRef sheet = SheetRef::make(std::move(name), std::move(state));
    ExclusiveGuard g(lock);
    sheets.push_back(sheet);
    return sheet;
}

SheetRef SheetList::copy_sheet(const SheetRef& source) {
    ExclusiveGuard g(lock);
    SheetRef copy;
    {
        SharedGuard s(source->lock);
        copy = SheetRef(new SheetData(*source));
    }
    copy->name = "Sheet " + std::to_string(sheets.size() + 1);
    sheets.push_back(copy);
    return copy;
}

SheetRef SheetList::find_by_name(std::string_view name) const {
    SharedGuard g(lock);
    for (const auto& sheet : sheets) {
        SharedGuard s(sheet->lock);
        if (sheet->name == name) return sheet;
    }
    return {};
}

SheetRef SheetList::at(int64_t index) const {
    SharedGuard g(lock);
    if (index < 0 || uint64_t(index) >= sheets.size()) return {};
    return sheets[size_t(index)];
}

}  // namespace plexa
