// A worksheet as the format spells it: the sheet's defaults in sheetFormatPr, the column and
// row records exactly as the model has them (none added; alike neighbouring columns as one
// range), the cells with their values, formulas and cached results (a cell without a style of its
// own takes its row's or column's), the merged ranges, and the link to the comments' drawing; the
// view's elements (sheet_view_part.cpp) at their places.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "core/cell.hpp"
#include "core/shared.hpp"
#include "xlsx/dates.hpp"
#include "xlsx/parts.hpp"
#include "xlsx/styles.hpp"

namespace plexa::xlsx {

namespace {

// The root element's opening tag, with the main and relationship namespaces that later r:id
// attributes need.
constexpr std::string_view kWorksheetStart =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// The height the format assumes for a row when the sheet says nothing.
constexpr double kFormatRowHeight = 15;

uint32_t row_of(const CellStore::Entry& e) noexcept { return Coordinate::from_key(e.key).row; }

// `name` carries its own leading space. Nothing is written when the flag is off.
char* put_flag(char* p, std::string_view name, bool on) noexcept {
    if (!on) return p;
    p = put(p, name);
    return put(p, "=\"1\"");
}

// Level 0 is the format's default, so it is omitted.
char* put_level(char* p, uint32_t level) noexcept {
    if (!level) return p;
    p = put(p, " outlineLevel=\"");
    p = put_int(p, level);
    return put(p, "\"");
}

// The model's formula without its leading "=".
std::string_view formula_body(std::string_view f) noexcept {
    if (!f.empty() && f.front() == '=') f.remove_prefix(1);
    return f;
}

// A date-time's serial: days since 1899-12-30 for dates from 1900 on, the fraction of a day for
// a time of day (a date-time on 1899-12-30, as readers give one back).
std::optional<double> serial_of(const DateTime& dt) noexcept {
    // Example: 1899-12-30 18:00 gives 0.75. Any other date goes to date_serial, and when it gives
    // nullopt, put_cell writes the value's text form.
    if (dt.year == 1899 && dt.month == 12 && dt.day == 30)
        return (dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond * 1e-9) / 86400.0;
    return date_serial(dt);
}

// An elapsed time's serial: days since 1899-12-30, with no day for a 29 February 1900.
std::optional<double> elapsed_serial(const DateTime& dt) noexcept {
    using namespace std::chrono;
    // Example: 1900-01-01 06:00 is 2 days after 1899-12-30 plus 0.25, so it gives 2.25. Dates
    // before 1899-12-30 give nullopt.
    auto day = sys_days(year_month_day(year(dt.year), month(dt.month), std::chrono::day(dt.day)));
    auto days = (day - sys_days(1899y / December / 30)).count();
    if (days < 0) return std::nullopt;
    return double(days) +
           (dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond * 1e-9) / 86400.0;
}

// Text with leading or trailing whitespace needs xml:space="preserve" so that readers keep the
// spaces.
bool edge_space(std::string_view t) noexcept {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !t.empty() && (space(t.front()) || space(t.back()));
}

// One cell, its lock held shared. `form` is room for the text form of values the format has no
// number for (NaN, infinities, dates outside 1900..9999), which are written as that text.
// `fallback`: the style id of the cell's row or column, for a cell without one of its own.
// `fallback`: the formats of a cell without a style of its own (its row's, its column's or the
// default), resolved once for many cells.
void put_cell(Coordinate at, const CellData& cell, const StylesPart& styles,
              const StylesPart::Xfs& fallback, std::string& form, PartBuffer& out) {
    // The cell's lock is taken by the caller. `v` and the cell's style and formula are read
    // directly under it.
    const CellValue& v = cell.value;
    const std::optional<std::string>* style = cell.style();
    // A cell's own style takes precedence over the fallback. Xfs carries a plain id, a date id and
    // the elapsed flag that chooses which serial a date-time gets.
    const StylesPart::Xfs& xfs = style ? styles.xfs_of(&**style) : fallback;
    const std::optional<std::string>* formula = cell.formula();
    std::optional<double> number;  // the value as a number in <v>
    std::string_view text;         // or as a text
    std::string_view type;         // the t attribute
    bool has_text = false, date = false;
    switch (v.kind()) {
        case Kind::Empty:
            break;
        case Kind::Text:
            text = v.as_text(), has_text = true;
            // Error cells get "e", text from a formula gets "str", and any other text is written
            // inline.
            type = cell.data_type() == "e" ? "e" : formula ? "str" : "inlineStr";
            break;
        case Kind::Number:
            // NaN and infinities are given no number here, so they fall through to the text form
            // below.
            if (std::isfinite(v.as_number())) number = v.as_number();
            break;
        case Kind::Integer:
            number = v.as_integer();
            break;
        case Kind::Bool:
            number = v.as_bool() ? 1 : 0, type = "b";
            break;
        case Kind::DateTime:
            number = xfs.elapsed ? elapsed_serial(v.as_datetime()) : serial_of(v.as_datetime());
            date = number.has_value();
            break;
    }
    // Any value that still has neither a number nor text, such as NaN or a date without a serial,
    // is written as its text form. `form` is cleared and refilled for each such cell.
    if (v.kind() != Kind::Empty && !number && !has_text) {
        form.clear();
        append_text_form(v, form);
        text = form, has_text = true;
        type = formula ? "str" : "inlineStr";
    }
    std::string_view f = formula ? formula_body(**formula) : std::string_view();
    // The fixed 96 bytes cover the tags, reference and attributes, and text_room allows for the
    // escaped text and formula.
    char* p = out.claim(96 + text_room(text.size()) + text_room(f.size()));
    p = put(p, "<c r=\"");
    p = put_cell_ref(p, at.row, at.column);
    p = put(p, "\"");
    // The date xf is used only when the value became a date serial. Id 0 is the default style, so
    // no s attribute is written for it.
    if (uint32_t xf = date ? xfs.date : xfs.plain) {
        p = put(p, " s=\"");
        p = put_int(p, xf);
        p = put(p, "\"");
    }
    if (!type.empty()) {
        p = put(p, " t=\"");
        p = put(p, type);
        p = put(p, "\"");
    }
    // A styled empty cell is still written, self-closed, so that its style survives.
    if (!formula && v.kind() == Kind::Empty) {
        out.commit(put(p, "/>"));
        return;
    }
    p = put(p, ">");
    if (formula) {
        p = put(p, "<f>");
        p = put_text(p, f);
        p = put(p, "</f>");
    }
    // Numbers, booleans and date serials go in <v>, inline text in <is><t>, and "str" and "e" text
    // in <v>.
    if (number) {
        p = put(p, "<v>");
        p = put_number(p, *number);
        p = put(p, "</v>");
    } else if (has_text && type == "inlineStr") {
        p = put(p, edge_space(text) ? "<is><t xml:space=\"preserve\">" : "<is><t>");
        p = put_text(p, text);
        p = put(p, "</t></is>");
    } else if (has_text) {
        p = put(p, "<v>");
        p = put_text(p, text);
        p = put(p, "</v>");
    }
    out.commit(put(p, "</c>"));
}

}  // namespace

WorksheetPart::WorksheetPart(const SheetData& sheet, const SheetFacts& facts,
                             const StylesPart& styles, bool active, const SheetRelations& relations)
    : sheet_(sheet), facts_(facts), styles_(styles), active_(active), relations_(relations) {
    // The column lookup table (kMaxColumns + 1 pointers indexed by column number) is allocated
    // only when some column record has a style. Records past kMaxColumns are skipped.
    for (const auto& [num, d] : sheet.column_dimensions.columns) {
        if (!d.style || num > kMaxColumns) continue;
        if (column_xfs_.empty()) column_xfs_.assign(kMaxColumns + 1, nullptr);
        column_xfs_[num] = &styles.xfs_of(&*d.style);
    }
    const auto& entries = sheet.cells.entries();
    const uint64_t past_last = uint64_t(kMaxRows) + 1;
    // An empty sheet gets one span with no cells covering rows 1..kMaxRows, so row records are
    // still written.
    if (entries.empty()) {
        spans_.push_back({0, 0, 1, past_last});
        return;
    }
    size_t first = 0;
    uint64_t first_row = 1;
    while (first < entries.size()) {
        // A span takes at least kPieceCells entries, then grows until the row changes so no row is
        // split. With a piece size of 2 and rows 1,1,1,4, the spans are entries 0..3 covering rows
        // 1..3 and entry 3 covering rows 4 to the end.
        size_t end = std::min(first + kPieceCells, entries.size());
        while (end < entries.size() && row_of(entries[end]) == row_of(entries[end - 1])) ++end;
        uint64_t end_row = end < entries.size() ? row_of(entries[end]) : past_last;
        spans_.push_back({first, end, first_row, end_row});
        first = end;
        first_row = end_row;
    }
}

// Piece 0 is the head, pieces 1..spans_.size() are the row spans and the last is the tail, so
// there are spans_.size() + 2 pieces in all, each written into the buffer it is given.
void WorksheetPart::write_piece(size_t index, PartBuffer& out) const {
    if (index == 0) return write_head(out);
    if (index == spans_.size() + 1) return write_tail(out);
    write_rows(spans_[index - 1], out);
}

void WorksheetPart::write_head(PartBuffer& out) const {
    out += kXmlDeclaration;
    out += kWorksheetStart;
    write_sheet_properties(sheet_.view, out);
    const auto& entries = sheet_.cells.entries();
    char* p = out.claim(256);
    p = put(p, "<dimension ref=\"");
    // The range runs from the first row's first column to the last row's last column. A single
    // cell gives no colon, and an empty sheet gives "A1".
    if (entries.empty()) {
        p = put(p, "A1");
    } else {
        p = put_cell_ref(p, row_of(entries.front()), facts_.first_column);
        uint32_t last_row = row_of(entries.back());
        if (last_row != row_of(entries.front()) || facts_.last_column != facts_.first_column) {
            *p++ = ':';
            p = put_cell_ref(p, last_row, facts_.last_column);
        }
    }
    p = put(p, "\"/><sheetViews><sheetView");
    if (active_) p = put(p, " tabSelected=\"1\"");
    p = put(p, " workbookViewId=\"0\"");
    if (sheet_.view.freeze) {
        // The pane is written by write_pane into `out` itself, so the claimed text is committed
        // before the call and a fresh claim continues after it.
        out.commit(put(p, ">"));
        write_pane(sheet_.view, out);
        p = put(out.claim(256), "</sheetView>");
    } else {
        p = put(p, "/>");
    }
    p = put(p, "</sheetViews><sheetFormatPr defaultColWidth=\"");
    p = put_number(p, sheet_.column_dimensions.default_width);
    p = put(p, "\" defaultRowHeight=\"");
    p = put_number(p, sheet_.row_dimensions.default_height);
    p = put(p, "\"");
    // customHeight is written only when the sheet's default height differs from the format's 15.
    p = put_flag(p, " customHeight", sheet_.row_dimensions.default_height != kFormatRowHeight);
    if (facts_.row_levels) {
        p = put(p, " outlineLevelRow=\"");
        p = put_int(p, facts_.row_levels);
        p = put(p, "\"");
    }
    if (facts_.column_levels) {
        p = put(p, " outlineLevelCol=\"");
        p = put_int(p, facts_.column_levels);
        p = put(p, "\"");
    }
    out.commit(put(p, "/>"));
    const auto& columns = sheet_.column_dimensions.columns;
    if (!columns.empty()) {
        out += "<cols>";
        // Neighbouring columns alike in every attribute share one record, as a range.
        auto alike = [](const ColumnDimension& a, const ColumnDimension& b) {
            return a.width == b.width && a.hidden == b.hidden && a.level == b.level &&
                   a.collapsed == b.collapsed && a.listed == b.listed && a.style == b.style;
        };
        for (auto it = columns.begin(); it != columns.end();) {
            const ColumnDimension& d = it->second;
            uint16_t last = it->first;
            // Column numbers must follow each other and every attribute must match. Columns 2, 3
            // and 4 alike, then 6, give the records 2-4 and 6-6.
            for (++it; it != columns.end() && it->first == last + 1 && alike(it->second, d); ++it)
                last = it->first;
            p = out.claim(192);
            p = put(p, "<col min=\"");
            p = put_int(p, d.col_num);
            p = put(p, "\" max=\"");
            p = put_int(p, last);
            p = put(p, "\" width=\"");
            // A column whose width is not listed gets the sheet's default width.
            p = put_number(p, d.listed ? d.width : sheet_.column_dimensions.default_width);
            p = put(p, "\"");
            if (d.style) {
                p = put(p, " style=\"");
                p = put_int(p, styles_.xf(&*d.style, false));
                p = put(p, "\"");
            }
            p = put_flag(p, " customWidth", d.listed);
            p = put_flag(p, " hidden", d.hidden);
            p = put_level(p, d.level);
            p = put_flag(p, " collapsed", d.collapsed);
            out.commit(put(p, "/>"));
        }
        out += "</cols>";
    }
    out += "<sheetData>";
}

// Merges two sorted sequences: the span's cells and the row records numbered within [first_row,
// end_row). Each pass writes the lower of the next cell row and the next record row; a record
// sharing a cell row attaches to it, and a record with no cells becomes a self-closed row.
void WorksheetPart::write_rows(const RowSpan& span, PartBuffer& out) const {
    const auto& entries = sheet_.cells.entries();
    const auto& records = sheet_.row_dimensions.rows;
    // first_row is clamped to kMaxRows + 1 so the 64-bit bound fits the 32-bit record key. A span
    // ending past kMaxRows takes every remaining record.
    auto record = records.lower_bound(uint32_t(std::min<uint64_t>(span.first_row, kMaxRows + 1)));
    auto records_end =
        span.end_row > kMaxRows ? records.end() : records.lower_bound(uint32_t(span.end_row));
    std::string form;
    const StylesPart::Xfs& default_xfs = styles_.xfs_of(nullptr);
    size_t i = span.first;
    while (i < span.end || record != records_end) {
        // Once the cells run out, UINT32_MAX makes any remaining record the lower row.
        uint32_t row = i < span.end ? row_of(entries[i]) : UINT32_MAX;
        const RowDimension* d = nullptr;
        if (record != records_end && record->first <= row) {
            row = record->first;
            d = &record->second;
            ++record;
        }
        char* p = out.claim(192);
        p = put(p, "<row r=\"");
        p = put_int(p, row);
        p = put(p, "\"");
        // A styled row writes its xf with customFormat and also becomes the fallback for its
        // unstyled cells.
        const StylesPart::Xfs* row_xfs = d && d->style ? &styles_.xfs_of(&*d->style) : nullptr;
        if (row_xfs) {
            p = put(p, " s=\"");
            p = put_int(p, row_xfs->plain);
            p = put(p, "\" customFormat=\"1\"");
        }
        if (d) {
            if (d->listed) {
                p = put(p, " ht=\"");
                p = put_number(p, d->height);
                p = put(p, "\" customHeight=\"1\"");
            }
            p = put_flag(p, " hidden", d->hidden);
            p = put_level(p, d->level);
            p = put_flag(p, " collapsed", d->collapsed);
        }
        bool cells = i < span.end && row_of(entries[i]) == row;
        out.commit(put(p, cells ? ">" : "/>"));
        if (!cells) continue;
        for (; i < span.end && row_of(entries[i]) == row; ++i) {
            const CellData& cell = *entries[i].cell;
            // The shared lock is held for each cell while put_cell reads it.
            SharedGuard g(cell.lock);
            Coordinate at = Coordinate::from_key(entries[i].key);
            const StylesPart::Xfs* fallback = row_xfs;
            // Precedence for a cell without its own style is the row's style, then the column's,
            // then the default. A cell in an unstyled row 5 and styled column 3 takes column 3's
            // formats.
            if (!fallback && !column_xfs_.empty()) fallback = column_xfs_[at.column];
            put_cell(at, cell, styles_, fallback ? *fallback : default_xfs, form, out);
        }
        out += "</row>";
    }
}

void WorksheetPart::write_tail(PartBuffer& out) const {
    // The elements after sheetData follow the order the worksheet schema fixes: autoFilter,
    // mergeCells, conditional formats, validations, hyperlinks, page setup, legacyDrawing and
    // tableParts.
    out += "</sheetData>";
    write_autofilter(sheet_.view, out);
    const auto& merges = sheet_.merge_cells;
    if (!merges.empty()) {
        char* p = out.claim(64);
        p = put(p, "<mergeCells count=\"");
        p = put_int(p, merges.size());
        out.commit(put(p, "\">"));
        for (const MergeRange& m : merges) {
            p = out.claim(64);
            p = put(p, "<mergeCell ref=\"");
            // The corners are normalised so that a range stored as (5,3) to (2,1) is written as
            // "A2:C5".
            p = put_cell_ref(p, std::min(m.start_row, m.end_row), std::min(m.start_col, m.end_col));
            *p++ = ':';
            p = put_cell_ref(p, std::max(m.start_row, m.end_row), std::max(m.start_col, m.end_col));
            out.commit(put(p, "\"/>"));
        }
        out += "</mergeCells>";
    }
    write_conditional_formats(sheet_.rules, styles_, out);
    write_data_validations(sheet_.rules, out);
    write_hyperlinks(facts_.links, out);
    write_page_setup(sheet_.view, out);
    // The comments' drawing is linked by the fixed relationship id kDrawingId, and only when the
    // sheet has comments.
    if (relations_.comments) {
        out += "<legacyDrawing r:id=\"rId";
        out += std::to_string(SheetRelations::kDrawingId);
        out += "\"/>";
    }
    write_table_parts(relations_.tables, relations_.first_table_id(), out);
    out += "</worksheet>";
}

}  // namespace plexa::xlsx
