/*
 * Encodes text for the XML parts and decodes the format's _xHHHH_ escapes when they are read back.
 * A 256-entry class table sorts each byte as plain, entity, attribute-only entity, escape, or
 * needing a look ahead. put_escaped copies plain runs in bulk and handles each flagged byte, with
 * one template serving both element text and attribute values. decode_escapes reverses the _xHHHH_
 * form and joins surrogate pairs into one code point. Callers must claim the room that text_room
 * computes.
 */
#include "xlsx/escapes.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/cursor.hpp"
#include "core/unicode.hpp"
#include "xlsx/ascii.hpp"

namespace plexa::xlsx {

namespace {

// The UTF-16 unit of an escape "_xHHHH_" starting at `at`, or -1.
int32_t escape_at(std::string_view s, size_t at) noexcept {
    // The length check comes first so that s[at + 6] stays inside the text. Hex digits may be
    // either case, so _x00e9_ gives 0xE9.
    if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
    int32_t v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int h = hex_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// What a byte needs: 0 nothing; 'e' an entity or reference (in attributes or always);
// 'x' the _xHHHH_ escape; '_' a look at what follows; 0xEF a look for U+FFFE and U+FFFF.
enum : uint8_t { kPlain = 0, kEntity = 1, kAttributeOnly = 2, kEscape = 3, kLook = 4 };

constexpr auto kClass = [] {
    std::array<uint8_t, 256> t{};
    // Every C0 control is escaped by default; tab, line feed and carriage return are then
    // reclassed, since XML can hold them.
    for (int c = 0; c < 0x20; ++c) t[size_t(c)] = kEscape;
    t['\t'] = kAttributeOnly;
    t['\n'] = kAttributeOnly;
    t['\r'] = kEntity;
    t['&'] = kEntity;
    t['<'] = kEntity;
    t['>'] = kEntity;
    t['"'] = kAttributeOnly;
    // An underscore, and 0xEF (the lead byte of U+FFFE and U+FFFF in UTF-8), need handling only in
    // some contexts, decided in put_escaped.
    t['_'] = kLook;
    t[0xEF] = kLook;
    return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Writes code as _xHHHH_ with four uppercase hex digits of its low 16 bits, so 0x01 becomes
// _x0001_.
char* put_escape(char* p, unsigned code) noexcept {
    char e[] = {'_',
                'x',
                kHex[(code >> 12) & 15],
                kHex[(code >> 8) & 15],
                kHex[(code >> 4) & 15],
                kHex[code & 15],
                '_'};
    std::memcpy(p, e, 7);
    return p + 7;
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
            // Tab and line feed break the run only for attributes; in element text they are copied
            // raw.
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
                    case '&':
                        p = put(p, "&amp;");
                        break;
                    case '<':
                        p = put(p, "&lt;");
                        break;
                    case '>':
                        p = put(p, "&gt;");
                        break;
                    case '"':
                        p = put(p, "&quot;");
                        break;
                    case '\t':
                        p = put(p, "&#9;");
                        break;
                    case '\n':
                        p = put(p, "&#10;");
                        break;
                    default:
                        p = put(p, "&#13;");
                        break;
                }
                ++s;
                break;
            case kEscape:
                p = put_escape(p, c);
                ++s;
                break;
            default:
                // An underscore that already begins a valid escape is written as _x005F_ so that
                // decoding restores it: the text _x0041_ is written _x005F_x0041_.
                if (c == '_') {
                    bool looks_escaped = escape_at(std::string_view(s, size_t(end - s)), 0) >= 0;
                    p = looks_escaped ? put(p, "_x005F_") : (*p++ = '_', p);
                    ++s;
                } else if (end - s >= 3 && static_cast<unsigned char>(s[1]) == 0xBF &&
                           (static_cast<unsigned char>(s[2]) & 0xFE) == 0xBE) {
                    // Reached when the three bytes are EF BF BE or EF BF BF, which are U+FFFE and
                    // U+FFFF; the low bit of the third byte picks _xFFFE_ or _xFFFF_. Any other
                    // 0xEF sequence takes the plain copy below.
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

void decode_escapes(std::string& text) {
    size_t first = text.find("_x");
    // Text with no _x is left untouched and nothing is allocated; otherwise the part before the
    // first _x is copied once.
    if (first == std::string::npos) return;
    std::string out(text, 0, first);
    for (size_t i = first; i < text.size();) {
        int32_t unit = escape_at(text, i);
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        uint32_t cp = uint32_t(unit);
        i += 7;
        // A high surrogate is joined with a following low one: _xD83D__xDE00_ gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int32_t low = escape_at(text, i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                i += 7;
            } else {
                cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(cp, out);
    }
    text = std::move(out);
}

}  // namespace plexa::xlsx
