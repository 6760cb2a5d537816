// The two Unicode facts the module needs: full upper-case mapping and the White_Space property.
#pragma once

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

}  // namespace plexa
