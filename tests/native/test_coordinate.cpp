// Letter references (A1, $B$7, ab12) parsed into coordinates, and the column-letter helpers the
// parse rests on. The Python-visible conversions are tested from tests/test_coordinates.py.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/coordinate.hpp"
#include "core/unicode.hpp"

namespace {

// One comparable text per outcome, so a wrong reason shows up as clearly as a wrong number.
std::string outcome(std::string_view reference) {
    plexa::LetterParse p = plexa::parse_letter_reference(reference);
    if (p.coordinate)
        return "row " + std::to_string(p.coordinate->row) + " column " +
               std::to_string(p.coordinate->column);
    return p.error == plexa::LetterError::MissingRow ? "missing row" : "missing column";
}

struct Reference {
    std::string_view in, want;
};

constexpr Reference kReferences[] = {
    {"A1", "row 1 column 1"},
    {"Z9", "row 9 column 26"},
    {"ab12", "row 12 column 28"},  // lower case reads like upper case
    {"aB12", "row 12 column 28"},
    {"AB12CD", "row 12 column 28"},  // the tail after the digits is ignored
    {"B7 and more", "row 7 column 2"},
    {"ABC10", "row 10 column 731"},
    {"ZZZ1", "row 1 column 18278"},  // the last column three letters can name
    {"A0", "row 0 column 1"},
    {"A007", "row 7 column 1"},  // leading zeros
    {"A0000000000004294967295", "row 4294967295 column 1"},
    {"A4294967295", "row 4294967295 column 1"},
    {"$B$7", "row 7 column 2"},  // "$" markers carry no meaning
    {"B$7", "row 7 column 2"},
    {"$B7", "row 7 column 2"},
    {"\u00DF1", "row 1 column 513"},  // sharp s upper-cases to SS (full mapping)
    {"\uFB001", "row 1 column 162"},  // ff ligature upper-cases to FF
    // Failures, with the row test first.
    {"ABCD1", "missing row"},  // three letters taken greedily; "D1" does not start with digits
    {"A", "missing row"},
    {"$A", "missing row"},
    {"12", "missing column"},
    {"$12", "missing column"},
    {"", "missing row"},
    {" A1", "missing row"},  // the match is anchored at the start
    {"A 1", "missing row"},
    {"$$A1", "missing row"},
    {"A$$1", "missing row"},
    {"A4294967296", "missing row"},  // the row overflows 32 bits
    {"A99999999999999999999", "missing row"},
    {"\u00C41", "missing row"},  // a letter outside A..Z ends the reference before it starts
    {"A\uFF11", "missing row"},  // fullwidth digit one is not a decimal digit here
    {"\u0131"
     "1",
     "row 1 column 9"},  // dotless i upper-cases to plain I
};

}  // namespace

TEST(coordinate_parse_letter_reference) {
    for (const Reference& r : kReferences) CHECK_EQ(outcome(r.in), r.want);
}

// The reference pattern itself, run by the regular-expression engine over the upper-cased text;
// the hand-written parse must agree with it on every input.
constexpr std::string_view kPattern = R"(((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))?)";

std::string pattern_outcome(pcre2_code* code, pcre2_match_data* md, std::string_view reference) {
    std::string text = plexa::to_upper_full(reference);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md,
                         nullptr);
    if (rc < 0) return "no match";
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    auto group = [&](int g, std::string_view& out) {
        if (g >= rc || ov[2 * g] == PCRE2_UNSET) return false;
        out = std::string_view(text).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
        return true;
    };
    std::string_view letters, digits;
    bool has_row = false;
    uint32_t row = 0;
    if (group(6, digits)) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
        has_row = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (!has_row) return "missing row";
    if (!group(3, letters)) return "missing column";
    return "row " + std::to_string(row) + " column " +
           std::to_string(plexa::letter_to_column_number(letters));
}

TEST(coordinate_parse_agrees_with_the_pattern) {
    CHECK_EQ(kPattern.size(), size_t(36));
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                                     PCRE2_UTF, &err, &offset, nullptr);
    CHECK(code != nullptr);
    if (!code) return;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    // Every text of up to five pieces from this set: letters of both cases, "$", digits, a
    // space, a letter that upper-cases to two, and one outside A..Z.
    constexpr std::string_view kPieces[] = {"A", "b", "Z", "$", "0", "7", " ", "\u00DF", "\u00E4"};
    constexpr size_t kCount = std::size(kPieces);
    int mismatches = 0;
    for (size_t len = 0; len <= 5; ++len) {
        size_t total = 1;
        for (size_t i = 0; i < len; ++i) total *= kCount;
        for (size_t n = 0; n < total; ++n) {
            std::string text;
            for (size_t i = 0, k = n; i < len; ++i, k /= kCount) text += kPieces[k % kCount];
            std::string want = pattern_outcome(code, md, text);
            std::string got = outcome(text);
            if (got != want && ++mismatches <= 5) CHECK_EQ(got, want);
        }
    }
    CHECK_EQ(mismatches, 0);
    // Row digits at the edge of 32 bits, through the same comparison.
    constexpr std::string_view kRows[] = {"A4294967295", "A4294967296", "$C$00004294967295",
                                          "ZZ18446744073709551616"};
    for (std::string_view r : kRows) CHECK_EQ(outcome(r), pattern_outcome(code, md, r));
    pcre2_match_data_free(md);
    pcre2_code_free(code);
}

TEST(coordinate_letters_round_trip) {
    // Every column that three letters can name comes back from its letters.
    for (unsigned c = 1; c <= 18278; ++c) {
        std::string letters = plexa::column_number_to_letter(uint16_t(c));
        unsigned back = plexa::letter_to_column_number(letters);
        if (back != c) {
            CHECK_EQ(back, c);
            break;
        }
        if (outcome(letters + "5") != "row 5 column " + std::to_string(c)) {
            CHECK_EQ(outcome(letters + "5"), "row 5 column " + std::to_string(c));
            break;
        }
    }
    CHECK_EQ(plexa::letter_to_column_number("A"), 1);
    CHECK_EQ(plexa::letter_to_column_number("AB"), 28);
    CHECK_EQ(plexa::letter_to_column_number("ZZZ"), 18278);
}

TEST(coordinate_column_letters_and_reference_text) {
    CHECK_EQ(plexa::column_number_to_letter(0), "");
    CHECK_EQ(plexa::column_number_to_letter(18279), "AAAA");
    CHECK_EQ(plexa::column_number_to_letter(65535), "CRXO");
    CHECK_EQ(plexa::letter_coordinate(10, 28), "AB10");
    CHECK_EQ(plexa::letter_coordinate(7, 0), "7");
    CHECK_EQ(plexa::letter_coordinate(4294967295u, 65535), "CRXO4294967295");
    CHECK_EQ((plexa::Coordinate{3, 2}.debug()), "Coordinate { row: 3, column: 2 }");
}
