// The package around the parts: what type each part is, and the relationships that lead from
// the package to the workbook and the properties, from the workbook to its sheets and styles,
// and from a sheet to its comments and their drawing.
#include <string>

#include "xlsx/parts.hpp"

namespace plexa::xlsx {

namespace {

// Every override type written through add_override begins with this prefix, so callers pass only
// the rest; the core properties' type lies outside it and is written whole.
constexpr std::string_view kTypePrefix = "application/vnd.openxmlformats-officedocument.";
constexpr std::string_view kRelationPrefix =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

void add_override(PartBuffer& out, std::string_view part, std::string_view type) {
    out += "<Override PartName=\"/";
    out += part;
    out += "\" ContentType=\"";
    out += kTypePrefix;
    out += type;
    out += "\"/>";
}

// The id becomes "rId" plus the number, and each caller picks ids that differ within one
// relationships part. `type_prefix` is changed only for the core properties, whose type is under
// the package namespace.
void add_relationship(PartBuffer& out, size_t id, std::string_view type, std::string_view target,
                      std::string_view type_prefix = kRelationPrefix) {
    out += "<Relationship Id=\"rId";
    out += std::to_string(id);
    out += "\" Type=\"";
    out += type_prefix;
    out += type;
    out += "\" Target=\"";
    out += target;
    out += "\"/>";
}

constexpr std::string_view kRelationshipsStart =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

}  // namespace

// True when any sheet has a nonzero comments part number; an empty book gives false.
bool BookLayout::any_comments() const noexcept {
    for (size_t c : comments)
        if (c) return true;
    return false;
}

void write_content_types(const BookLayout& book, PartBuffer& out) {
    out += kXmlDeclaration;
    out +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // The vml default type is declared only when some sheet has comments, because only comments
    // bring a vmlDrawing target.
    if (book.any_comments())
        out +=
            "<Default Extension=\"vml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>";
    add_override(out, "docProps/app.xml", "extended-properties+xml");
    out +=
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
    add_override(out, "xl/workbook.xml", "spreadsheetml.sheet.main+xml");
    add_override(out, "xl/styles.xml", "spreadsheetml.styles+xml");
    for (size_t i = 0; i < book.sheets.size(); ++i)
        add_override(out, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                     "spreadsheetml.worksheet+xml");
    // Comments parts are numbered by the value stored for each sheet, not by sheet position: with
    // comments {0, 1, 0, 2} the parts are comments1 and comments2, for sheets 2 and 4.
    for (size_t c : book.comments)
        if (c)
            add_override(out, "xl/comments" + std::to_string(c) + ".xml",
                         "spreadsheetml.comments+xml");
    // Table parts are numbered across the whole book. With two sheets holding 2 and 1 tables and
    // tables_before {0, 2}, sheet 1 gives table1 and table2, and sheet 2 gives table3.
    for (size_t i = 0; i < book.sheets.size(); ++i)
        for (size_t t = 1; t <= book.sheets[i]->rules.tables.size(); ++t)
            add_override(out,
                         "xl/tables/table" + std::to_string(book.tables_before[i] + t) + ".xml",
                         "spreadsheetml.table+xml");
    out += "</Types>";
}

void write_package_relationships(PartBuffer& out) {
    out += kXmlDeclaration;
    out += kRelationshipsStart;
    // These targets resolve from the package root, and the three ids are fixed.
    add_relationship(out, 1, "officeDocument", "xl/workbook.xml");
    add_relationship(out, 2, "metadata/core-properties", "docProps/core.xml",
                     "http://schemas.openxmlformats.org/package/2006/relationships/");
    add_relationship(out, 3, "extended-properties", "docProps/app.xml");
    out += "</Relationships>";
}

void write_workbook_relationships(const BookLayout& book, PartBuffer& out) {
    out += kXmlDeclaration;
    out += kRelationshipsStart;
    size_t n = book.sheets.size();
    // Sheet i+1 takes rId(i+1), and styles takes the id after the last sheet: with 3 sheets,
    // styles is rId4. Targets resolve from xl/, beside the workbook part.
    for (size_t i = 0; i < n; ++i)
        add_relationship(out, i + 1, "worksheet",
                         "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    add_relationship(out, n + 1, "styles", "styles.xml");
    out += "</Relationships>";
}

void write_sheet_relationships(const SheetRelations& r, PartBuffer& out) {
    out += kXmlDeclaration;
    out += kRelationshipsStart;
    // The comments part and its drawing share number n and take the fixed ids 1 and 2. Without
    // comments those ids go unused, and links still start at kFirstLinkRelationship. Targets climb
    // out of worksheets/ because they resolve from the sheet's folder.
    if (r.comments) {
        std::string n = std::to_string(r.comments);
        add_relationship(out, SheetRelations::kCommentsId, "comments", "../comments" + n + ".xml");
        add_relationship(out, SheetRelations::kDrawingId, "vmlDrawing",
                         "../drawings/vmlDrawing" + n + ".vml");
    }
    if (r.links) write_link_relationships(*r.links, out);
    // Tables follow the external links: with 2 external links, first_table 4 and 2 tables, the ids
    // are rId5 and rId6, for table4.xml and table5.xml.
    for (size_t i = 0; i < r.tables; ++i)
        add_relationship(out, r.first_table_id() + i, "table",
                         "../tables/table" + std::to_string(r.first_table + i) + ".xml");
    out += "</Relationships>";
}

}  // namespace plexa::xlsx
