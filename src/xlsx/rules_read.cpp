// The rules a sheet lays over its cells, read: data validations and conditional formats from the
// worksheet, tables from their parts. Rules the model has no kind for (custom validations,
// formula and icon-set formats...) are left out; a rule over several ranges becomes one per range.
#include <string>

#include "xlsx/escapes.hpp"
#include "xlsx/read_parts.hpp"
#include "xlsx/references.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

namespace {

// The ranges of a space-separated list ("A1:B2 D4"); throws on one that is not valid.
std::vector<CellRange> ranges_of(std::string_view sqref, const std::string& part) {
    // The loop cuts one piece up to the next space on each pass. The last piece has no space after
    // it, so npos leaves sqref empty and ends the loop.
    std::vector<CellRange> out;
    while (!sqref.empty()) {
        size_t space = sqref.find(' ');
        std::string_view ref = sqref.substr(0, space);
        sqref = space == std::string_view::npos ? std::string_view() : sqref.substr(space + 1);
        // Doubled, leading or trailing spaces give empty pieces, which are skipped rather than
        // refused.
        if (ref.empty()) continue;
        size_t colon = ref.find(':');
        std::string_view a = ref.substr(0, colon);
        // A piece without a colon is one cell, so both corners come from the same reference: "D4"
        // gives the range D4:D4.
        std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
        auto from = parse_cell_reference(a), to = parse_cell_reference(b);
        if (!from || !to) throw ReadError(part + ": range '" + std::string(ref) + "' is not valid");
        // The corners are ordered with min and max, so a reversed "B2:A1" yields rows 1..2 and
        // columns A..B, the same as "A1:B2".
        out.push_back({std::min(from->row, to->row), std::max(from->row, to->row),
                       std::min(from->column, to->column), std::max(from->column, to->column)});
    }
    // An empty sqref yields no ranges, so a rule without one is read but adds nothing in
    // read_rules.
    return out;
}

std::string text_of(pugi::xml_node n, std::string_view name) {
    std::string t = attribute(n, name).value();
    decode_escapes(t);
    return t;
}

// "FFRRGGBB" (or "RRGGBB") -> "RRGGBB"; theme and indexed colours, which the model does not
// name, as black.
std::string rgb_of(pugi::xml_node color) {
    // An ARGB value loses its alpha pair, so "FF1f4e79" becomes "1f4e79". After that, any length
    // other than six gives black.
    std::string_view v = attribute(color, "rgb").value();
    if (v.size() == 8) v.remove_prefix(2);
    if (v.size() != 6) return "000000";
    std::string out;
    // Each character goes through uint8_t before toupper, so a byte above 127 is not passed as a
    // negative value.
    for (char c : v) out += char(std::toupper(uint8_t(c)));
    return out;
}

// Fills v from one dataValidation element and returns whether it is kept. A type with no model
// kind, or an empty first formula, leaves the validation out.
bool read_validation(pugi::xml_node n, DataValidation& v) {
    std::string_view type = attribute(n, "type").value();
    auto kind = validation_kind_from_name(type);
    if (!kind) return false;  // none, custom
    v.kind = *kind;
    // The operator and error style keep v's defaults when the attribute is absent or has a name
    // the lookups do not know.
    if (auto op = comparison_from_name(attribute(n, "operator").value())) v.comparison = *op;
    if (auto style = error_style_from_name(attribute(n, "errorStyle").value()))
        v.error_style = *style;
    v.ignore_blank = flag(attribute(n, "allowBlank"));
    // dropdown is true unless showDropDown is set, so the file's flag is stored inverted.
    v.dropdown = !flag(attribute(n, "showDropDown"));
    v.formula1 = decoded_text(child(n, "formula1"));
    v.formula2 = decoded_text(child(n, "formula2"));
    v.input_title = text_of(n, "promptTitle");
    v.input_message = text_of(n, "prompt");
    v.error_title = text_of(n, "errorTitle");
    v.error_message = text_of(n, "error");
    // Every kept kind needs a first formula. An empty formula1 drops the whole validation, even
    // though the other fields were already read.
    return !v.formula1.empty();
}

// Fills f from one cfRule and returns whether its type is one the model holds. The caller discards
// f on false.
bool read_rule(pugi::xml_node r, ConditionalFormat& f) {
    std::string_view type = attribute(r, "type").value();
    uint32_t dxf = 0;
    // A dxfId becomes the style name "dxfN": dxfId="3" gives "dxf3". Without one that parses, the
    // rule has no style.
    if (parse_integer(std::string_view(attribute(r, "dxfId").value()), dxf)) {
        f.style = "dxf" + std::to_string(dxf);
        f.has_style = true;
    }
    // All formula children are gathered in order before the type is looked at, since cellIs takes
    // the first one or the first two.
    std::vector<std::string> formulas;
    for (pugi::xml_node x : r.children())
        if (local_name(x.name()) == "formula") formulas.push_back(decoded_text(x));
    if (type == "cellIs") {
        auto op = comparison_from_name(attribute(r, "operator").value());
        // When two_bounds holds for the operator, the rule needs two formulas; otherwise it needs
        // one. Too few drops the rule, which keeps the indexing below in bounds.
        if (!op || formulas.size() < (two_bounds(*op) ? 2u : 1u)) return false;
        f.kind = FormatKind::CellValue;
        f.comparison = *op;
        f.formula1 = formulas[0];
        if (two_bounds(*op)) f.formula2 = formulas[1];
        return true;
    }
    if (auto rule = text_rule_from_name(type)) {
        f.kind = FormatKind::Text;
        f.text_rule = *rule;
        f.text = text_of(r, "text");
        // A text rule with no text attribute is dropped.
        return !f.text.empty();
    }
    if (type == "colorScale" || type == "dataBar") {
        // The colours sit in a child element with the same name as the rule's type.
        pugi::xml_node body = child(r, type == "colorScale" ? "colorScale" : "dataBar");
        std::vector<std::string> colors;
        for (pugi::xml_node c : body.children())
            if (local_name(c.name()) == "color") colors.push_back(rgb_of(c));
        // Colour scales and data bars carry their own colours, so a dxfId read above is dropped
        // for them.
        f.has_style = false;
        if (type == "dataBar") {
            // A bar keeps only its first colour, and a bar with none is dropped.
            if (colors.empty()) return false;
            f.kind = FormatKind::DataBar;
            f.bar_color = colors[0];
            return true;
        }
        // Two colours give min and max. Three give a middle too: [red, yellow, green] gives min
        // red, mid_color yellow, max green. Any other count drops the rule.
        if (colors.size() != 2 && colors.size() != 3) return false;
        f.kind = FormatKind::ColorScale;
        f.min_color = colors.front();
        f.max_color = colors.back();
        if (colors.size() == 3) f.mid_color = colors[1];
        return true;
    }
    if (type == "top10") {
        f.kind = FormatKind::Top;
        // rank starts at 10 and is overwritten by a rank attribute that parses. percent and bottom
        // come from their own flags.
        f.rank = 10;
        parse_integer(std::string_view(attribute(r, "rank").value()), f.rank);
        f.percent = flag(attribute(r, "percent"));
        f.bottom = flag(attribute(r, "bottom"));
        return f.rank >= 1;
    }
    // Every other type returns false and is left out.
    return false;
}

}  // namespace

// Walks the worksheet's top-level children. Each kept validation or format is copied once per
// range of its sqref, so a rule on "A1:A5 C1:C5" becomes two entries that differ only in range.
void read_rules(pugi::xml_node root, const std::string& part, SheetRules& rules) {
    for (pugi::xml_node list : root.children()) {
        std::string_view name = local_name(list.name());
        if (name == "dataValidations") {
            for (pugi::xml_node n : list.children()) {
                DataValidation v;
                // Elements of other names, and validations that read_validation rejects, are
                // skipped before their sqref is parsed, so a skipped one never throws on a bad
                // range.
                if (local_name(n.name()) != "dataValidation" || !read_validation(n, v)) continue;
                for (const CellRange& r : ranges_of(attribute(n, "sqref").value(), part)) {
                    v.range = r;
                    rules.validations.push_back(v);
                }
            }
        } else if (name == "conditionalFormatting") {
            // The sqref sits on the conditionalFormatting element and is shared by all its
            // cfRules. It is parsed once, before any rule, so a bad range throws even when no rule
            // would be kept.
            std::vector<CellRange> ranges = ranges_of(attribute(list, "sqref").value(), part);
            for (pugi::xml_node r : list.children()) {
                // Each rule gets a fresh f, since read_rule sets only the fields its type uses.
                ConditionalFormat f;
                if (local_name(r.name()) != "cfRule" || !read_rule(r, f)) continue;
                for (const CellRange& range : ranges) {
                    f.range = range;
                    rules.formats.push_back(f);
                }
            }
        }
    }
}

// Loads one table part and appends one Table to out. It throws if ref is not exactly one range, if
// the name fails table_name_fault, or if the column count differs from the range's width.
void read_table(const Archive& archive, const std::string& name, std::vector<Table>& out) {
    Part part;
    pugi::xml_node root = load_part(archive, name, "table", part);
    Table t;
    // A ref that yields no ranges, or several, throws below.
    std::vector<CellRange> ranges = ranges_of(attribute(root, "ref").value(), name);
    if (ranges.size() != 1) throw ReadError(name + ": a table's range is not one range");
    t.range = ranges[0];
    // displayName is used first, and name only when displayName is empty.
    t.name = text_of(root, "displayName");
    if (t.name.empty()) t.name = text_of(root, "name");
    if (!table_name_fault(t.name).empty())
        throw ReadError(name + ": table name '" + t.name + "' is not valid");
    // Header and totals start at 1 and 0. Any nonzero count read sets the flag, so
    // headerRowCount="2" still means only that there is a header row.
    uint32_t header = 1, totals = 0;
    parse_integer(std::string_view(attribute(root, "headerRowCount").value()), header);
    parse_integer(std::string_view(attribute(root, "totalsRowCount").value()), totals);
    t.header = header != 0;
    t.totals = totals != 0;
    if (pugi::xml_node style = child(root, "tableStyleInfo")) t.style = text_of(style, "name");
    for (pugi::xml_node c : child(root, "tableColumns").children()) {
        if (local_name(c.name()) != "tableColumn") continue;
        TableColumn& column = t.columns.emplace_back();
        column.name = text_of(c, "name");
        column.totals_label = text_of(c, "totalsRowLabel");
        // "none" and "custom" are cleared, so totals_function holds only a named function or
        // nothing.
        column.totals_function = attribute(c, "totalsRowFunction").value();
        if (column.totals_function == "none" || column.totals_function == "custom")
            column.totals_function.clear();
    }
    // A range of B2:D9 spans columns 2..4, so it needs exactly 3 tableColumn entries.
    if (t.columns.size() != size_t(t.range.last_col - t.range.first_col) + 1)
        throw ReadError(name + ": table '" + t.name + "' has not one column per column of " +
                        range_reference(t.range.first_row, t.range.first_col, t.range.last_row,
                                        t.range.last_col));
    out.push_back(std::move(t));
}

}  // namespace plexa::xlsx
