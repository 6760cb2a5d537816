#include "core/json_export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/cursor.hpp"
#include "core/decimal.hpp"

namespace plexa {

void append_json_number(double d, std::string& out) {
    if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
    }
    if (std::signbit(d)) out += '-';
    if (d == 0) {
        out.append("0.0", 3);
        return;
    }
    ShortestDigits sd = shortest_digits(std::fabs(d));
    if (sd.exponent >= -5 && sd.exponent <= 15) {
        append_positional(sd, ".0", out);
        return;
    }
    out += sd.digits[0];
    if (sd.count > 1) {
        out += '.';
        out.append(sd.digits + 1, size_t(sd.count - 1));
    }
    out += 'e';
    out += sd.exponent < 0 ? '-' : '+';
    append_int(sd.exponent < 0 ? -sd.exponent : sd.exponent, out);
}

namespace {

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

// Bytes of `w` that are below 0x20, a quotation mark or a reverse solidus have their top bit
// set in the result; a few others may too, after such a byte (those only cost the exact path).
constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
inline uint64_t escape_candidates(uint64_t w) noexcept {
    auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((w - kOnes * 0x20) & ~w & kHigh) | zero_bytes(w ^ (kOnes * '"')) |
           zero_bytes(w ^ (kOnes * '\\'));
}

// Writes `text` quoted and escaped at p, with room for six bytes a byte plus two; ORs every
// byte into `seen`. Eight bytes at a time while none needs an escape.
char* put_json_string(char* p, std::string_view text, unsigned char& seen) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    uint64_t any = 0;
    *p++ = '"';
    while (end - s >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (escape_candidates(w)) break;
        std::memcpy(p, &w, 8);
        any |= w;
        s += 8;
        p += 8;
    }
    for (; s != end; ++s) {
        unsigned char c = *s;
        any |= c;
        if (kEscape[c])
            p = put_escape(p, c);
        else
            *p++ = char(c);
    }
    *p++ = '"';
    seen |= (any & kHigh) ? 0x80 : 0;
    return p;
}

// Column numbers in decimal, two digits at a time (a column has at most five).
char* put_column(char* p, uint16_t v) noexcept {
    static constexpr auto kPairs = [] {
        std::array<char, 200> t{};
        for (int i = 0; i < 100; ++i) {
            t[size_t(2 * i)] = char('0' + i / 10);
            t[size_t(2 * i + 1)] = char('0' + i % 10);
        }
        return t;
    }();
    auto pair = [&](unsigned n) { std::memcpy(p, &kPairs[2 * n], 2), p += 2; };
    if (v < 10) {
        *p++ = char('0' + v);
    } else if (v < 100) {
        pair(v);
    } else if (v < 1000) {
        *p++ = char('0' + v / 100);
        pair(v % 100);
    } else if (v < 10000) {
        pair(v / 100);
        pair(v % 100);
    } else {
        *p++ = char('0' + v / 10000);
        pair(v / 100 % 100);
        pair(v % 100);
    }
    return p;
}

// ',{"row":<row>,"column":' for one row: the same for every cell of the row, so it is made once
// a row and copied whole (32 bytes hold the longest).
class RowHead {
  public:
    const char* text(uint32_t row) noexcept {
        if (!made_ || row != row_) make(row);
        return text_;
    }
    size_t size() const noexcept { return size_; }

  private:
    void make(uint32_t row) noexcept {
        char* p = put(text_, ",{\"row\":");
        p = put_int(p, row);
        p = put(p, ",\"column\":");
        size_ = size_t(p - text_);
        row_ = row;
        made_ = true;
    }
    char text_[40] = {};
    size_t size_ = 0;
    uint32_t row_ = 0;
    bool made_ = false;
};

// The fixed head of a cell object, after a comma when it is not the first: at most 41 bytes
// (and 32 are always copied).
[[gnu::always_inline]] inline char* put_cell_head(char* p, bool comma, const Coordinate& at,
                                                  RowHead& head) noexcept {
    const char* text = head.text(at.row) + !comma;
    std::memcpy(p, text, 32);
    p += head.size() - !comma;
    p = put_column(p, at.column);
    return put(p, ",\"value\":");
}

// A one-letter data type that is written as it is: printable ASCII other than '"' and '\\'.
bool plain_code(std::string_view type) noexcept {
    if (type.size() != 1) return false;
    char c = type[0];
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// The usual cell in one claim: no texts out of line, a plain one-letter data type, and a value
// that is empty, an integer, a bool or a short text. False when the cell is not such a cell.
bool append_plain_cell(bool comma, const Coordinate& at, const CellData& c, RowHead& head,
                       JsonBuffer& out) {
    const CellValue& v = c.value;
    std::string_view type = c.data_type();
    if (c.extras() || !plain_code(type)) return false;
    size_t value_room = 16;  // "false", "null", an integer
    switch (v.kind()) {
        case Kind::Text:
            if (v.as_text().size() > kShortText) return false;
            value_room = v.as_text().size() * 6 + 2;
            break;
        case Kind::Number:
        case Kind::DateTime:
            return false;
        default:
            break;
    }
    char* p = put_cell_head(out.claim(41 + value_room + 20), comma, at, head);
    unsigned char seen = 0;
    switch (v.kind()) {
        case Kind::Text:
            p = put_json_string(p, v.as_text(), seen);
            break;
        case Kind::Integer:
            p = put_int(p, v.as_integer());
            break;
        case Kind::Bool:
            p = put(p, v.as_bool() ? "true" : "false");
            break;
        default:
            p = put(p, "null");
            break;
    }
    p = put(p, ",\"data_type\":\"");
    *p++ = type[0];
    p = put(p, "\"}");
    out.commit(p);
    if (seen & 0x80) out.note_non_ascii(v.as_text());
    return true;
}

void append_cell(bool comma, const Coordinate& at, const CellData& c, RowHead& head,
                 JsonBuffer& out) {
    if (append_plain_cell(comma, at, c, head, out)) return;
    out.commit(put_cell_head(out.claim(41), comma, at, head));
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

// Whether any row or column record is one the export shows (not one made only for a style or an
// outline level).
template <typename Map>
bool any_listed(const Map& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const auto& r) { return r.second.listed; });
}

// How many cell records ahead the export asks the memory for.
constexpr size_t kAhead = 8;

// Expects the sheet's lock held shared with its cells in row-major order.
void append_sheet(const SheetData& s, RecordReads reads, JsonBuffer& out) {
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
    const auto& entries = s.cells.entries();
    RowHead head;
    for (size_t i = 0; i < entries.size(); ++i) {
        // A lock is a full barrier, so the next records are fetched ahead of it by hand.
        if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].cell, 1);
        const auto& e = entries[i];
        ReadGuard g(e.cell->lock, reads);
        append_cell(i != 0, Coordinate::from_key(e.key), *e.cell, head, out);
    }
    bool first = true;

    out += "],\"row_dimensions\":{";
    if (any_listed(s.row_dimensions.rows)) {
        out += "\"rows\":{";
        first = true;
        for (const auto& [num, d] : s.row_dimensions.rows) {
            if (!d.listed) continue;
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
    if (any_listed(s.column_dimensions.columns)) {
        out += "\"columns\":{";
        first = true;
        for (const auto& [num, d] : s.column_dimensions.columns) {
            if (!d.listed) continue;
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
        ReadGuard g(c->lock, reads);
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
    if (text.size() <= kShortText) {
        // Room for the worst case (every byte a six-character escape) in one claim.
        unsigned char seen = 0;
        out.commit(put_json_string(out.claim(text.size() * 6 + 2), text, seen));
        if (seen & 0x80) out.note_non_ascii(text);
        return;
    }
    // Long texts: copy the runs between escapes, each tallied once written (the storage may take
    // written bytes over between two runs).
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    const auto* run = s;
    auto flush = [&](const unsigned char* upto) {
        std::string_view piece(reinterpret_cast<const char*>(run), size_t(upto - run));
        out += piece;
        out.note_non_ascii(piece);
    };
    for (; s != end; ++s) {
        unsigned char c = *s;
        if (!kEscape[c]) continue;
        flush(s);
        run = s + 1;
        char esc[6];
        out.append(esc, size_t(put_escape(esc, c) - esc));
    }
    flush(end);
    out += '"';
}

size_t json_size_hint(const SheetList& list) {
    SharedGuard g(list.lock);
    size_t cells = 0;
    for (const SheetRef& s : list.sheets) {
        SharedGuard sg(s->lock);
        cells += s->cells.size();
    }
    return 4096 + cells * 64;
}

static void export_records(const SheetList& list, RecordReads reads, JsonBuffer& out) {
    SharedGuard g(list.lock);
    out += "{\"sheets\":[";
    for (size_t i = 0; i < list.sheets.size(); ++i) {
        if (i) out += ',';
        const SheetData& s = *list.sheets[i];
        SortedReadGuard sg(s);
        append_sheet(s, reads, out);
    }
    out += "]}";
}

void export_json(const SheetList& list, JsonBuffer& out) {
    export_records(list, RecordReads::Locked, out);
}

void export_json(const SheetList& list, StableReads, JsonBuffer& out) {
    export_records(list, RecordReads::Stable, out);
}

}  // namespace plexa
