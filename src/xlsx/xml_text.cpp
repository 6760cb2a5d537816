/*
 * Writes XML output into raw character buffers. Each put_ function writes its value at p and
 * returns the position just past what it wrote, so calls chain, and the caller must have room for
 * the result beforehand. PartBuffer::grow supplies that room. put_text and put_attribute share one
 * escaping loop driven by a per-byte class table, put_number writes doubles in their shortest
 * form, and put_cell_ref writes a column-letters-then-row reference.
 */
#include "xlsx/xml_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

namespace plexa::xlsx {

// The capacity at least doubles and is never below 4096 bytes, so repeated appends copy in
// amortized linear time; only the first size_ bytes are carried over. For example, size 100,
// capacity 4096 and n 5000 give 8192.
void PartBuffer::grow(size_t n) {
    size_t capacity = std::max({size_ + n, capacity_ * 2, size_t(4096)});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

namespace {

// What a byte needs: 0 nothing; 'e' an entity or reference (in attributes or always);
// 'x' the _xHHHH_ escape; '_' a look at what follows; 0xEF a look for U+FFFE and U+FFFF.
enum : uint8_t { kPlain = 0, kEntity = 1, kAttributeOnly = 2, kEscape = 3, kLook = 4 };

// Control bytes below 0x20 take the _xHHHH_ escape, except tab and newline, which are written as
// they are in text but as character references in attributes, and carriage return, which is always
// a reference.
constexpr auto kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[size_t(c)] = kEscape;
    t['\t'] = kAttributeOnly;
    t['\n'] = kAttributeOnly;
    t['\r'] = kEntity;
    t['&'] = kEntity;
    t['<'] = kEntity;
    t['>'] = kEntity;
    t['"'] = kAttributeOnly;
    t['_'] = kLook;
    t[0xEF] = kLook;
    return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Always writes seven bytes, the code as four uppercase hex digits between _x and _; code 1
// becomes _x0001_.
char* put_escape(char* p, unsigned code) noexcept {
    char e[] = {'_', 'x', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15],
                kHex[code & 15], '_'};
    std::memcpy(p, e, 7);
    return p + 7;
}

bool is_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_xHHHH_" starts at s (s[0] is '_').
bool looks_escaped(const char* s, const char* end) noexcept {
    return end - s >= 7 && s[1] == 'x' && is_hex(s[2]) && is_hex(s[3]) && is_hex(s[4]) &&
           is_hex(s[5]) && s[6] == '_';
}

template <bool Attribute>
char* put_escaped(char* p, std::string_view text) noexcept {
    const char* s = text.data();
    const char* end = s + text.size();
    while (s != end) {
        // The clean run up to the next byte that may need something.
        const char* run = s;
        while (s != end) {
            uint8_t k = kClass[static_cast<unsigned char>(*s)];
            // In text, tab, newline and the double quote stay in the clean run and are copied
            // unchanged.
            if (k != kPlain && (Attribute || k != kAttributeOnly)) break;
            ++s;
        }
        std::memcpy(p, run, size_t(s - run));
        p += s - run;
        if (s == end) break;
        unsigned char c = static_cast<unsigned char>(*s);
        switch (kClass[c]) {
            case kEntity:
            case kAttributeOnly:
                switch (c) {
                    case '&': p = put(p, "&amp;"); break;
                    case '<': p = put(p, "&lt;"); break;
                    case '>': p = put(p, "&gt;"); break;
                    case '"': p = put(p, "&quot;"); break;
                    case '\t': p = put(p, "&#9;"); break;
                    case '\n': p = put(p, "&#10;"); break;
                    default: p = put(p, "&#13;"); break;
                }
                ++s;
                break;
            case kEscape:
                p = put_escape(p, c);
                ++s;
                break;
            default:
                if (c == '_') {
                    // An underscore that begins something reading as _xHHHH_ is itself written as
                    // _x005F_, so decoding escapes gives the literal text back.
                    p = looks_escaped(s, end) ? put(p, "_x005F_") : (*p++ = '_', p);
                    ++s;
                } else if (end - s >= 3 && static_cast<unsigned char>(s[1]) == 0xBF &&
                           (static_cast<unsigned char>(s[2]) & 0xFE) == 0xBE) {
                    p = put_escape(p, 0xFFFE | (static_cast<unsigned char>(s[2]) & 1));
                    s += 3;
                } else {
                    *p++ = char(c);
                    ++s;
                }
        }
    }
    return p;
}

}  // namespace

char* put_text(char* p, std::string_view text) noexcept { return put_escaped<false>(p, text); }
char* put_attribute(char* p, std::string_view text) noexcept { return put_escaped<true>(p, text); }

char* put_number(char* p, double d) noexcept {
    // Negative zero also compares equal to 0 here, so it is written as a bare 0. Otherwise
    // to_chars is given 24 bytes, enough for the shortest form of any double.
    if (d == 0) {
        *p = '0';
        return p + 1;
    }
    return std::to_chars(p, p + 24, d).ptr;
}

char* put_cell_ref(char* p, uint32_t row, uint32_t column) noexcept {
    char letters[4];
    int n = 0;
    // The column is 1-based and converted to base 26 without a zero digit. For example, 28 gives
    // 'B' from 27 % 26, then 27 / 26 = 1 gives 'A', and the reversed letters read AB.
    for (; column > 0; column = (column - 1) / 26) letters[n++] = char('A' + (column - 1) % 26);
    while (n > 0) *p++ = letters[--n];
    return put_int(p, row);
}

}  // namespace plexa::xlsx
