// Decimal digits of integers, appended to any output that takes a run of chars.
#pragma once

#include <charconv>

namespace plexa {

// Appends the digits of `value` (with a minus sign when negative) to `out`, which has
// append(const char* first, const char* last): a std::string or a JsonBuffer.
template <typename Int, typename Out>
void append_int(Int value, Out& out) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace plexa
