/*
 * Reads a workbook in a fixed order. The workbook part lists the sheets, an optional choice
 * narrows them, and the styles and shared strings are read once. The chosen sheets are then parsed
 * in parallel through one read-only Context. Each sheet marks the cell formats its cells use, and
 * when `formats` is asked for, those marks are merged across sheets to build the book's styles.
 */
#include "xlsx/reader.hpp"

#include <algorithm>

#include "core/pool.hpp"
#include "xlsx/read_parts.hpp"

namespace plexa::xlsx {

namespace {

// The entries `choice` names, in workbook order.
std::vector<SheetEntry> chosen(std::vector<SheetEntry>&& entries, const SheetChoice& choice) {
    // One flag per sheet, so a sheet named or indexed twice is kept once and the output keeps
    // workbook order whatever order the choice uses; an empty choice keeps no sheets.
    std::vector<bool> keep(entries.size());
    for (const std::string& name : choice.names) {
        // A name matches the first sheet that carries it.
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const SheetEntry& e) { return e.name == name; });
        if (it == entries.end()) throw ReadError("no sheet named '" + name + "' in the workbook");
        keep[size_t(it - entries.begin())] = true;
    }
    for (int64_t i : choice.positions) {
        if (i < 0 || uint64_t(i) >= entries.size())
            throw ReadError("no sheet at index " + std::to_string(i) + " (the workbook has " +
                            std::to_string(entries.size()) + " worksheets)");
        keep[size_t(i)] = true;
    }
    std::vector<SheetEntry> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (keep[i]) out.push_back(std::move(entries[i]));
    return out;
}

}  // namespace

std::vector<SheetRef> read_workbook(std::span<const char> bytes, Detail detail,
                                    const std::optional<SheetChoice>& choice, BookStyles* formats) {
    Archive archive(bytes);
    WorkbookPart book = read_workbook_part(archive);
    // The choice is applied before the sheets are read, so only chosen sheets are parsed below.
    if (choice) book.sheets = chosen(std::move(book.sheets), *choice);
    Styles styles = read_styles(archive, book.styles_part, formats != nullptr);
    std::vector<CompactText> strings = read_shared_strings(archive, book.strings_part);
    Context cx{archive, strings, styles, book.date1904, detail};
    std::vector<SheetRef> sheets(book.sheets.size());
    std::vector<std::vector<bool>> used(book.sheets.size());
    // Each task writes only slot i of `sheets` and `used`, so the tasks share no written state.
    for_each_index(book.sheets.size(),
                   [&](size_t i) { sheets[i] = read_sheet(cx, book.sheets[i], used[i]); });
    if (formats) {
        std::vector<bool> all(styles.formats.size());
        // Marks beyond the number of formats read are dropped.
        for (const std::vector<bool>& u : used)
            for (size_t i = 0; i < u.size() && i < all.size(); ++i)
                if (u[i]) all[i] = true;
        *formats = book_styles(styles.formats, styles.dxfs, all, sheets);
    }
    return sheets;
}

}  // namespace plexa::xlsx
