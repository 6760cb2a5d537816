#include "core/json_export.hpp"

#include <charconv>

namespace plexa {

namespace {

template <typename Int>
void append_int(Int v, JsonBuffer& out) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

void append_bool(bool b, JsonBuffer& out) { out += b ? "true" : "false"; }

void append_number(double d, JsonBuffer& out) {
    out.scratch.clear();
    append_json_number(d, out.scratch);
    out += out.scratch;
}

void append_value(const CellValue& v, JsonBuffer& out) {
    switch (v.kind()) {
        case Kind::Empty:
            out += "null";
            break;
        case Kind::Text:
            append_json_string(v.as_text(), out);
            break;
        case Kind::Number:
            append_number(v.as_number(), out);
            break;
        case Kind::Integer:
            append_int(v.as_integer(), out);
            break;
        case Kind::Bool:
            append_bool(v.as_bool(), out);
            break;
        case Kind::DateTime:
            out.scratch.clear();
            append_datetime(v.as_datetime(), 'T', out.scratch);
            out += '"';
            out += out.scratch;
            out += '"';
            break;
    }
}

void append_cell(const Coordinate& at, const CellData& c, JsonBuffer& out) {
    out += "{\"row\":";
    append_int(at.row, out);
    out += ",\"column\":";
    append_int(at.column, out);
    out += ",\"value\":";
    append_value(c.value, out);
    if (auto* f = c.formula()) {
        out += ",\"formula\":";
        append_json_string(**f, out);
    }
    out += ",\"data_type\":";
    append_json_string(c.data_type(), out);
    if (auto* s = c.style()) {
        out += ",\"style_id\":";
        append_json_string(**s, out);
    }
    if (auto* h = c.hidden_value()) {
        out += ",\"hidden_value\":";
        append_json_string(**h, out);
    }
    out += '}';
}

// Shared shape of a row record and a column record.
void append_dimension(const char* num_key, uint64_t num, const char* size_key, double size,
                      bool hidden, bool collapsed, uint32_t level, JsonBuffer& out) {
    out += '"';
    append_int(num, out);
    out += "\":{\"";
    out += num_key;
    out += "\":";
    append_int(num, out);
    out += ",\"";
    out += size_key;
    out += "\":";
    append_number(size, out);
    out += ",\"hidden\":";
    append_bool(hidden, out);
    out += ",\"collapsed\":";
    append_bool(collapsed, out);
    out += ",\"level\":";
    append_int(level, out);
    out += '}';
}

// Expects the sheet's lock held shared with its cells in row-major order.
void append_sheet(const SheetData& s, JsonBuffer& out) {
    out += "{\"name\":";
    append_json_string(s.name, out);
    out += ",\"sheet_state\":";
    append_json_string(s.sheet_state, out);

    out += ",\"merge_cells\":[";
    for (size_t i = 0; i < s.merge_cells.size(); ++i) {
        const MergeRange& r = s.merge_cells[i];
        if (i) out += ',';
        out += '[';
        append_int(r.start_row, out);
        out += ',';
        append_int(r.end_row, out);
        out += ',';
        append_int(r.start_col, out);
        out += ',';
        append_int(r.end_col, out);
        out += ']';
    }

    out += "],\"cells\":[";
    bool first = true;
    for (const auto& e : s.cells.entries()) {
        if (!first) out += ',';
        first = false;
        SharedGuard g(e.cell->lock);
        append_cell(Coordinate::from_key(e.key), *e.cell, out);
    }

    out += "],\"row_dimensions\":{";
    if (!s.row_dimensions.rows.empty()) {
        out += "\"rows\":{";
        first = true;
        for (const auto& [num, d] : s.row_dimensions.rows) {
            if (!first) out += ',';
            first = false;
            append_dimension("row_num", num, "height", d.height, d.hidden, d.collapsed, d.level,
                             out);
        }
        out += "},";
    }
    out += "\"default_height\":";
    append_number(s.row_dimensions.default_height, out);

    out += "},\"column_dimensions\":{";
    if (!s.column_dimensions.columns.empty()) {
        out += "\"columns\":{";
        first = true;
        for (const auto& [num, d] : s.column_dimensions.columns) {
            if (!first) out += ',';
            first = false;
            append_dimension("col_num", num, "width", d.width, d.hidden, d.collapsed, d.level, out);
        }
        out += "},";
    }
    out += "\"default_width\":";
    append_number(s.column_dimensions.default_width, out);

    out += "},\"comments\":[";
    first = true;
    for (const auto& c : s.comments) {
        if (!first) out += ',';
        first = false;
        SharedGuard g(c->lock);
        out += "{\"row\":";
        append_int(c->coordinate.row, out);
        out += ",\"column\":";
        append_int(c->coordinate.column, out);
        out += ",\"author\":";
        append_json_string(c->author, out);
        out += ",\"text\":";
        append_json_string(c->text, out);
        out += '}';
    }
    out += "]}";
}

}  // namespace

void append_json_string(std::string_view text, JsonBuffer& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;  // start of the bytes not yet copied
    unsigned char seen = 0;
    for (; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        seen |= c;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, size_t(6));
            }
        }
    }
    out.append(run, end);
    out += '"';
    if (seen & 0x80) out.non_ascii = true;
}

void export_json(const SheetList& list, JsonBuffer& out) {
    out += "{\"sheets\":[";
    SharedGuard g(list.lock);
    for (size_t i = 0; i < list.sheets.size(); ++i) {
        if (i) out += ',';
        const SheetData& s = *list.sheets[i];
        SortedReadGuard sg(s);
        append_sheet(s, out);
    }
    out += "]}";
}

}  // namespace plexa
