// Texts as the file holds them: written with XML's entities and the format's _xHHHH_ escapes
// (a UTF-16 unit each, for the characters XML 1.0 cannot hold), and those escapes decoded on
// reading. The one codec of the format's escapes, both ways.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plexa::xlsx {

// The most bytes put_text and put_attribute write for `n` bytes of text.
constexpr size_t text_room(size_t n) noexcept { return n * 7; }

// Text as element content: &, < and > as entities, a carriage return as a character reference
// (a parser would turn it into a line feed), and the characters XML 1.0 cannot hold (controls
// other than tab and line feed, U+FFFE, U+FFFF) as _xHHHH_; an underscore that would read as
// the start of such an escape as _x005F_, so that readers decode exactly the text given.
char* put_text(char* p, std::string_view text) noexcept;
// The same for an attribute value in double quotes: quotation marks, tabs and line feeds as
// references too (a parser would turn the last two into spaces).
char* put_attribute(char* p, std::string_view text) noexcept;

// Decodes the _xHHHH_ escapes in place (a UTF-16 unit each; a surrogate pair across two).
void decode_escapes(std::string& text);

}  // namespace plexa::xlsx
