// The rules a sheet lays over its cells, as worksheet elements: conditionalFormatting and
// dataValidations after the merged ranges, tableParts at the end of the sheet.
#include <string>

#include "xlsx/parts.hpp"
#include "xlsx/styles.hpp"

namespace plexa::xlsx {

namespace {

// Claims room for a space, the name, '=', two quotes and the escaped value; text_room gives the
// bound for the escaped value.
void put_attr(PartBuffer& out, std::string_view name, std::string_view value) {
    char* p = out.claim(name.size() + 4 + text_room(value.size()));
    *p++ = ' ';
    p = put(p, name);
    p = put(p, "=\"");
    p = put_attribute(p, value);
    out.commit(put(p, "\""));
}

void put_attr(PartBuffer& out, std::string_view name, uint64_t value) {
    // The number becomes text first; the temporary string lives until the call returns.
    put_attr(out, name, std::string_view(std::to_string(value)));
}

void put_element(PartBuffer& out, std::string_view name, std::string_view text) {
    // Room is the name twice, plus the five bytes of '<', '>', "</" and '>', plus the escaped
    // text.
    char* p = out.claim(2 * name.size() + 5 + text_room(text.size()));
    *p++ = '<';
    p = put(p, name);
    *p++ = '>';
    p = put_text(p, text);
    p = put(p, "</");
    p = put(p, name);
    out.commit(put(p, ">"));
}

std::string sqref(const CellRange& r) {
    return range_reference(r.first_row, r.first_col, r.last_row, r.last_col);
}

void put_color(PartBuffer& out, std::string_view rgb) {
    out += "<color";
    // The rgb attribute puts alpha first, so "FF" makes a six-digit color opaque: "ABCDEF" becomes
    // "FFABCDEF".
    put_attr(out, "rgb", "FF" + std::string(rgb));
    out += "/>";
}

// The formula a text rule tests, on the range's first cell as every rule's formulas are.
std::string text_rule_formula(const ConditionalFormat& f) {
    // Like every rule's formulas, this one names the range's first cell. For range B2:B9, Contains
    // gives NOT(ISERROR(SEARCH(t,B2))), where t is the text as formula_string spells it; SEARCH
    // makes the test ignore case.
    std::string cell = cell_reference(f.range.first_row, f.range.first_col);
    std::string text = formula_string(f.text);
    switch (f.text_rule) {
        case TextRule::Contains:
            return "NOT(ISERROR(SEARCH(" + text + "," + cell + ")))";
        case TextRule::NotContains:
            return "ISERROR(SEARCH(" + text + "," + cell + "))";
        case TextRule::BeginsWith:
            return "LEFT(" + cell + ",LEN(" + text + "))=" + text;
        case TextRule::EndsWith:
            return "RIGHT(" + cell + ",LEN(" + text + "))=" + text;
    }
    return {};
}

// The operator a text rule names beside its type.
std::string_view text_rule_operator(TextRule r) {
    switch (r) {
        case TextRule::Contains:
            return "containsText";
        case TextRule::NotContains:
            return "notContains";
        case TextRule::BeginsWith:
            return "beginsWith";
        case TextRule::EndsWith:
            return "endsWith";
    }
    return {};
}

void put_rule(const ConditionalFormat& f, const StylesPart& styles, size_t priority,
              PartBuffer& out) {
    out += "<cfRule";
    switch (f.kind) {
        case FormatKind::CellValue:
            put_attr(out, "type", "cellIs");
            break;
        case FormatKind::Text:
            put_attr(out, "type", text_rule_name(f.text_rule));
            break;
        case FormatKind::ColorScale:
            put_attr(out, "type", "colorScale");
            break;
        case FormatKind::DataBar:
            put_attr(out, "type", "dataBar");
            break;
        case FormatKind::Top:
            put_attr(out, "type", "top10");
            break;
    }
    // dxfId is written only when the rule has a style and the styles part has a differential
    // format for it. Attributes go in the order type, dxfId, priority, then the kind's own.
    if (f.has_style)
        if (std::optional<uint32_t> dxf = styles.dxf(f.style)) put_attr(out, "dxfId", *dxf);
    put_attr(out, "priority", priority);
    switch (f.kind) {
        case FormatKind::CellValue:
            put_attr(out, "operator", comparison_name(f.comparison));
            out += ">";
            put_element(out, "formula", f.formula1);
            // The second formula is written only when two_bounds says the comparison has two.
            if (two_bounds(f.comparison)) put_element(out, "formula", f.formula2);
            break;
        case FormatKind::Text:
            put_attr(out, "operator", text_rule_operator(f.text_rule));
            // The text goes both in the attribute and, spelled as a formula text, inside the
            // generated formula.
            put_attr(out, "text", f.text);
            out += ">";
            put_element(out, "formula", text_rule_formula(f));
            break;
        case FormatKind::ColorScale:
            // There are two stops, or three with a 50th-percentile middle when a mid color is set.
            // The colors follow in the same order as the stops.
            out += "><colorScale><cfvo type=\"min\"/>";
            if (!f.mid_color.empty()) out += "<cfvo type=\"percentile\" val=\"50\"/>";
            out += "<cfvo type=\"max\"/>";
            put_color(out, f.min_color);
            if (!f.mid_color.empty()) put_color(out, f.mid_color);
            put_color(out, f.max_color);
            out += "</colorScale>";
            break;
        case FormatKind::DataBar:
            out += "><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>";
            put_color(out, f.bar_color);
            out += "</dataBar>";
            break;
        case FormatKind::Top:
            // A top rule has no children, so it closes itself and returns before the closing tag
            // below.
            put_attr(out, "rank", f.rank);
            if (f.percent) put_attr(out, "percent", "1");
            if (f.bottom) put_attr(out, "bottom", "1");
            out += "/>";
            return;
    }
    out += "</cfRule>";
}

}  // namespace

void write_conditional_formats(const SheetRules& rules, const StylesPart& styles, PartBuffer& out) {
    // Each format gets its own conditionalFormatting element, and priorities run 1, 2, 3 in list
    // order across the sheet. A lower number takes precedence in the format.
    size_t priority = 0;
    for (const ConditionalFormat& f : rules.formats) {
        out += "<conditionalFormatting";
        put_attr(out, "sqref", sqref(f.range));
        out += ">";
        put_rule(f, styles, ++priority, out);
        out += "</conditionalFormatting>";
    }
}

void write_data_validations(const SheetRules& rules, PartBuffer& out) {
    // With no validations nothing is written, not even an empty element.
    if (rules.validations.empty()) return;
    out += "<dataValidations";
    put_attr(out, "count", rules.validations.size());
    out += ">";
    for (const DataValidation& v : rules.validations) {
        out += "<dataValidation";
        put_attr(out, "type", validation_kind_name(v.kind));
        // Attributes at the format's defaults are left out: errorStyle for Stop and operator for
        // Between. Lists get no operator at all.
        if (v.error_style != ErrorStyle::Stop)
            put_attr(out, "errorStyle", error_style_name(v.error_style));
        if (v.kind != ValidationKind::List && v.comparison != Comparison::Between)
            put_attr(out, "operator", comparison_name(v.comparison));
        if (v.ignore_blank) put_attr(out, "allowBlank", "1");
        // The attribute hides the drop-down, against its name.
        if (v.kind == ValidationKind::List && !v.dropdown) put_attr(out, "showDropDown", "1");
        // The input prompt is turned on only when it has a title or a message, while error
        // messages are always turned on.
        if (!v.input_title.empty() || !v.input_message.empty())
            put_attr(out, "showInputMessage", "1");
        put_attr(out, "showErrorMessage", "1");
        if (!v.error_title.empty()) put_attr(out, "errorTitle", v.error_title);
        if (!v.error_message.empty()) put_attr(out, "error", v.error_message);
        if (!v.input_title.empty()) put_attr(out, "promptTitle", v.input_title);
        if (!v.input_message.empty()) put_attr(out, "prompt", v.input_message);
        put_attr(out, "sqref", sqref(v.range));
        out += ">";
        put_element(out, "formula1", v.formula1);
        // Lists never get a second formula; other kinds get one only when the comparison has two
        // bounds.
        if (v.kind != ValidationKind::List && two_bounds(v.comparison))
            put_element(out, "formula2", v.formula2);
        out += "</dataValidation>";
    }
    out += "</dataValidations>";
}

void write_table_parts(size_t tables, size_t first_relation, PartBuffer& out) {
    // With no tables nothing is written. Ids run on from first_relation: first_relation 5 with 2
    // tables gives rId5 and rId6.
    if (!tables) return;
    out += "<tableParts";
    put_attr(out, "count", tables);
    out += ">";
    for (size_t i = 0; i < tables; ++i) {
        out += "<tablePart";
        put_attr(out, "r:id", "rId" + std::to_string(first_relation + i));
        out += "/>";
    }
    out += "</tableParts>";
}

// The table's name is written as both name and displayName, and `id` comes from the caller.
void write_table(const Table& t, size_t id, PartBuffer& out) {
    out += kXmlDeclaration;
    out += "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    put_attr(out, "id", id);
    put_attr(out, "name", t.name);
    put_attr(out, "displayName", t.name);
    put_attr(out, "ref", sqref(t.range));
    // The header and totals counts are written only when they differ from the defaults of one
    // header row and no totals row.
    if (!t.header) put_attr(out, "headerRowCount", "0");
    if (t.totals) put_attr(out, "totalsRowCount", "1");
    out += ">";
    if (t.header) {
        // The filter covers the header and the data but not the totals row: A1:C10 with totals is
        // filtered over A1:C9. A table without a header gets no filter.
        CellRange filtered = t.range;
        filtered.last_row -= t.totals;
        out += "<autoFilter";
        put_attr(out, "ref", sqref(filtered));
        out += "/>";
    }
    out += "<tableColumns";
    put_attr(out, "count", t.columns.size());
    out += ">";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const TableColumn& c = t.columns[i];
        out += "<tableColumn";
        // Column ids run from 1 in column order.
        put_attr(out, "id", i + 1);
        put_attr(out, "name", c.name);
        if (!c.totals_label.empty()) put_attr(out, "totalsRowLabel", c.totals_label);
        if (!c.totals_function.empty()) put_attr(out, "totalsRowFunction", c.totals_function);
        out += "/>";
    }
    out += "</tableColumns>";
    // Style info is written only when the table names a style, and its stripes are always set to
    // rows only.
    if (!t.style.empty()) {
        out += "<tableStyleInfo";
        put_attr(out, "name", t.style);
        out +=
            " showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
            "showColumnStripes=\"0\"/>";
    }
    out += "</table>";
}

}  // namespace plexa::xlsx
