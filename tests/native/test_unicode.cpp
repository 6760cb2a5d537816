// Upper-casing and White_Space checked directly; tests/test_unicode_upper.py compares the whole
// mapping with Python's str.upper.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/unicode.hpp"

namespace {

struct UpperCase {
    std::string_view in, want;
};

// Literals are UTF-8 (the compiler's default execution character set).
constexpr UpperCase kUpperCases[] = {
    {"", ""},
    {"true", "TRUE"},
    {"FaLsE", "FALSE"},
    {"@`az{[AZ 09~", "@`AZ{[AZ 09~"},  // the bytes around the letter ranges stay
    {"fal\u017Fe", "FALSE"},           // long s
    {"\u00DF", "SS"},
    {"stra\u00DFe", "STRASSE"},
    {"\uFB03", "FFI"},
    {"\u0390", "\u0399\u0308\u0301"},                // one code point to three, none ASCII
    {"\u01C5", "\u01C4"},                            // title-case digraph
    {"\u0131", "I"},                                 // dotless i
    {"\u00FF\u00B5", "\u0178\u039C"},                // y diaeresis, micro sign: far-off targets
    {"\u0101\u0102\u0103", "\u0100\u0102\u0102"},    // an alternating run, both parities
    {"\U00010428x", "\U00010400X"},                  // four-byte sequences
    {"\u6F22\u5B57 \u2160", "\u6F22\u5B57 \u2160"},  // no upper case of their own
    // Ill-formed bytes are copied; what follows them is still upper-cased.
    {"\xFF", "\xFF"},
    {"a\x80!b", "A\x80!B"},
    {"\xC3", "\xC3"},                            // truncated at the end
    {"\xC3z", "\xC3Z"},                          // truncated before ASCII
    {"\xE2\x82x\xC3\xA4", "\xE2\x82X\xC3\x84"},  // truncated before a valid sequence
    {"\xC1\xA1", "\xC1\xA1"},                    // overlong 'a'
    {"\xE0\x83\x9F", "\xE0\x83\x9F"},            // overlong sharp s
    {"\xED\xA0\x80q", "\xED\xA0\x80Q"},          // surrogate
    {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},    // past U+10FFFF
};

}  // namespace

TEST(unicode_upper_full) {
    for (const UpperCase& c : kUpperCases) CHECK_EQ(plexa::to_upper_full(c.in), c.want);
}

TEST(unicode_append_upper_keeps_what_is_there) {
    std::string out = "x:";
    plexa::append_upper_full("ab", out);
    CHECK_EQ(out, "x:AB");
    plexa::append_upper_full("\u00DF!", out);
    CHECK_EQ(out, "x:ABSS!");
    plexa::append_upper_full("", out);
    CHECK_EQ(out, "x:ABSS!");
}

TEST(unicode_white_space) {
    constexpr char32_t members[] = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    // Over every code point, so near misses (U+001C..U+001F, which str.isspace takes, U+180E,
    // U+200B, U+FEFF) are covered along with the rest.
    int wrong = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        bool member = std::find(std::begin(members), std::end(members), cp) != std::end(members);
        if (plexa::is_white_space(cp) != member) ++wrong;
    }
    CHECK_EQ(wrong, 0);
    CHECK(!plexa::is_white_space(0x1C));
    CHECK(!plexa::is_white_space(0x110000));
}

TEST(unicode_trim_white_space) {
    struct Trim {
        std::string_view in, want;
    };
    constexpr Trim cases[] = {
        {"", ""},
        {"x", "x"},
        {" \t\n\v\f\rx \r\n", "x"},
        {"  ", ""},
        {"a b", "a b"},  // inner white space stays
        {" a \u3000 b ", "a \u3000 b"},
        {"\u3000\u00A0x\u0085\u2029", "x"},  // two- and three-byte members at both ends
        {"\u1680\u2000\u200A\u202F\u205F", ""},
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not White_Space
        {"\u00E9 ", "\u00E9"},               // a multi-byte letter before the trimmed end
        {" \u3000\u00E9", "\u00E9"},
        // Ill-formed bytes stop the trim; so does a lone continuation byte of a space.
        {" \x80 ", "\x80"},
        {" \xE3\x80", "\xE3\x80"},
        {"\xA0 ", "\xA0"},
        {" \xC2", "\xC2"},
    };
    for (const Trim& c : cases) CHECK_EQ(plexa::trim_white_space(c.in), c.want);
}
