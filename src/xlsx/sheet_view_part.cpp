// A worksheet's elements for how it is shown and printed, each at its place in the worksheet's
// element order: sheetPr (tab colour, fit to page), the sheet view's frozen pane, the column
// records with their styles, autoFilter, hyperlinks, pageMargins and pageSetup; and the
// workbook's defined names for the filter and the rows printed atop each page.
#include <string>

#include "xlsx/parts.hpp"

namespace plexa::xlsx {

namespace {

// Writes name="v" with no leading space, so callers put the space in the name, as in " xSplit".
char* put_attr_int(char* p, std::string_view name, uint64_t v) noexcept {
    p = put(p, name);
    p = put(p, "=\"");
    p = put_int(p, v);
    return put(p, "\"");
}

// A one-cell rectangle is written as a single reference, so an autofilter on one cell reads "A1"
// rather than "A1:A1".
char* put_range(char* p, const CellRect& r) noexcept {
    p = put_cell_ref(p, r.first_row, r.first_col);
    if (r.first_row == r.last_row && r.first_col == r.last_col) return p;
    *p++ = ':';
    return put_cell_ref(p, r.last_row, r.last_col);
}

// The sheet's name as a formula quotes it: 'it''s'.
void put_quoted_sheet(const std::string& name, PartBuffer& out) {
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += "'!";
    // Room for the quoted name is claimed by text_room, and the text goes through put_text, which
    // may escape characters.
    char* p = out.claim(text_room(quoted.size()));
    out.commit(put_text(p, quoted));
}

// $A$1 form of a cell.
void put_absolute(uint32_t row, uint32_t col, PartBuffer& out) {
    char ref[16];
    char* end = put_cell_ref(ref, row, col);
    // put_cell_ref writes the column letters and then the row digits. The letters are the leading
    // bytes not below 'A', so "AB12" gives letters 2 and the output "$AB$12".
    size_t letters = 0;
    while (ref + letters < end && ref[letters] >= 'A') ++letters;
    out += "$";
    out += std::string_view(ref, letters);
    out += "$";
    out += std::string_view(ref + letters, size_t(end - ref) - letters);
}

}  // namespace

void write_sheet_properties(const SheetView& view, PartBuffer& out) {
    // fit needs a print setup that has a fit-to-width value. Its fitToPage flag is what
    // sheet_view_read requires before it reads fitToWidth back.
    bool fit = view.print && view.print->fit_to_width;
    if (!view.tab_color && !fit) return;
    out += "<sheetPr>";
    if (view.tab_color) {
        out += "<tabColor rgb=\"FF";
        // rgb_text's first character is dropped and an opaque FF alpha is put before the six
        // digits.
        out += rgb_text(*view.tab_color).substr(1);
        out += "\"/>";
    }
    if (fit) out += "<pageSetUpPr fitToPage=\"1\"/>";
    out += "</sheetPr>";
}

void write_pane(const SheetView& view, PartBuffer& out) {
    if (!view.freeze) return;
    const FrozenPane& f = *view.freeze;
    // The freeze is the first unfrozen cell, 1-based. A freeze at B3 (row 3, column 2) gives
    // xSplit 1, ySplit 2, topLeftCell B3 and the bottomRight pane. Only rows frozen gives
    // bottomLeft, only columns topRight.
    std::string_view pane = f.row > 1 && f.col > 1 ? "bottomRight"
                            : f.row > 1            ? "bottomLeft"
                                                   : "topRight";
    char* p = out.claim(192);
    p = put(p, "<pane");
    if (f.col > 1) p = put_attr_int(p, " xSplit", f.col - 1);
    if (f.row > 1) p = put_attr_int(p, " ySplit", f.row - 1);
    p = put(p, " topLeftCell=\"");
    p = put_cell_ref(p, f.row, f.col);
    p = put(p, "\" activePane=\"");
    p = put(p, pane);
    p = put(p, "\" state=\"frozen\"/><selection pane=\"");
    p = put(p, pane);
    out.commit(put(p, "\"/>"));
}

void write_autofilter(const SheetView& view, PartBuffer& out) {
    if (!view.autofilter) return;
    char* p = out.claim(64);
    p = put(p, "<autoFilter ref=\"");
    p = put_range(p, *view.autofilter);
    out.commit(put(p, "\"/>"));
}

void write_hyperlinks(const std::vector<LinkAt>& links, PartBuffer& out) {
    if (links.empty()) return;
    out += "<hyperlinks>";
    // External links are numbered from kFirstLinkRelationship in link order.
    // write_link_relationships walks the same list with the same rule, so each r:id here matches a
    // Relationship Id there.
    size_t external = 0;
    for (const LinkAt& l : links) {
        const Hyperlink& h = *l.link;
        char* p = out.claim(96 + text_room(h.target.size()) + text_room(h.tooltip.size()));
        p = put(p, "<hyperlink ref=\"");
        p = put_cell_ref(p, l.at.row, l.at.column);
        if (internal_link(h.target)) {
            p = put(p, "\" location=\"");
            // An internal target loses its first character, the '#' that read_links puts before a
            // location, and goes into location with no relationship.
            p = put_attribute(p, std::string_view(h.target).substr(1));
        } else {
            p = put(p, "\" r:id=\"rId");
            p = put_int(p, kFirstLinkRelationship + external++);
        }
        if (!h.tooltip.empty()) {
            p = put(p, "\" tooltip=\"");
            p = put_attribute(p, h.tooltip);
        }
        out.commit(put(p, "\"/>"));
    }
    out += "</hyperlinks>";
}

void write_page_setup(const SheetView& view, PartBuffer& out) {
    // pageMargins is always written, with PageMargins' defaults when there is no print setup or no
    // margins. Header and footer are fixed at 0.3.
    PageMargins m = view.print && view.print->margins ? *view.print->margins : PageMargins();
    char* p = out.claim(256);
    p = put(p, "<pageMargins left=\"");
    p = put_number(p, m.left);
    p = put(p, "\" right=\"");
    p = put_number(p, m.right);
    p = put(p, "\" top=\"");
    p = put_number(p, m.top);
    p = put(p, "\" bottom=\"");
    p = put_number(p, m.bottom);
    p = put(p, "\" header=\"0.3\" footer=\"0.3\"/>");
    // pageSetup is written only with a print setup, and orientation is always written within it.
    if (view.print) {
        const PrintSetup& ps = *view.print;
        p = put(p, "<pageSetup");
        if (ps.paper) p = put_attr_int(p, " paperSize", *ps.paper);
        if (ps.fit_to_width) {
            p = put_attr_int(p, " fitToWidth", *ps.fit_to_width);
            // fitToHeight 0 leaves the page count down the sheet free, so only the width is
            // fitted.
            p = put(p, " fitToHeight=\"0\"");
        }
        p = put(p, ps.landscape ? " orientation=\"landscape\"/>" : " orientation=\"portrait\"/>");
    }
    // Both elements share the one 256-byte claim and are committed together.
    out.commit(p);
}

// Counts the links that need a relationship, by the same internal_link test that write_hyperlinks
// and write_link_relationships use.
size_t external_links(const std::vector<LinkAt>& links) noexcept {
    size_t n = 0;
    for (const LinkAt& l : links) n += !internal_link(l.link->target);
    return n;
}

void write_link_relationships(const std::vector<LinkAt>& links, PartBuffer& out) {
    size_t id = kFirstLinkRelationship;
    for (const LinkAt& l : links) {
        if (internal_link(l.link->target)) continue;
        const std::string& t = l.link->target;
        char* p = out.claim(256 + text_room(t.size()));
        p = put(p, "<Relationship Id=\"rId");
        p = put_int(p, id++);
        p = put(p,
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "hyperlink\" Target=\"");
        p = put_attribute(p, t);
        out.commit(put(p, "\" TargetMode=\"External\"/>"));
    }
}

void write_defined_names(const BookLayout& book, PartBuffer& out) {
    bool any = false;
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const SheetView& v = book.sheets[i]->view;
        bool titles = v.print && v.print->repeat_rows;
        if (!v.autofilter && !titles) continue;
        if (!any) out += "<definedNames>";
        any = true;
        const std::string& name = book.sheets[i]->name;
        // localSheetId is the sheet's 0-based position. A second sheet "Q1" filtered on A1:C9
        // gives localSheetId 1 and the text 'Q1'!$A$1:$C$9.
        std::string local = std::to_string(i);
        if (v.autofilter) {
            out += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"";
            out += local;
            out += "\" hidden=\"1\">";
            put_quoted_sheet(name, out);
            const CellRect& r = *v.autofilter;
            put_absolute(r.first_row, r.first_col, out);
            out += ":";
            put_absolute(r.last_row, r.last_col, out);
            out += "</definedName>";
        }
        if (titles) {
            out += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"";
            out += local;
            out += "\">";
            put_quoted_sheet(name, out);
            out += "$";
            // Repeated rows 1 to 2 are written as a whole-row span, 'Q1'!$1:$2.
            out += std::to_string(v.print->repeat_rows->first);
            out += ":$";
            out += std::to_string(v.print->repeat_rows->second);
            out += "</definedName>";
        }
    }
    if (any) out += "</definedNames>";
}

}  // namespace plexa::xlsx
