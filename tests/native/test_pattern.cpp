// Patterns: the two error shapes with their positions, and what a compiled pattern matches, both
// interpreted and JIT-compiled.
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/pattern.hpp"

using plexa::CompiledPattern;
using plexa::kCaseInsensitivePrefix;
using plexa::ScanSize;

namespace {

struct ErrorCase {
    std::string_view pattern, error;
};

// Compiled with the cell searches' "(?i)" in front, so every position counts those four bytes.
const ErrorCase kErrors[] = {
    {"(", "Parsing error at position 5: Opening parenthesis without closing parenthesis"},
    {"(?i", "Parsing error at position 7: Opening parenthesis without closing parenthesis"},
    {"a{2,1}", "Parsing error at position 9: Invalid repeat syntax"},
    {"a{99999999}", "Parsing error at position 11: Invalid repeat syntax"},
    {"*", "Parsing error at position 4: Target of repeat operator is invalid"},
    {"a**", "Parsing error at position 6: Target of repeat operator is invalid"},
    {"\\", "Parsing error at position 5: Backslash without following character"},
    {"\\y", "Parsing error at position 5: Invalid escape: \\y"},
    {"\u00E9\\y", "Parsing error at position 7: Invalid escape: \\y"},  // bytes, not characters
    {"[\\B]", "Parsing error at position 6: Invalid escape: \\B"},
    {"\\x{zz}", "Parsing error at position 7: Invalid hex escape"},
    {"\\x{110000}", "Parsing error at position 13: Invalid codepoint for hex or unicode escape"},
    {"[a", "Parsing error at position 6: Invalid character class"},
    {"[z-a]", "Parsing error at position 7: Invalid character class"},
    {"[[:foo:]]", "Parsing error at position 7: Invalid character class"},
    {"(?z)", "Parsing error at position 6: Unknown group flag: z"},
    {"(?-\u00E9)", "Parsing error at position 7: Unknown group flag: \u00E9"},
    {"\\k", "Parsing error at position 6: Invalid back reference"},
    {"\\g", "Parsing error at position 6: Invalid back reference"},
    {"(?<a", "Parsing error at position 8: Could not parse group name"},
    {"(?<1a>x)", "Parsing error at position 7: Could not parse group name"},
    {"(?<a>x)\\k<b>", "Parsing error at position 14: Invalid group name in back reference: b"},
    {"(?<a>x)(?P=a_1)", "Parsing error at position 15: Invalid group name in back reference: a_1"},
    {"(a)\\2", "Error compiling regex: Invalid back reference to group 2"},
    {"(a)\\g{-2}", "Error compiling regex: Invalid back reference to group -2"},
    {"\\g{+1}", "Error compiling regex: Invalid back reference to group +1"},
    {"(?1)", "Error compiling regex: Invalid back reference to group 1"},
    {"\\g0", "Error compiling regex: Invalid back reference to group 0"},
    {"(?<=a+)b", "Error compiling regex: Look-behind assertion without constant size"},
    {"\\L", "Error compiling regex: Regex uses currently unimplemented feature: \\L"},
    {"\\N{x}", "Error compiling regex: Regex uses currently unimplemented feature: \\N"},
    {"[[.a.]]",
     "Error compiling regex: Regex uses currently unimplemented feature: POSIX collating "
     "elements"},
    {"a)", "Parsing error at position 5: General parsing error: unmatched closing parenthesis"},
    {"(*FOO)",
     "Parsing error at position 9: General parsing error: (*VERB) not recognized or malformed"},
};

}  // namespace

TEST(pattern_error_shapes) {
    for (const ErrorCase& c : kErrors) {
        CompiledPattern p = CompiledPattern::compile(c.pattern, kCaseInsensitivePrefix);
        CHECK(!p.ok());
        CHECK_EQ(p.error(), c.error);
    }
}

TEST(pattern_error_positions_count_the_prefix) {
    // The same fault four bytes earlier without the prefix, as sheet-name patterns compile.
    CompiledPattern bare = CompiledPattern::compile("ab(");
    CHECK_EQ(bare.error(),
             "Parsing error at position 3: Opening parenthesis without closing parenthesis");
    CompiledPattern cell = CompiledPattern::compile("ab(", kCaseInsensitivePrefix);
    CHECK_EQ(cell.error(),
             "Parsing error at position 7: Opening parenthesis without closing parenthesis");
    // A pattern compiled for many subjects (JIT) fails the same way.
    CompiledPattern many = CompiledPattern::compile("ab(", kCaseInsensitivePrefix, {1 << 20});
    CHECK_EQ(many.error(), cell.error());
}

TEST(pattern_nesting_limit) {
    // PCRE2 stops at 250 nested groups, counted from the prefix's end.
    std::string deep(400, '(');
    deep.append(400, ')');
    CompiledPattern p = CompiledPattern::compile(deep, kCaseInsensitivePrefix);
    CHECK_EQ(p.error(), "Parsing error at position 255: Pattern too deeply nested");
}

namespace {

struct MatchCase {
    std::string_view prefix, pattern, subject;
    bool want;
};

constexpr std::string_view kCell = kCaseInsensitivePrefix;

const MatchCase kMatches[] = {
    {kCell, "abc", "xABCx", true},  // unanchored, case-insensitive
    {kCell, "^abc$", "xABCx", false},
    {kCell, "^abc$", "AbC", true},
    {kCell, "", "", true},
    {kCell, "", "anything", true},
    {kCell, "^$", "", true},
    {kCell, "^$", " ", false},
    {kCell, "total$", "Total\n", true},  // "$" also before a final newline, as Python's re
    {kCell, "\u00E9t\u00E9", "\u00C9T\u00C9", true},  // Unicode case folding
    {kCell, "\\d", "\u0663", true},                   // Unicode digits
    {kCell, "^\\w+$", "\u00E9l\u00E8ve", true},
    {kCell, "\\bx\\b", "a x b", true},
    {kCell, "\\s", "a\u3000b", true},
    {kCell, "(?-i)abc", "ABC", false},  // the pattern may switch the flag off
    {kCell, "a(?-i:b)c", "AbC", true},
    {kCell, "a(?-i:b)c", "ABC", false},
    {kCell, "(a)\\1", "xAAx", true},  // back-references, named groups, look-around, atomic
    {kCell, "(?<d>\\d)\\k<d>", "1223", true},
    {kCell, "(?<=\\$)\\d+", "cost $12", true},
    {kCell, "(?<!\\$)\\b\\d+", "$12", false},
    {kCell, "x(?=y)", "xz", false},
    {kCell, "(?>a+)a", "aaa", false},
    {kCell, "a.*?b", "a\u00E9\u00E9b", true},
    {"", "b", "B", false},  // sheet-name patterns: as given, so case-sensitive
    {"", "(?i)b", "B", true},
    {"", "um", "Summary", true},
    {"", "^um", "Summary", false},
};

}  // namespace

// Interpreted, and JIT-compiled for many subjects or for much text in a few.
constexpr ScanSize kScans[] = {{}, {plexa::kJitMinSubjects, 0}, {1, plexa::kJitMinBytes}};

TEST(pattern_matches_interpreted_and_jit) {
    for (ScanSize scan : kScans) {
        for (const MatchCase& c : kMatches) {
            CompiledPattern p = CompiledPattern::compile(c.pattern, c.prefix, scan);
            CHECK(p.ok());
            if (!p.ok()) continue;
            if (p.pattern().matches(c.subject) != c.want)
                std::cerr << "pattern " << c.pattern << " subjects " << scan.subjects << '\n';
            CHECK_EQ(p.pattern().matches(c.subject), c.want);
        }
    }
    CHECK(!CompiledPattern::compile("a", kCell, {}).pattern().jit_compiled());
    CHECK(!CompiledPattern::compile("a", kCell, {255, 4095}).pattern().jit_compiled());
    CHECK(CompiledPattern::compile("a", kCell, {255, 4096}).pattern().jit_compiled());
    CHECK(CompiledPattern::compile("a", kCell, {256, 0}).pattern().jit_compiled());
}

// (a+)+$ tries about 2^n ways to split n a's before it gives up at the b: 2^30 here, far more
// than a 31-byte subject's budget, so the attempt at the first position ends in an error and the
// "b" further on is never reached.
TEST(pattern_runaway_attempt_stops_at_its_budget) {
    std::string subject(30, 'a');
    subject += 'b';
    CHECK(plexa::match_budget(subject.size()) < (1u << 30) / 4);
    for (ScanSize scan : kScans) {
        CompiledPattern p = CompiledPattern::compile("(a+)+$|b", kCell, scan);
        CHECK(p.pattern().matches("aab"));
        CHECK(!p.pattern().matches(subject));
    }
}

// A legitimate pattern that backtracks once per character (a capturing group repeated 150,000
// times) still matches a long subject: its budget, backtracking depth and stack grow with it.
TEST(pattern_budget_grows_with_the_subject) {
    std::string subject;
    while (subject.size() < 150'000) subject += "abcdefg";
    subject += 'z';
    CHECK(plexa::match_budget(subject.size()) > 10 * subject.size());
    for (ScanSize scan : kScans) {
        CompiledPattern p = CompiledPattern::compile("(a|b|c|d|e|f|g)*z", kCell, scan);
        CHECK_EQ(p.pattern().jit_compiled(), scan.jit_pays());
        CHECK(p.pattern().matches(subject));
    }
}

TEST(pattern_engine_failure_counts_as_no_match) {
    // Without the budget the alternative "b" matches at the end; with it the first branch
    // exhausts the budget at the start and the attempt ends in an error.
    std::string subject(24, 'a');
    subject += 'b';
    for (ScanSize scan : kScans) {
        CompiledPattern free = CompiledPattern::compile("(a+)+$|b", "", scan);
        CHECK(free.pattern().matches("aaab"));
        CompiledPattern bounded = CompiledPattern::compile("(*LIMIT_MATCH=1000)(a+)+$|b", "", scan);
        CHECK(bounded.ok());
        CHECK(bounded.pattern().matches("b"));
        CHECK(!bounded.pattern().matches(subject));
    }
}
