// Cursor-style writes: each routine writes at `p`, into room the caller has claimed, and returns
// the position after what it wrote. The JSON export and the .xlsx parts write this way.
#pragma once

#include <charconv>
#include <cstring>
#include <string_view>

namespace plexa {

inline char* put(char* p, std::string_view s) noexcept {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The decimal digits of an integer (with its minus sign): at most 21 bytes.
template <typename Int>
char* put_int(char* p, Int v) noexcept {
    return std::to_chars(p, p + 24, v).ptr;
}

}  // namespace plexa
