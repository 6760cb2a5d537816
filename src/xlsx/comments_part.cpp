// A sheet's comments (their authors listed once each) and the legacy drawing that a spreadsheet
// program needs to show them: one hidden note shape per comment, anchored beside its cell.
#include <string>
#include <unordered_map>

#include "core/shared.hpp"
#include "xlsx/parts.hpp"

namespace plexa::xlsx {

namespace {

// Claims 24 bytes, room for the 20 decimal digits of the largest uint64_t, and commits only what
// put_int wrote.
void put_number_text(PartBuffer& out, uint64_t n) { out.commit(put_int(out.claim(24), n)); }

}  // namespace

// Authors are numbered in order of first appearance, so comments by A, B, A get authorId 0, 1, 0
// and the author list holds A and B once each. The first pass builds that numbering before any XML
// is written, because the authors list must come before the comments that point into it.
void write_comments(const SheetData& sheet, PartBuffer& out) {
    std::vector<std::string> authors;
    std::unordered_map<std::string, size_t> author_ids;
    std::vector<size_t> ids;
    ids.reserve(sheet.comments.size());
    for (const CommentRef& c : sheet.comments) {
        SharedGuard g(c->lock);
        auto [it, fresh] = author_ids.try_emplace(c->author, authors.size());
        if (fresh) authors.push_back(c->author);
        ids.push_back(it->second);
    }
    out += kXmlDeclaration;
    out +=
        "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<authors>";
    for (const std::string& a : authors) {
        out += "<author>";
        out.commit(put_text(out.claim(text_room(a.size())), a));
        out += "</author>";
    }
    out += "</authors><commentList>";
    // Index i pairs each comment with the id gathered for it in the first pass; the lock is taken
    // again to read the text.
    for (size_t i = 0; i < sheet.comments.size(); ++i) {
        const CommentData& c = *sheet.comments[i];
        SharedGuard g(c.lock);
        // 128 bytes cover the fixed markup, the cell reference and the author id; text_room covers
        // the escaped text at its worst.
        char* p = out.claim(128 + text_room(c.text.size()));
        p = put(p, "<comment ref=\"");
        p = put_cell_ref(p, c.coordinate.row, c.coordinate.column);
        p = put(p, "\" authorId=\"");
        p = put_int(p, ids[i]);
        p = put(p, "\"><text><t xml:space=\"preserve\">");
        p = put_text(p, c.text);
        out.commit(put(p, "</t></text></comment>"));
    }
    out += "</commentList></comments>";
}

void write_vml_drawing(const SheetData& sheet, size_t number, PartBuffer& out) {
    out +=
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"";
    // The idmap data names this drawing's block of the shape ids written below.
    put_number_text(out, number);
    out +=
        "\"/></o:shapelayout>"
        "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
        "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
        "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    for (size_t i = 0; i < sheet.comments.size(); ++i) {
        Coordinate at = sheet.comments[i]->coordinate;  // fixed for the comment's life
        // Zero-based row and column, as x:Row and x:Column take them.
        uint32_t row = at.row - 1, column = at.column - 1;
        out += "<v:shape id=\"_x0000_s";
        // Shape ids fall in the drawing's block of 1024: drawing 1's first comment is
        // _x0000_s1025, its second _x0000_s1026.
        put_number_text(out, number * 1024 + 1 + i);
        out +=
            "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;"
            "margin-top:1.5pt;width:108pt;height:59.25pt;z-index:";
        put_number_text(out, i + 1);
        out +=
            ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
            "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
            "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
            "<div style=\"text-align:left\"></div></v:textbox>"
            "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/>"
            "<x:Anchor>";
        // The anchor's eight numbers are left column and offset, top row and offset, right column
        // and offset, and bottom row and offset. The note sits one column right of its cell and
        // starts a row above it, clamped at the top. For C5 (row 4, column 2) that gives 3, 15, 3,
        // 10, 5, 15, 7, 4.
        char* p = out.claim(128);
        p = put_int(p, column + 1);
        p = put(p, ", 15, ");
        p = put_int(p, row == 0 ? 0 : row - 1);
        p = put(p, ", 10, ");
        p = put_int(p, column + 3);
        p = put(p, ", 15, ");
        p = put_int(p, (row == 0 ? 0 : row - 1) + 4);
        p = put(p, ", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>");
        p = put_int(p, row);
        p = put(p, "</x:Row><x:Column>");
        p = put_int(p, column);
        out.commit(put(p, "</x:Column></x:ClientData></v:shape>"));
    }
    out += "</xml>";
}

}  // namespace plexa::xlsx
