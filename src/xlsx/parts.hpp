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
#include "xlsx/limits.hpp"
#include "xlsx/escapes.hpp"
#include "xlsx/part_buffer.hpp"
#include "xlsx/references.hpp"

namespace plexa::xlsx {

class StylesPart;

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Where each sheet's parts go; sheets are numbered from 1 in book order.
struct BookLayout {
    std::vector<const SheetData*> sheets;
    std::vector<size_t> comments;  // each sheet's comments part number from 1, 0 without
    size_t active = 0;             // the first visible sheet
    bool any_comments() const noexcept;
};

void write_content_types(const BookLayout& book, PartBuffer& out);
void write_package_relationships(PartBuffer& out);
void write_workbook_relationships(const BookLayout& book, PartBuffer& out);
// The relationships of a sheet that has comments part `comments`.
void write_sheet_relationships(size_t comments, PartBuffer& out);

void write_workbook(const BookLayout& book, PartBuffer& out);

void write_comments(const SheetData& sheet, PartBuffer& out);
void write_vml_drawing(const SheetData& sheet, size_t number, PartBuffer& out);

void write_core_properties(PartBuffer& out);
void write_app_properties(PartBuffer& out);

// A worksheet in pieces: the head, rows of about kPieceCells cells each, and the tail. The sheet
// stays locked shared (its store sorted) while the pieces are written, on worker threads.
class WorksheetPart {
  public:
    static constexpr size_t kPieceCells = 8192;

    WorksheetPart(const SheetData& sheet, const SheetFacts& facts, const StylesPart& styles,
                  bool active, size_t comments);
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
    size_t comments_;
    std::vector<RowSpan> spans_;
};

}  // namespace plexa::xlsx
