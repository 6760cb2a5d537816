// Full upper-casing of UTF-8 text and the White_Space property, from tables that
// tools/gen_unicode.py derives from Python's own str.upper.
#include "core/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace plexa {
namespace {

// stride 1 or 2: count code points first, first + stride, ... map to cp + value;
// stride 0: first maps to kUpperExpansions[value].
struct UpperRun {
    char32_t first;
    uint16_t count;
    uint8_t stride;
    int32_t value;
};

struct UpperExpansion {
    char32_t cps[3];  // zero-padded
};

#include "core/unicode_tables.inc"

constexpr char32_t kUpperLast = [] {
    const UpperRun& r = kUpperRuns[std::size(kUpperRuns) - 1];
    return r.first + char32_t(r.count - 1) * std::max<char32_t>(r.stride, 1);
}();

// Bit cp of the mask is set for the White_Space members below U+0080.
constexpr uint64_t white_space_mask(unsigned base) {
    uint64_t mask = 0;
    for (char32_t cp : kWhiteSpace)
        if (cp >= base && cp < base + 64) mask |= uint64_t{1} << (cp - base);
    return mask;
}
constexpr uint64_t kWhiteSpaceLow = white_space_mask(0);
constexpr uint64_t kWhiteSpaceHigh = white_space_mask(64);

void append_utf8(char32_t cp, std::string& out) {
    char buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = char(0xC0 | (cp >> 6));
        buf[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = char(0xE0 | (cp >> 12));
        buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (cp >> 18));
        buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(buf, n);
}

// Decodes one well-formed UTF-8 sequence of two to four bytes at s[0..n) whose first byte is
// non-ASCII. Returns its length and sets cp, or returns 0 if the bytes there are ill-formed
// (overlong forms, surrogates and values past U+10FFFF included).
size_t decode_multibyte(const unsigned char* s, size_t n, char32_t& cp) {
    unsigned char b0 = s[0];
    auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return 0;
        cp = char32_t(b0 & 0x1F) << 6 | (s[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        cp = char32_t(b0 & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        cp = char32_t(b0 & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6 |
             (s[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// The run that may hold cp, or nullptr.
const UpperRun* find_run(char32_t cp) {
    if (cp < kUpperRuns[0].first || cp > kUpperLast) return nullptr;
    const UpperRun* it =
        std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                         [](char32_t c, const UpperRun& r) { return c < r.first; });
    return it - 1;  // it > begin: cp >= the first entry's first
}

// Appends the upper-case form of the non-ASCII code point cp.
void append_upper(char32_t cp, std::string& out) {
    if (const UpperRun* r = find_run(cp)) {
        char32_t offset = cp - r->first;
        if (r->stride == 0) {
            if (offset == 0) {
                for (char32_t c : kUpperExpansions[r->value].cps)
                    if (c != 0) append_utf8(c, out);
                return;
            }
        } else if (offset % r->stride == 0 && offset / r->stride < r->count) {
            append_utf8(char32_t(int32_t(cp) + r->value), out);
            return;
        }
    }
    append_utf8(cp, out);
}

inline char ascii_upper(unsigned char c) { return char(unsigned(c - 'a') < 26 ? c - 0x20 : c); }

}  // namespace

void append_upper_full(std::string_view text, std::string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t ascii = 0;
    while (ascii < n && s[ascii] < 0x80) ++ascii;

    // The ASCII prefix (all of the text, usually) is upper-cased in place after one resize.
    const size_t base = out.size();
    out.resize(base + ascii);
    char* dst = out.data() + base;
    for (size_t i = 0; i < ascii; ++i) dst[i] = ascii_upper(s[i]);
    if (ascii == n) return;

    out.reserve(base + n + n / 2);
    for (size_t i = ascii; i < n;) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += ascii_upper(b);
            ++i;
            continue;
        }
        char32_t cp;
        size_t len = decode_multibyte(s + i, n - i, cp);
        if (len == 0) {
            out += char(b);  // an ill-formed byte stays as it is
            ++i;
            continue;
        }
        append_upper(cp, out);
        i += len;
    }
}

std::string to_upper_full(std::string_view text) {
    std::string out;
    append_upper_full(text, out);
    return out;
}

bool is_white_space(char32_t cp) noexcept {
    if (cp < 64) return (kWhiteSpaceLow >> cp) & 1;
    if (cp < 128) return (kWhiteSpaceHigh >> (cp - 64)) & 1;
    return std::binary_search(std::begin(kWhiteSpace), std::end(kWhiteSpace), cp);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t begin = 0, end = text.size();
    while (begin < end) {
        char32_t cp = s[begin];
        size_t len = cp < 0x80 ? 1 : decode_multibyte(s + begin, end - begin, cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        // Back to the lead byte of the last sequence (at most three continuation bytes).
        size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (s[lead] & 0xC0) == 0x80) --lead;
        char32_t cp = s[lead];
        size_t len = cp < 0x80 ? 1 : decode_multibyte(s + lead, end - lead, cp);
        if (len != end - lead || !is_white_space(cp)) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

namespace {

// Sixteen bytes widened to sixteen units at once, in vector registers where the target has them.
template <typename Unit>
inline void widen16(const unsigned char* s, Unit* out) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        std::memcpy(out, s, 16);
    } else {
        typedef unsigned char Bytes __attribute__((vector_size(16)));
        typedef Unit Units __attribute__((vector_size(16 * sizeof(Unit))));
        Bytes b;
        std::memcpy(&b, s, 16);
        Units u = __builtin_convertvector(b, Units);
        std::memcpy(out, &u, sizeof u);
    }
}

}  // namespace

template <typename Unit>
size_t decode_utf8(std::string_view text, Unit* dst, size_t room) noexcept {
    constexpr char32_t kWidest = sizeof(Unit) == 1 ? 0xFF : sizeof(Unit) == 2 ? 0xFFFF : 0x10FFFF;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    Unit* out = dst;
    Unit* const out_end = dst + room;
    while (s != end) {
        // Runs of ASCII, sixteen bytes at a time.
        while (end - s >= 16 && out_end - out >= 16) {
            uint64_t lo, hi;
            std::memcpy(&lo, s, 8);
            std::memcpy(&hi, s + 8, 8);
            if ((lo | hi) & 0x8080808080808080ULL) break;
            widen16(s, out);
            s += 16;
            out += 16;
        }
        if (s == end) break;
        if (out == out_end) return kDecodeFailed;
        char32_t cp = *s;
        size_t len = 1;
        if (cp >= 0x80) {
            len = decode_multibyte(s, size_t(end - s), cp);
            // An encoded surrogate: three bytes ED A0..BF 80..BF.
            if (len == 0 && *s == 0xED && end - s >= 3 && (s[1] & 0xE0) == 0xA0 &&
                (s[2] & 0xC0) == 0x80) {
                cp = char32_t(0xD000) | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
                len = 3;
            }
            if (len == 0 || cp > kWidest) return kDecodeFailed;
        }
        *out++ = Unit(cp);
        s += len;
    }
    return size_t(out - dst);
}

bool is_utf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        size_t len = decode_multibyte(s + i, n - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

template size_t decode_utf8(std::string_view, uint8_t*, size_t) noexcept;
template size_t decode_utf8(std::string_view, uint16_t*, size_t) noexcept;
template size_t decode_utf8(std::string_view, uint32_t*, size_t) noexcept;

}  // namespace plexa
