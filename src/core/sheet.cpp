/*
 * Holds the sheet records and the list that owns them, each guarded by its own RwLock. Reads that
 * need the cell store sorted or indexed take the sheet lock shared through lock_shared_for. It
 * first sorts or indexes the store under the exclusive lock when that is missing. Creating cells
 * and adding or copying sheets take exclusive locks, and a list's lock is always taken before any
 * sheet lock beneath it. Sheets adopted by a list share its table_names registry.
 */
#include "core/sheet.hpp"

namespace plexa {

// Counted() starts the copy's reference count at 0. The lock and table_names are not copied, and
// adopt sets table_names.
SheetData::SheetData(const SheetData& source)
    : Counted(),
      name(source.name),
      sheet_state(source.sheet_state),
      merge_cells(source.merge_cells),
      cells(source.cells),
      row_dimensions(source.row_dimensions),
      column_dimensions(source.column_dimensions),
      comments(source.comments),
      view(source.view),
      rules(source.rules) {}

// Returns holding the shared lock once the store is ready. It loops because another writer can
// change the store between the exclusive section and the next shared lock.
void SheetData::lock_shared_for(Need need) const {
    auto ready = [&] {
        return (!(need & Sorted) || cells.sorted()) && (!(need & Indexed) || cells.indexed());
    };
    for (;;) {
        lock.lock_shared();
        if (ready()) return;
        // The lock has no upgrade, so lock() would sleep forever while this thread still counts as
        // a reader.
        lock.unlock_shared();
        ExclusiveGuard g(lock);
        // The method is const, but sorting and indexing are done under the exclusive lock.
        auto& store = const_cast<CellStore&>(cells);
        if (need & Sorted) store.sort();
        if (need & Indexed) store.index_all();
    }
}

CellRef get_or_create_cell(SheetData& sheet, Coordinate at, std::optional<CellValue> value) {
    ExclusiveGuard g(sheet.lock);
    bool created = false;
    CellData* c = sheet.cells.find_or_create(at, created);
    if (created) {
        // Nothing else can reach a cell that this exclusive section just made.
        if (value) c->set_value(std::move(*value));
        // The first reference is taken without a locked instruction and adopted, which leaves the
        // count at 1.
        c->retain_unshared();
        return CellRef::adopt(c);
    }
    ExclusiveGuard cg(c->lock);
    if (value)
        c->set_value(std::move(*value));
    else if (!c->is_formula())
        c->set_data_type_code('s');
    return CellRef(c);
}

std::string value_text_or_default(const SheetData& sheet, Coordinate at) {
    std::string text;
    IndexedReadGuard g(sheet);
    if (CellData* c = sheet.cells.find(at)) {
        SharedGuard cg(c->lock);
        append_text_form(c->value, text);
    } else {
        append_text_form(sheet.cells.default_value(), text);
    }
    return text;
}

std::vector<CellRef> cells_in_order(const SheetData& sheet) {
    std::vector<CellRef> cells;
    SortedReadGuard g(sheet);
    cells.reserve(sheet.cells.size());
    for (const auto& e : sheet.cells.entries()) cells.emplace_back(e.cell);
    return cells;
}

std::vector<CellRef> cells_in_range(const SheetData& sheet, std::optional<uint32_t> start_row,
                                    std::optional<uint32_t> end_row,
                                    std::optional<uint16_t> start_col,
                                    std::optional<uint16_t> end_col) {
    // Missing bounds default to the whole grid, rows 1 to 1048576 and columns 1 to 16384.
    KeyRange range{start_row.value_or(1), end_row.value_or(1048576), start_col.value_or(1),
                   end_col.value_or(16384)};
    SortedReadGuard g(sheet);
    return sheet.cells.in_range(range);
}

std::vector<SheetRef> SheetList::snapshot() const {
    SharedGuard g(lock);
    return sheets;
}

size_t SheetList::size() const {
    SharedGuard g(lock);
    return sheets.size();
}

// The record is built before the lock is taken, so allocation stays outside the exclusive section.
SheetRef SheetList::add_sheet(std::string name, std::string state) {
    SheetRef sheet = SheetRef::make(std::move(name), std::move(state));
    ExclusiveGuard g(lock);
    adopt(sheet);
    return sheet;
}

SheetRef SheetList::copy_sheet(const SheetRef& source) {
    ExclusiveGuard g(lock);
    SheetRef copy;
    {
        // The source is held shared only for the copy itself.
        SharedGuard s(source->lock);
        copy = SheetRef(new SheetData(*source));
    }
    // With three sheets in the list, the copy is named "Sheet 4".
    copy->name = "Sheet " + std::to_string(sheets.size() + 1);
    adopt(copy);
    return copy;
}

void SheetList::adopt(SheetRef sheet) {
    // This reserve is the step that can throw, and it runs before any table is renamed, so the
    // push_back below needs no reallocation.
    sheets.reserve(sheets.size() + 1);
    // Each table's name is replaced by what the shared registry returns for it.
    for (Table& t : sheet->rules.tables) t.name = table_names->add_unique(t.name);
    sheet->table_names = table_names;
    sheets.push_back(std::move(sheet));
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
    // A negative or past-end index yields an empty reference.
    if (index < 0 || uint64_t(index) >= sheets.size()) return {};
    return sheets[size_t(index)];
}

}  // namespace plexa
