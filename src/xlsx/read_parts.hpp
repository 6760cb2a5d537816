// The parts of a file being read, one file each beside the writer's: relationships and the
// workbook (workbook_read.cpp), the styles (styles_read.cpp), the shared strings
// (shared_strings_read.cpp), each worksheet (worksheet_read.cpp) and its comments
// (comments_read.cpp). reader.cpp puts them together.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sheet.hpp"
#include "xlsx/archive.hpp"
#include "xlsx/dates.hpp"
#include "xlsx/reader.hpp"
#include "xlsx/styles.hpp"

namespace plexa::xlsx {

// A relationship of a part: what the target is, and where.
struct Relationship {
    std::string type;    // the last segment of the type URI ("worksheet", "comments")
    std::string target;  // a part name
};

// The relationships of part `source` ("" for the package's own) by their ids; external targets
// left out, or kept as written when `external`.
std::unordered_map<std::string, Relationship> read_relationships(const Archive& archive,
                                                                 const std::string& source,
                                                                 bool external = false);

// A worksheet as the workbook lists it: its name, state and part, and the rows its print titles
// name.
struct SheetEntry {
    std::string name, state, part;
    std::optional<std::pair<uint32_t, uint32_t>> repeat_rows;
};

// What the workbook part says: its sheets in order (worksheets only, chart and dialog sheets
// left out), the date system, and where the shared strings and the styles are ("" without).
struct WorkbookPart {
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::string strings_part, styles_part;
};

WorkbookPart read_workbook_part(const Archive& archive);

// What the reader takes of the styles part.
struct Styles {
    std::vector<DateKind> xf_date;  // one per cell format (cellXfs/xf)
    bool present = false;
    std::vector<FormatSpec> formats;  // the cell formats' properties, when asked for
    std::vector<FormatSpec> dxfs;     // and the differential formats' (dxfs/dxf)
};

// The date kind of each cell format of styles part `name` ("" or missing: none), and the
// formats' properties when `formats`.
Styles read_styles(const Archive& archive, const std::string& name, bool formats);

// The shared strings of part `name` ("" or missing: none).
std::vector<CompactText> read_shared_strings(const Archive& archive, const std::string& name);

// The comments of comments part `name`, appended to `out`.
void read_comments(const Archive& archive, const std::string& name, std::vector<CommentRef>& out);

// A sheet's data validations and conditional formats, from its root element (rules_read.cpp),
// and a table part's table, appended.
void read_rules(pugi::xml_node root, const std::string& part, SheetRules& rules);
void read_table(const Archive& archive, const std::string& name, std::vector<Table>& out);

// What every worksheet is read with.
struct Context {
    const Archive& archive;
    const std::vector<CompactText>& strings;
    const Styles& styles;
    bool date1904;
    Detail detail;
};

// The sheet, and in `styles_used` a mark for each cell format index its cells carry (grown as
// needed, earlier marks kept).
SheetRef read_sheet(const Context& cx, const SheetEntry& entry, std::vector<bool>& styles_used);

// How a worksheet is shown and printed (sheet_view_read.cpp): from its root element.
void read_view(pugi::xml_node root, SheetView& view);
struct LinkRead {
    Coordinate at;
    Hyperlink link;
};
// Its links, external targets found in `rels`; links the model cannot hold are left out.
std::vector<LinkRead> read_links(pugi::xml_node root,
                                 const std::unordered_map<std::string, Relationship>& rels);
// The rows of a print titles name ("'Sheet'!$1:$2"), if it names rows.
std::optional<std::pair<uint32_t, uint32_t>> print_title_rows(std::string_view formula);

}  // namespace plexa::xlsx
