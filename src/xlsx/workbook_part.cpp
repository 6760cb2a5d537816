// The workbook: its sheets in order with their states, the first visible one active and the
// first tab shown.
#include <string>

#include "xlsx/parts.hpp"

namespace plexa::xlsx {

// firstSheet and activeTab are written only when book.active is nonzero, since 0 is the default.
// Each sheet's sheetId and its r:id both come from its 1-based position, so the workbook's
// relationships must give rId1, rId2 and so on to the sheets in the same order.
void write_workbook(const BookLayout& book, PartBuffer& out) {
    out += kXmlDeclaration;
    out +=
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<workbookPr/><bookViews><workbookView";
    if (book.active) {
        std::string active = std::to_string(book.active);
        out += " firstSheet=\"" + active + "\" activeTab=\"" + active + "\"";
    }
    out += "/></bookViews><sheets>";
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const SheetData& s = *book.sheets[i];
        std::string id = std::to_string(i + 1);
        // Room is claimed for the fixed text plus the escaped name, and commit takes the end
        // pointer that the put calls return.
        char* p = out.claim(128 + text_room(s.name.size()));
        p = put(p, "<sheet name=\"");
        p = put_attribute(p, s.name);
        p = put(p, "\" sheetId=\"");
        p = put(p, id);
        p = put(p, "\"");
        // A state attribute is written only for states other than "visible", which is the format's
        // default.
        if (s.sheet_state != "visible") {
            p = put(p, " state=\"");
            p = put(p, s.sheet_state);
            p = put(p, "\"");
        }
        p = put(p, " r:id=\"rId");
        p = put(p, id);
        out.commit(put(p, "\"/>"));
    }
    out += "</sheets>";
    write_defined_names(book, out);
    out += "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
}

}  // namespace plexa::xlsx
