/*
 * Checks a book against the .xlsx limits before anything is written, and gathers per-sheet facts
 * for the writers. check_and_measure_book runs check_sheet on each sheet in order, then applies
 * the book-wide rules: at least one sheet, at least one visible sheet, and no two names equal
 * after upper-casing. check_sheet tests the name, the state and the merged ranges first. It then
 * checks each cell under its shared lock, the row and column sizes and the comments, summing a
 * byte estimate and collecting links along the way. Every failed rule throws LimitError at once
 * through refuse, so only the first problem is reported.
 */
#include "xlsx/limits.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/unicode.hpp"
#include "xlsx/references.hpp"

namespace plexa::xlsx {

size_t character_count(std::string_view text) noexcept {
    size_t n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes, counts
    // as 1. The text is not checked to be valid UTF-8.
    for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

namespace {

// A name in quotes, a NUL in it shown as \0 (messages are C strings).
std::string quoted(std::string_view s) {
    std::string q(1, '\'');
    for (char c : s) c ? q += c : q += "\\0";
    q += '\'';
    return q;
}

[[noreturn]] void refuse(const SheetData& sheet, const std::string& what) {
    throw LimitError("sheet " + quoted(sheet.name) + " " + what);
}

bool in_rows(uint32_t row) noexcept { return row >= 1 && row <= kMaxRows; }
bool in_columns(uint32_t column) noexcept { return column >= 1 && column <= kMaxColumns; }

void check_place(const SheetData& sheet, const char* what, uint32_t row, uint32_t column) {
    // Both bounds are inclusive and start at 1, so row 0 or column 0 is refused just as row
    // 1048577 is.
    if (in_rows(row) && in_columns(column)) return;
    refuse(sheet, std::string(what) + " " + cell_reference(row, column) +
                      ": an .xlsx file holds rows 1..1048576 and columns 1..16384");
}

void check_length(const SheetData& sheet, const std::string& where, const char* what,
                  std::string_view text, size_t most) {
    if (text.size() <= most) return;  // never more characters than bytes
    // Characters are counted only for text longer in bytes than `most`, which skips the count for
    // most strings.
    size_t n = character_count(text);
    if (n > most)
        refuse(sheet, where + ": " + what + " of " + std::to_string(n) +
                          " characters is longer than " + std::to_string(most) +
                          ", the most an .xlsx file holds");
}

void check_name(const SheetData& sheet) {
    std::string_view name = sheet.name;
    size_t n = character_count(name);
    // n >= 1 is tested first, so front() and back() are never reached on an empty name.
    bool ok = n >= 1 && n <= kMaxSheetName && name.find_first_of("[]:*?/\\") == name.npos &&
              name.find('\0') == name.npos && name.front() != '\'' && name.back() != '\'';
    if (!ok)
        throw LimitError("sheet name " + quoted(name) +
                         " cannot be saved: an .xlsx sheet name has 1 to 31 characters, none of "
                         "[]:*?/\\, and does not begin or end with an apostrophe");
}

void check_state(const SheetData& sheet) {
    const std::string& s = sheet.sheet_state;
    // The comparison is exact and case-sensitive, so "Hidden" is refused.
    if (s != "visible" && s != "hidden" && s != "veryHidden")
        refuse(sheet, "has the state " + quoted(s) +
                          "; an .xlsx file holds 'visible', 'hidden' or 'veryHidden'");
}

void check_level(const SheetData& sheet, const char* what, uint32_t number, uint32_t level) {
    if (level > kMaxOutlineLevel)
        refuse(sheet, std::string(what) + " " + std::to_string(number) + ": outline level " +
                          std::to_string(level) +
                          " is deeper than 7, the most an .xlsx file holds");
}

// Heights in points and widths in characters, as the format bounds them.
constexpr double kMaxRowHeight = 409, kMaxColumnWidth = 255;

void check_size(const SheetData& sheet, const char* what, double size, double most) {
    // A NaN fails both comparisons and is refused, as is any negative size. A row height of 409.5
    // is refused with "(0 to 409)" in the message.
    if (size >= 0 && size <= most) return;
    std::string shown;
    append_number_text(size, shown);
    refuse(sheet, std::string(what) + " " + shown + " is not one an .xlsx file holds (0 to " +
                      std::to_string(int(most)) + ")");
}

// A merged range with its corners in order.
struct Rect {
    uint32_t top, bottom, left, right;
};

Rect rect_of(const MergeRange& m) noexcept {
    // Corners may come in any order: B3:A1 gives top 1, bottom 3, left 1, right 2.
    return {std::min(m.start_row, m.end_row), std::max(m.start_row, m.end_row),
            std::min<uint32_t>(m.start_col, m.end_col), std::max<uint32_t>(m.start_col, m.end_col)};
}

std::string reference(const Rect& r) { return range_reference(r.top, r.left, r.bottom, r.right); }

// Ranges by their top row; each is compared with the earlier ones that reach down to it.
void check_merges(const SheetData& sheet) {
    std::vector<size_t> order(sheet.merge_cells.size());
    std::vector<Rect> rects;
    rects.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        // Both corners are checked here, so every rect compared below lies on the sheet.
        const Rect r = rects.emplace_back(rect_of(sheet.merge_cells[i]));
        check_place(sheet, "merged range corner", r.top, r.left);
        check_place(sheet, "merged range corner", r.bottom, r.right);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rects[a].top < rects[b].top; });
    std::vector<size_t> open;
    for (size_t i : order) {
        const Rect& r = rects[i];
        // Once the ranges are sorted by top, a range ending above the current top cannot reach any
        // later range either, so it leaves the open list for good.
        std::erase_if(open, [&](size_t j) { return rects[j].bottom < r.top; });
        for (size_t j : open) {
            const Rect& o = rects[j];
            // The rows already meet here, since o.top <= r.top <= o.bottom, so only the column
            // spans need to meet. A1:B2 and B2:C3 meet at B2; A1:B2 and C1:D2 do not.
            if (o.left <= r.right && r.left <= o.right) {
                // The pair is named in the order the ranges are stored, whatever order the sweep
                // met them in.
                auto [first, second] = std::minmax(i, j);
                refuse(sheet, "merged ranges " + reference(rects[first]) + " and " +
                                  reference(rects[second]) +
                                  " overlap, which an .xlsx file does not allow");
            }
        }
        open.push_back(i);
    }
}

// Row or column records: each inside the format's range, with its outline level and size in
// bounds. Returns the deepest level.
template <typename Records, typename Record>
uint32_t check_records(const SheetData& sheet, const Records& records, const std::string& what,
                       uint32_t most, const char* size_name, double Record::* size,
                       double most_size) {
    uint32_t deepest = 0;
    for (const auto& [num, d] : records) {
        // A record's number is tested before its level and size, so a record failing several rules
        // reports its number.
        if (num < 1 || num > most)
            refuse(sheet, what + " " + std::to_string(num) + ": an .xlsx file holds " + what +
                              "s 1.." + std::to_string(most));
        check_level(sheet, what.c_str(), num, d.level);
        deepest = std::max(deepest, d.level);
        check_size(sheet, (what + " " + std::to_string(num) + " " + size_name).c_str(), d.*size,
                   most_size);
    }
    return deepest;
}

// Checks every limit of one sheet.
SheetFacts check_sheet(const SheetData& sheet) {
    check_name(sheet);
    check_state(sheet);
    check_merges(sheet);
    SheetFacts facts;
    uint64_t& bytes = facts.estimated_bytes;
    // first starts above any column and last at 0. Each cell's column passes check_place before
    // these update, so last stays 0 only when the sheet has no cells.
    uint32_t first = UINT32_MAX, last = 0;
    for (const auto& e : sheet.cells.entries()) {
        Coordinate at = Coordinate::from_key(e.key);
        check_place(sheet, "cell", at.row, at.column);
        first = std::min<uint32_t>(first, at.column);
        last = std::max<uint32_t>(last, at.column);
        // The cell is read under its own shared lock, which is released at the end of each
        // iteration.
        SharedGuard g(e.cell->lock);
        const CellData& c = *e.cell;
        // About what a cell takes besides its text and formula: the markup around its value
        // (<c r="AB12" s="3" t="str"><v></v></c> is 37 bytes) or a number's few digits.
        bytes += 40;
        if (c.value.kind() == Kind::Text) {
            std::string_view text = c.value.as_text();
            // The estimate adds the raw UTF-8 bytes of text and formula to 40 per cell, so 1000
            // cells holding one-byte texts estimate 41000 bytes.
            bytes += text.size();
            check_length(sheet, "cell " + cell_reference(at.row, at.column), "text", text,
                         kMaxText);
        }
        if (auto* f = c.formula()) {
            bytes += (*f)->size();
            check_length(sheet, "cell " + cell_reference(at.row, at.column), "formula", **f,
                         kMaxFormula);
        }
        if (auto link = c.hyperlink()) facts.links.push_back({at, std::move(link)});
    }
    check_size(sheet, "default row height", sheet.row_dimensions.default_height, kMaxRowHeight);
    check_size(sheet, "default column width", sheet.column_dimensions.default_width,
               kMaxColumnWidth);
    facts.row_levels = check_records(sheet, sheet.row_dimensions.rows, "row", kMaxRows, "height",
                                     &RowDimension::height, kMaxRowHeight);
    facts.column_levels =
        check_records(sheet, sheet.column_dimensions.columns, "column", kMaxColumns, "width",
                      &ColumnDimension::width, kMaxColumnWidth);
    for (const CommentRef& c : sheet.comments) {
        // The comment's place is checked before its lock is taken, then its text and author under
        // the lock. The author is held to the same 32767-character limit as the text.
        check_place(sheet, "comment at", c->coordinate.row, c->coordinate.column);
        SharedGuard g(c->lock);
        std::string where = "comment at " + cell_reference(c->coordinate.row, c->coordinate.column);
        check_length(sheet, where, "text", c->text, kMaxText);
        check_length(sheet, where, "author", c->author, kMaxText);
    }
    if (last) facts.first_column = first, facts.last_column = last;
    return facts;
}

}  // namespace

std::vector<SheetFacts> check_and_measure_book(const std::vector<const SheetData*>& sheets) {
    if (sheets.empty())
        throw LimitError("a book without sheets cannot be saved: an .xlsx file holds at least one");
    std::unordered_map<std::string, const SheetData*> upper_names;
    bool any_visible = false;
    std::vector<SheetFacts> facts;
    facts.reserve(sheets.size());
    for (const SheetData* s : sheets) {
        // A sheet's own limits are checked before its name is compared with earlier names, so its
        // own error wins over a duplicate name.
        facts.push_back(check_sheet(*s));
        any_visible |= s->sheet_state == "visible";
        // Names are compared after to_upper_full, so "Data" and "DATA" clash. The message names
        // the earlier sheet first.
        auto [it, fresh] = upper_names.try_emplace(to_upper_full(s->name), s);
        if (!fresh)
            throw LimitError("sheet names " + quoted(it->second->name) + " and " + quoted(s->name) +
                             " differ only in case, which an .xlsx file does not allow");
    }
    // This is judged only after every sheet has passed its own checks, so a book with a bad sheet
    // reports that sheet instead.
    if (!any_visible)
        throw LimitError(
            "a book without a visible sheet cannot be saved: an .xlsx file shows at "
            "least one");
    return facts;
}

}  // namespace plexa::xlsx
