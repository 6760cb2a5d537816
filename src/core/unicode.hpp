// The two Unicode facts the module needs: full upper-case mapping and the White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plexa {

// Full (one-to-many) upper-case mapping of UTF-8 text, as Python's str.upper does it.
// Ill-formed UTF-8 bytes are copied unchanged.
std::string to_upper_full(std::string_view text);
void append_upper_full(std::string_view text, std::string& out);

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// `text` without the White_Space code points at either end; inner ones stay. Ill-formed bytes
// are not white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// Decodes UTF-8 into fixed-width code units (1, 2 or 4 bytes each: the layouts of the
// interpreter's str kinds), at most `room` of them. Encoded surrogates are taken as code points,
// as the interpreter's "surrogatepass" decoding takes them. Returns the units written, or
// kDecodeFailed when `text` is ill-formed, holds a code point wider than a unit, or needs more
// room; `dst` is then left partly written.
inline constexpr size_t kDecodeFailed = SIZE_MAX;
template <typename Unit>
size_t decode_utf8(std::string_view text, Unit* dst, size_t room) noexcept;

extern template size_t decode_utf8(std::string_view, uint8_t*, size_t) noexcept;
extern template size_t decode_utf8(std::string_view, uint16_t*, size_t) noexcept;
extern template size_t decode_utf8(std::string_view, uint32_t*, size_t) noexcept;

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of a code point (no surrogates expected).
inline void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace plexa
