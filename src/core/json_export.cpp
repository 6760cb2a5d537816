#include "core/json_export.hpp"

#include <array>
#include <charconv>
#include <cstring>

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

char* put(char* p, std::string_view s) noexcept {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

template <typename Int>
char* put_int(char* p, Int v) noexcept {
    return std::to_chars(p, p + 24, v).ptr;
}

void append_cell(const Coordinate& at, const CellData& c, JsonBuffer& out) {
    // The fixed head of the object in one claim: at most 40 bytes.
    char* p = out.claim(64);
    p = put(p, "{\"row\":");
    p = put_int(p, at.row);
    p = put(p, ",\"column\":");
    p = put_int(p, at.column);
    p = put(p, ",\"value\":");
    out.commit(p);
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

namespace {

// The two-character escapes; 'u' marks the six-character \u00XX form; 0 needs no escape.
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[size_t(c)] = 'u';
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    return t;
}();

char* put_escape(char* p, unsigned char c) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    *p++ = '\\';
    char e = kEscape[c];
    if (e != 'u') {
        *p++ = e;
        return p;
    }
    p = put(p, "u00");
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
    return p;
}

constexpr size_t kShortText = 4096;

}  // namespace

void append_json_string(std::string_view text, JsonBuffer& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    unsigned char seen = 0;
    if (text.size() <= kShortText) {
        // Room for the worst case (every byte a six-character escape) in one claim.
        char* p = out.claim(text.size() * 6 + 2);
        *p++ = '"';
        for (; s != end; ++s) {
            unsigned char c = *s;
            seen |= c;
            if (kEscape[c])
                p = put_escape(p, c);
            else
                *p++ = char(c);
        }
        *p++ = '"';
        out.commit(p);
    } else {
        // Long texts: copy the runs between escapes.
        out += '"';
        const auto* run = s;
        for (; s != end; ++s) {
            unsigned char c = *s;
            seen |= c;
            if (!kEscape[c]) continue;
            out.append(reinterpret_cast<const char*>(run), size_t(s - run));
            run = s + 1;
            char esc[6];
            out.append(esc, size_t(put_escape(esc, c) - esc));
        }
        out.append(reinterpret_cast<const char*>(run), size_t(end - run));
        out += '"';
    }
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
