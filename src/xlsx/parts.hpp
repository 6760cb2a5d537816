// The parts of a file being written, one file each: the package's content types and
// relationships (package.cpp), the workbook (workbook_part.cpp), each worksheet
// (worksheet_part.cpp), each sheet's comments with the legacy drawing that shows them
// (comments_part.cpp) and the document properties (doc_props.cpp). The styles part is
// styles.cpp's. Each writes whole XML text into a PartBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sheet.hpp"
#include "xlsx/escapes.hpp"
#include "xlsx/limits.hpp"
#include "xlsx/part_buffer.hpp"
#include "xlsx/references.hpp"
#include "xlsx/styles.hpp"

namespace plexa::xlsx {

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Where each sheet's parts go; sheets are numbered from 1 in book order.
struct BookLayout {
    std::vector<const SheetData*> sheets;
    std::vector<size_t> comments;  // each sheet's comments part number from 1, 0 without
    size_t active = 0;             // the first visible sheet
    // The tables of the sheets before each: sheet i's first table part is tables_before[i] + 1.
    std::vector<size_t> tables_before;
    bool any_comments() const noexcept;
};

void write_content_types(const BookLayout& book, PartBuffer& out);
void write_package_relationships(PartBuffer& out);
void write_workbook_relationships(const BookLayout& book, PartBuffer& out);
// How a sheet is shown and printed (sheet_view_part.cpp), each at its place in the worksheet.
// A sheet's external links take the relationship ids from kFirstLinkRelationship on, in order.
inline constexpr size_t kFirstLinkRelationship = 3;
void write_sheet_properties(const SheetView& view, PartBuffer& out);
void write_pane(const SheetView& view, PartBuffer& out);
void write_autofilter(const SheetView& view, PartBuffer& out);
void write_hyperlinks(const std::vector<LinkAt>& links, PartBuffer& out);
void write_page_setup(const SheetView& view, PartBuffer& out);  // pageMargins, pageSetup
size_t external_links(const std::vector<LinkAt>& links) noexcept;
void write_link_relationships(const std::vector<LinkAt>& links, PartBuffer& out);
// The workbook's definedNames: each sheet's filtered range and rows printed atop each page.
void write_defined_names(const BookLayout& book, PartBuffer& out);

// A sheet's relationships: its comments part `comments` (0: none) with their drawing, the targets
// of its external links (`links`, of which `external` are external), then its `tables` table
// parts from number `first_table` on.
struct SheetRelations {
    size_t comments = 0;
    size_t first_table = 0, tables = 0;
    const std::vector<LinkAt>* links = nullptr;
    size_t external = 0;
    bool any() const noexcept { return comments || tables || external; }
    // The relationship ids: the comments' and the drawing's, the external links' from
    // kFirstLinkRelationship on, then the tables' in order.
    static constexpr size_t kCommentsId = 1, kDrawingId = 2;
    size_t first_table_id() const noexcept { return kFirstLinkRelationship + external; }
};
void write_sheet_relationships(const SheetRelations& relations, PartBuffer& out);

void write_workbook(const BookLayout& book, PartBuffer& out);

void write_comments(const SheetData& sheet, PartBuffer& out);
void write_vml_drawing(const SheetData& sheet, size_t number, PartBuffer& out);

// Rules over a sheet's cells (rules_part.cpp): the worksheet's conditionalFormatting and
// dataValidations elements, its tableParts naming relationships from `first_relation` on, and a
// table part.
void write_conditional_formats(const SheetRules& rules, const StylesPart& styles, PartBuffer& out);
void write_data_validations(const SheetRules& rules, PartBuffer& out);
void write_table_parts(size_t tables, size_t first_relation, PartBuffer& out);
void write_table(const Table& table, size_t id, PartBuffer& out);

void write_core_properties(PartBuffer& out);
void write_app_properties(PartBuffer& out);

// A worksheet in pieces: the head, rows of about kPieceCells cells each, and the tail. The sheet
// stays locked shared (its store sorted) while the pieces are written, on worker threads.
class WorksheetPart {
  public:
    static constexpr size_t kPieceCells = 8192;

    WorksheetPart(const SheetData& sheet, const SheetFacts& facts, const StylesPart& styles,
                  bool active, const SheetRelations& relations);
    size_t pieces() const noexcept { return spans_.size() + 2; }
    void write_piece(size_t index, PartBuffer& out) const;

  private:
    // Rows [first_row, end_row) and their cells, entries [first, end).
    struct RowSpan {
        size_t first, end;
        uint64_t first_row, end_row;
    };
    void write_head(PartBuffer& out) const;
    void write_rows(const RowSpan& span, PartBuffer& out) const;
    void write_tail(PartBuffer& out) const;

    const SheetData& sheet_;
    const SheetFacts& facts_;
    const StylesPart& styles_;
    bool active_;
    SheetRelations relations_;
    std::vector<RowSpan> spans_;
    // Each column's formats by column number (null: none of its own); empty when no column has
    // a style.
    std::vector<const StylesPart::Xfs*> column_xfs_;
};

}  // namespace plexa::xlsx
