// A worksheet read: its rows streamed in pieces parsed side by side on the pool (cells with
// their values, formulas and styles, row records), then what surrounds them (defaults, columns,
// merged ranges) and its comments; rows numbered and shared formulas settled once all is in.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/pool.hpp"
#include "xlsx/formula_shift.hpp"
#include "xlsx/limits.hpp"
#include "xlsx/read_parts.hpp"
#include "xlsx/references.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

namespace {

// Everything of a sheet but its cells, filled while its part streams by.
struct SheetParts {
    // Row records keyed by row number, together with the default height that replaces any height
    // left unset while the rows were streamed.
    RowDimensions rows;
    ColumnDimensions columns;
    std::vector<MergeRange> merges;
    std::vector<CommentRef> comments;
    SheetView view;
    // Kept apart until every piece's cells are joined, since a link may land on a cell from any
    // piece or on a place with no cell at all.
    std::vector<LinkRead> links;
    SheetRules rules;
};

// A style attribute as the reader gives styles (the cellXfs index as text); none for 0, the
// default format.
std::optional<std::string> style_attribute(pugi::xml_attribute a) {
    uint32_t index;
    // A value that does not parse as an integer is treated like 0, so both give no style; "5"
    // gives "5".
    if (!parse_integer(std::string_view(a.value()), index) || index == 0) return std::nullopt;
    return std::to_string(index);
}

// The message names the part and the cell's letter coordinate, such as B7, before the reason.
[[noreturn]] void cell_error(const std::string& part, Coordinate at, const std::string& what) {
    throw ReadError(part + ", cell " + letter_coordinate(at.row, at.column) + ": " + what);
}

// What a piece of rows gives: its cells and row records, and what is settled once every piece
// is in (rows numbered from the piece before, shared formulas).
struct SharedUse {
    // A cell whose formula is shared but has no text of its own. The pointer is taken before the
    // reference moves into the piece's cells, and it is used in read_sheet while the pieces still
    // hold those cells.
    CellData* cell;
    uint32_t group;
};
// The cell of a shared group that carries the formula text, and its position, which is the origin
// for shifting that text to the group's other cells.
struct SharedMaster {
    Coordinate at;
    std::string formula;
};
struct RowsPiece {
    FreshCells cells;
    std::vector<RowDimension> rows;
    // Rows at the start without a number follow the previous piece's last row: their cells and
    // records are counted here and numbered from 1 until then.
    size_t leading_cells = 0, leading_rows = 0;
    // True while nothing in the piece has given a row number. A numbered row or a referenced cell
    // sets it false for good; if it is still true at the end, the whole piece follows on from the
    // previous one.
    bool leading_open = true;
    // The number of the piece's last row, local to the piece until renumber adds the base when the
    // piece never learned its own numbers.
    uint32_t last_row = 0;
    std::vector<SharedUse> shared_uses;
    // Keyed by the shared group index; read_sheet keeps only the first master it sees for each
    // group across all pieces.
    std::vector<std::pair<uint32_t, SharedMaster>> shared_masters;
    // Left empty until the piece's first styled cell, then sized to the number of cell formats and
    // set true at each index in use.
    std::vector<bool> styles_used;  // by cell format index
};

// A formula as the model keeps it: with its leading "=".
std::string formula_text(std::string_view f) {
    std::string out;
    out.reserve(f.size() + 1);
    out += '=';
    out += f;
    return out;
}

// A date when the cell's format marks one and the serial converts; otherwise an integer for whole
// values in int32 range, or else a double.
CellValue number_value(double d, DateKind kind, const Context& cx) {
    if (kind != DateKind::None)
        if (std::optional<DateTime> dt = date_from_serial(d, cx.date1904, kind))
            return CellValue::datetime(*dt);
    // For example, 42.0 gives the integer 42, 42.5 stays a number, and 3e9 is whole but past
    // 2147483647, so it also stays a number.
    if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0)
        return CellValue::integer(int32_t(d));
    return CellValue::number(d);
}

// A one-letter local name (most of a sheet's names are).
bool is_letter_name(std::string_view name, char c) noexcept {
    return name.size() == 1 && name[0] == c;
}

// The attributes of a <c> element that the reader takes.
struct CellAttributes {
    // Pointers to the element's attribute values, null when absent; the type falls back to "n"
    // when t is missing.
    const char* ref = nullptr;
    std::string_view type = "n";
    const char* style = nullptr;
};

CellAttributes cell_attributes(pugi::xml_node c) {
    CellAttributes out;
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = local_name(a.name());
        // Only one-letter local names matter, so longer ones are skipped before the letter is
        // compared; a repeated attribute keeps its last value.
        if (n.size() != 1) continue;
        if (n[0] == 'r')
            out.ref = a.value();
        else if (n[0] == 't')
            out.type = a.value();
        else if (n[0] == 's')
            out.style = a.value();
    }
    return out;
}

void read_cell(pugi::xml_node c, const CellAttributes& attrs, Coordinate at,
               const std::string& part, const Context& cx, CellBatch& batch, RowsPiece& out) {
    std::string_view type = attrs.type;
    uint32_t style = 0;
    bool styled = attrs.style != nullptr;
    // A style index must be an integer that names one of the cell formats. When the book has no
    // styles, index 0 passes even though no format exists, and it gives no style.
    if (styled && !parse_integer(std::string_view(attrs.style), style))
        cell_error(part, at, "style index '" + std::string(attrs.style) + "' is not a number");
    if (styled && style >= cx.styles.xf_date.size() && (style != 0 || cx.styles.present))
        cell_error(part, at,
                   "style index " + std::to_string(style) + " is out of range (" +
                       std::to_string(cx.styles.xf_date.size()) + " cell formats)");
    pugi::xml_node v, f, is;
    // If a child repeats, only the last v, f or is counts; other children are skipped.
    for (pugi::xml_node e = c.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        std::string_view n = local_name(e.name());
        if (is_letter_name(n, 'v'))
            v = e;
        else if (is_letter_name(n, 'f'))
            f = e;
        else if (n == "is")
            is = e;
    }
    CellValue value;
    char code = 0;
    // An absent v reads as an empty string, so each type below checks v itself before it trusts
    // raw.
    const char* raw = v ? v.child_value() : "";
    // For a shared string, v holds an index into the book's string table: "3" with 10 strings
    // gives the fourth. Without v the cell stays empty.
    if (is_letter_name(type, 's')) {
        if (v) {
            uint64_t index;
            if (!parse_integer(std::string_view(raw), index))
                cell_error(part, at,
                           "shared string index '" + std::string(raw) + "' is not a number");
            if (index >= cx.strings.size())
                cell_error(part, at,
                           "shared string index " + std::to_string(index) + " is out of range (" +
                               std::to_string(cx.strings.size()) + " strings)");
            value = CellValue::text(cx.strings[index].view());
        }
    } else if (type == "inlineStr") {
        // An inline string takes its is element's text first and falls back to a plain v.
        if (is)
            value = CellValue::text(item_text(is, part));
        else if (v)
            value = CellValue::text(std::string_view(raw));
    } else if (type == "str") {
        if (v) value = CellValue::text(decoded_text(v));
    } else if (type == "b") {
        // Only "1" or "true" give true; any other text, "0" included, gives false.
        if (v)
            value =
                CellValue::boolean(std::string_view(raw) == "1" || std::string_view(raw) == "true");
    } else if (type == "e") {
        if (v) value = CellValue::text(decoded_text(v));
        // The error code marks the cell as an error even when it has no v.
        code = 'e';
    } else if (type == "d") {
        if (v) {
            std::optional<DateTime> dt = parse_iso_datetime(raw);
            if (!dt) cell_error(part, at, "date '" + std::string(raw) + "' is not an ISO date");
            value = CellValue::datetime(*dt);
        }
    } else if (is_letter_name(type, 'n')) {
        // An empty v leaves the cell without a value instead of failing to parse. The date kind is
        // looked up only when styles are present: a serial under a date format becomes a
        // date-time, and under a plain format it becomes an integer or a number.
        if (v && *raw) {
            double d;
            if (!parse_double(raw, d))
                cell_error(part, at, "value '" + std::string(raw) + "' is not a number");
            value = number_value(
                d, styled && cx.styles.present ? cx.styles.xf_date[style] : DateKind::None, cx);
        }
    } else {
        cell_error(part, at, "unknown cell type '" + std::string(type) + "'");
    }
    // The cell is made first, gets its style and formula next, and joins the piece's cells only at
    // the end.
    CellRef cell = batch.make(at, std::move(value));
    if (code) cell->set_data_type_code(code);
    if (styled && style != 0) {
        cell->set_style(std::to_string(style));
        if (out.styles_used.empty()) out.styles_used.resize(cx.styles.xf_date.size());
        out.styles_used[style] = true;
    }
    if (f) {
        std::string text = decoded_text(f);
        pugi::xml_attribute si = attribute(f, "si");
        // Only t="shared" with an si index joins a group. A cell with a ref attribute is the
        // master whose text the others copy, and a cell with si but no text is a use whose formula
        // is filled in later.
        if (std::string_view(attribute(f, "t").value()) == "shared" && si) {
            uint32_t group;
            if (!parse_integer(std::string_view(si.value()), group))
                cell_error(
                    part, at,
                    "shared formula index '" + std::string(si.value()) + "' is not a number");
            if (attribute(f, "ref"))
                out.shared_masters.push_back({group, {at, text}});
            else if (text.empty())
                out.shared_uses.push_back({cell.get(), group});
        }
        // A formula is set from the text when there is some, or when there is no si at all, so an
        // empty plain f gives "="; an empty shared use gets its formula only in read_sheet.
        if (!text.empty() || !attribute(f, "si")) cell->set_formula(formula_text(text));
    }
    out.cells.add(std::move(cell));
}

void read_rows(char* text, size_t size, const std::string& part, const Context& cx,
               RowsPiece& out) {
    pugi::xml_document doc;
    parse_xml(doc, text, size, part, true, true);
    CellBatch batch;
    // Rows count from 0, so an unnumbered first row becomes 1. known says whether row is a real
    // sheet number or still relative to the piece's start.
    uint32_t row = 0;
    bool known = false;
    for (pugi::xml_node r = doc.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_name(r.name()) != "row") continue;
        RowDimension dim{0};
        dim.height = std::nan("");  // the sheet's default, once every piece is in
        bool has_dim = false, numbered = false;
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute()) {
            std::string_view n = local_name(a.name());
            if (n == "r") {
                uint32_t number;
                // Row numbers must lie in 1..kMaxRows; a later unnumbered row takes the number
                // after this one.
                if (!parse_integer(std::string_view(a.value()), number) || number == 0 ||
                    number > kMaxRows)
                    throw ReadError(part + ": row number '" + std::string(a.value()) +
                                    "' is beyond the format's limits");
                row = number;
                numbered = true;
            } else if (n == "ht") {
                dim.height = number_attribute(a, dim.height);
                has_dim = true;
            } else if (n == "hidden") {
                dim.hidden = flag(a);
                has_dim = true;
            } else if (n == "outlineLevel") {
                parse_integer(std::string_view(a.value()), dim.level);
                has_dim = true;
            } else if (n == "collapsed") {
                dim.collapsed = flag(a);
                has_dim = true;
            } else if (n == "customFormat" && flag(a)) {
                // The row's s attribute counts as its style only when customFormat is set, and it
                // goes through style_attribute, so 0 gives none.
                dim.style = style_attribute(attribute(r, "s"));
            }
        }
        // Example: a piece that begins with two rows without r numbers them 1 and 2 with
        // leading_rows 2, and a third row with r="40" makes known true and ends the leading run.
        if (!numbered) ++row;
        if (numbered) known = true;
        if (!known && out.leading_open) {
            ++out.leading_rows;
        } else {
            out.leading_open = false;
        }
        // Row records are kept only when the whole sheet is read, for rows with a height, outline
        // or hidden attribute or with a custom style.
        if ((has_dim || dim.style) && cx.detail == Detail::Whole) {
            dim.row_num = row;
            dim.listed = has_dim;  // a record for a style alone is not one the export lists
            out.rows.push_back(dim);
        }
        // The last column given, so a cell without r goes in the next column: cells without refs
        // in a row fall in A, B, C and so on.
        uint16_t column = 0;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || !is_letter_name(local_name(c.name()), 'c'))
                continue;
            CellAttributes attrs = cell_attributes(c);
            // The default position is the next column of the current row, and a ref overrides it.
            Coordinate at{row, uint16_t(column + 1)};
            if (const char* ref = attrs.ref) {
                bool beyond = false;
                std::optional<Coordinate> parsed = parse_cell_reference(ref, &beyond);
                if (!parsed)
                    throw ReadError(part + ": cell reference '" + std::string(ref) + "' " +
                                    (beyond ? "is beyond the format's limits" : "is not valid"));
                at = *parsed;
                if (!known) {  // the cells number the row after all
                    row = at.row;
                    known = true;
                    out.leading_open = false;
                }
                // A cell must lie in its row: in a row with r="5", a cell C6 is refused.
                if (at.row != row)
                    throw ReadError(part + ": cell " + ref + " is not in its row " +
                                    std::to_string(row));
            } else if (column >= kMaxColumns) {
                throw ReadError(part + ": a cell of row " + std::to_string(row) +
                                " is beyond the format's limits");
            }
            // The next cell without a ref follows this one, even after a ref jumped ahead: after
            // C5 comes D5.
            column = at.column;
            // Cells read before any number is known are counted, so that renumber shifts exactly
            // the first leading_cells entries, which were added in reading order.
            if (!known) ++out.leading_cells;
            read_cell(c, attrs, at, part, cx, batch, out);
        }
    }
    // This is local to the piece unless something in it gave a row number.
    out.last_row = row;
}

// The rows of a piece that began without a row number, numbered on from `base`.
void renumber(RowsPiece& piece, uint32_t base, const std::string& part) {
    // A base of 0 means no rows came before, as for the first piece, so the local numbers already
    // stand.
    if (base == 0) return;
    // Checked in 64 bits: the base plus the leading rows must stay within kMaxRows.
    if (uint64_t(base) + piece.leading_rows > kMaxRows)
        throw ReadError(part + ": a row is beyond the format's limits");
    // Example: with base 10, cells of local rows 1 and 2 move to rows 11 and 12. Each entry's key
    // is rebuilt from the new coordinate, so lookups by key, as in attach_links, find the new row.
    for (size_t i = 0; i < piece.leading_cells; ++i) {
        CellStore::Entry& e = piece.cells.entries[i];
        Coordinate at = e.cell->coordinate();
        e.cell->set_coordinate({at.row + base, at.column});
        e.key = e.cell->coordinate().key();
    }
    // Only records numbered within the leading run are shifted; later records already carry real
    // numbers.
    for (RowDimension& d : piece.rows)
        if (d.row_num <= piece.leading_rows) d.row_num += base;
    // A piece with no number anywhere ends at base plus its local count, and the next piece
    // numbers on from there.
    if (piece.leading_open) piece.last_row += base;
}

void read_columns(pugi::xml_node cols, SheetParts& sheet, const std::string& part) {
    for (pugi::xml_node col : cols.children()) {
        if (local_name(col.name()) != "col") continue;
        uint32_t min = 0, max = 0;
        // min and max must form a range inside 1..kMaxColumns, so "3":"1" or "0":"2" is refused.
        if (!parse_integer(std::string_view(attribute(col, "min").value()), min) ||
            !parse_integer(std::string_view(attribute(col, "max").value()), max) || min == 0 ||
            min > max || max > kMaxColumns)
            throw ReadError(part + ": column range " + attribute(col, "min").value() + ":" +
                            attribute(col, "max").value() + " is beyond the format's limits");
        ColumnDimension dim{0};
        // The width falls back to the sheet's default, which read_outline has already read from
        // sheetFormatPr before calling this.
        dim.width = number_attribute(attribute(col, "width"), sheet.columns.default_width);
        dim.hidden = flag(attribute(col, "hidden"));
        dim.collapsed = flag(attribute(col, "collapsed"));
        parse_integer(std::string_view(attribute(col, "outlineLevel").value()), dim.level);
        dim.style = style_attribute(attribute(col, "style"));
        // Each column of min..max gets its own copy, so a range of 2..4 fills three entries; a
        // later col element overwrites earlier ones for the same columns.
        for (uint32_t c = min; c <= max; ++c) {
            dim.col_num = uint16_t(c);
            sheet.columns.columns[uint16_t(c)] = dim;
        }
    }
}

// The parts of a sheet around its cells: default sizes and columns (when the whole sheet is
// read) and merged ranges.
void read_outline(pugi::xml_node root, const Context& cx, SheetParts& sheet,
                  const std::string& part,
                  const std::unordered_map<std::string, Relationship>& rels) {
    // The view, links, rules, defaults and columns are read only for the whole sheet; merged
    // ranges are read in either case.
    if (cx.detail == Detail::Whole) {
        read_view(root, sheet.view);
        sheet.links = read_links(root, rels);
        read_rules(root, part, sheet.rules);
        // The defaults must come before the columns, since read_columns falls back to the default
        // width.
        if (pugi::xml_node format = child(root, "sheetFormatPr")) {
            sheet.rows.default_height =
                number_attribute(attribute(format, "defaultRowHeight"), sheet.rows.default_height);
            sheet.columns.default_width =
                number_attribute(attribute(format, "defaultColWidth"), sheet.columns.default_width);
        }
        for (pugi::xml_node cols : root.children())
            if (local_name(cols.name()) == "cols") read_columns(cols, sheet, part);
    }
    for (pugi::xml_node merges : root.children()) {
        if (local_name(merges.name()) != "mergeCells") continue;
        for (pugi::xml_node m : merges.children()) {
            if (local_name(m.name()) != "mergeCell") continue;
            std::string_view ref = attribute(m, "ref").value();
            size_t colon = ref.find(':');
            std::string_view a = ref.substr(0, colon);
            // A single reference such as "B2" makes a one-cell range.
            std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
            auto from = parse_cell_reference(a), to = parse_cell_reference(b);
            if (!from || !to)
                throw ReadError(part + ": merged range '" + std::string(ref) + "' is not valid");
            // Corners are put in order, so "C3:A1" gives rows 1 to 3 and columns 1 to 3.
            sheet.merges.push_back({std::min(from->row, to->row), std::max(from->row, to->row),
                                    std::min(from->column, to->column),
                                    std::max(from->column, to->column)});
        }
    }
}

// Each link onto its cell; a link on a place without a cell gets an empty one.
void attach_links(std::vector<LinkRead>& links, FreshCells& cells) {
    if (links.empty()) return;
    // Maps each link's cell key to its index; when two links fall on the same cell, only the later
    // one is kept.
    std::unordered_map<uint64_t, size_t> at;
    for (size_t i = 0; i < links.size(); ++i) at[links[i].at.key()] = i;
    for (CellStore::Entry& e : cells.entries) {
        auto it = at.find(e.key);
        if (it == at.end()) continue;
        e.cell->set_hyperlink(std::make_shared<const Hyperlink>(std::move(links[it->second].link)));
        // Erasing each match leaves in the map only the links whose place has no cell.
        at.erase(it);
    }
    for (auto& [key, i] : at) {
        CellRef cell = CellRef::make(links[i].at);
        cell->set_hyperlink(std::make_shared<const Hyperlink>(std::move(links[i].link)));
        cells.add(std::move(cell));
        cells.ascending = false;  // added after the rows: the store sorts them in
    }
}

}  // namespace

SheetRef read_sheet(const Context& cx, const SheetEntry& entry, std::vector<bool>& styles_used) {
    SheetParts parts;
    const std::string& part = entry.part;
    std::vector<RowsPiece> pieces, wave;
    std::unordered_map<std::string, Relationship> rels;
    // Relationships are read only for the whole sheet, so the comments and tables read from them
    // below are too.
    if (cx.detail == Detail::Whole) rels = read_relationships(cx.archive, part, true);
    stream_region(
        cx.archive, part, "worksheet", "sheetData", "row",
        {
            .begin_wave =
                [&](size_t n) {
                    // Each piece of a wave gets its own slot, so pieces parsed side by side never
                    // write to the same RowsPiece.
                    wave.clear();
                    wave.resize(n);
                },
            .piece = [&](size_t i, char* text,
                         size_t size) { read_rows(text, size, part, cx, wave[i]); },
            .end_wave =
                [&] {
                    // Appended in wave order, so pieces stays in document order, which the
                    // numbering pass below relies on.
                    for (RowsPiece& p : wave) pieces.push_back(std::move(p));
                    wave.clear();
                },
            .outline = [&](pugi::xml_node root) { read_outline(root, cx, parts, part, rels); },
        });
    // A pass in document order in which each piece numbers on from the last row of the piece
    // before: after a piece that ends at 10, a piece that starts unnumbered with local rows 1..3
    // gets rows 11..13.
    uint32_t last = 0;
    std::map<uint32_t, SharedMaster> masters;
    for (RowsPiece& p : pieces) {
        renumber(p, last, part);
        last = p.last_row;
        // try_emplace keeps the first master of each group, the one from the earliest piece.
        for (auto& [group, master] : p.shared_masters)
            masters.try_emplace(group, std::move(master));
        // The piece's used formats are ORed into the caller's list, which grows to the longest.
        styles_used.resize(std::max(styles_used.size(), p.styles_used.size()));
        for (size_t i = 0; i < p.styles_used.size(); ++i)
            if (p.styles_used[i]) styles_used[i] = true;
        for (RowDimension& d : p.rows) {
            // Heights left NaN while the rows were read are filled now, because the default height
            // is known only once the outline is read; a later record for the same row replaces an
            // earlier one.
            if (std::isnan(d.height)) d.height = parts.rows.default_height;
            parts.rows.rows[d.row_num] = d;
        }
    }
    std::vector<FreshCells*> cells_of(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        RowsPiece& p = pieces[i];
        cells_of[i] = &p.cells;
        // Shared formulas are resolved only after every piece is in, since a group's master may
        // sit in a different piece from its uses. The master's text is shifted by the distance
        // between the cells: a master at B2 and a use at B5 give 3 rows and 0 columns.
        for (const SharedUse& use : p.shared_uses) {
            auto it = masters.find(use.group);
            if (it == masters.end()) continue;  // a group without its first cell: no formula
            Coordinate at = use.cell->coordinate();
            use.cell->set_formula(
                formula_text(shift_formula(it->second.formula, int64_t(at.row) - it->second.at.row,
                                           int64_t(at.column) - it->second.at.column)));
        }
    }
    FreshCells cells;
    // All pieces' cells are joined into one store, in piece order.
    cells.append_all(cells_of);
    std::vector<RowsPiece>().swap(pieces);  // their room, now that the cells have moved out
    // Comments and tables are reached only through the sheet's relationships, chosen by
    // relationship type.
    for (auto& [id, rel] : rels) {
        if (rel.type == "comments")
            read_comments(cx.archive, rel.target, parts.comments);
        else if (rel.type == "table")
            read_table(cx.archive, rel.target, parts.rules.tables);
    }
    // Links are attached after the cells are joined, so a link can find a cell from any piece.
    attach_links(parts.links, cells);
    // A repeat-rows setting from the book's entry goes into the print setup, which is made here if
    // the sheet had none.
    if (entry.repeat_rows) {
        if (!parts.view.print) parts.view.print = PrintSetup();
        parts.view.print->repeat_rows = entry.repeat_rows;
    }
    auto sheet = SheetRef::make(entry.name, entry.state, std::move(parts.merges), std::move(cells));
    sheet->row_dimensions = std::move(parts.rows);
    sheet->column_dimensions = std::move(parts.columns);
    sheet->comments = std::move(parts.comments);
    sheet->view = std::move(parts.view);
    sheet->rules = std::move(parts.rules);
    // In the file's order of ranges: the relationships come unordered.
    std::ranges::sort(sheet->rules.tables, {}, [](const Table& t) {
        return std::pair(t.range.first_row, t.range.first_col);
    });
    return sheet;
}

}  // namespace plexa::xlsx
