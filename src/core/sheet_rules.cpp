/*
 * Maps the rule enumerations to and from the names the file uses, writes text as a formula
 * literal, and checks and tracks table names. A table name is checked by table_name_fault for its
 * characters, its first character and its likeness to a cell reference. It is compared after
 * folding to ASCII lower case, so TableNames keeps one folded entry per name. add_unique finds the
 * first free "_n" suffix while holding TableNames' mutex.
 */
#include "core/sheet_rules.hpp"

#include <array>

namespace plexa {

namespace {

// Returns E(i) for the first name equal to `name`, so each name table must list its names in
// enumerator order; a name in no table gives nullopt.
template <typename E, size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return E(i);
    return std::nullopt;
}

constexpr std::array<std::string_view, kComparisons> kComparisonNames = {
    "between",  "notBetween",         "equal",          "notEqual", "greaterThan",
    "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
constexpr std::array<std::string_view, kValidationKinds> kValidationKindNames = {
    "list", "whole", "decimal", "date", "time", "textLength"};
constexpr std::array<std::string_view, kErrorStyles> kErrorStyleNames = {"stop", "warning",
                                                                         "information"};
constexpr std::array<std::string_view, kTextRules> kTextRuleNames = {
    "containsText", "notContainsText", "beginsWith", "endsWith"};

// Characters (code points) of UTF-8 text.
size_t characters(std::string_view s) noexcept {
    size_t n = 0;
    // A byte counts unless it is a continuation byte (10xxxxxx), so "é" is two bytes but one
    // character.
    for (char c : s) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

bool ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) noexcept { return c >= '0' && c <= '9'; }
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// "A1".."XFD1048576", any case.
bool a1_reference(std::string_view s) {
    size_t i = 0;
    uint32_t col = 0;
    // A fourth letter stops the loop and the check below refuses it; "XFD" gives 24*676 + 6*26 + 4
    // = 16384, the last column.
    while (i < s.size() && ascii_letter(s[i]) && i < 4)
        col = col * 26 + uint32_t(upper(s[i++]) - 'A' + 1);
    // Refuses text with no letters, with four letters, with a column past 16384, or with letters
    // and no row after them.
    if (i == 0 || i > 3 || col > 16384 || i == s.size()) return false;
    uint64_t row = 0;
    for (size_t j = i; j < s.size(); ++j) {
        if (!digit(s[j])) return false;
        row = row * 10 + uint64_t(s[j] - '0');
        // Checked after each digit, so a long run of digits fails before it can overflow; leading
        // zeros pass, so "A01" is row 1.
        if (row > 1048576) return false;
    }
    return row >= 1;
}

// "R", "C", "R1", "C1", "R1C1", "RC" in any case: references in the other notation.
bool r1c1_reference(std::string_view s) {
    size_t i = 0;
    auto part = [&](char letter) {
        if (i < s.size() && upper(s[i]) == letter) {
            ++i;
            while (i < s.size() && digit(s[i])) ++i;
            return true;
        }
        return false;
    };
    bool r = part('R');
    bool c = part('C');
    // Only R before C, each optional, and the whole text must be used: "rc", "R5" and "C" match,
    // but "CR" does not.
    return (r || c) && i == s.size();
}

}  // namespace

std::string_view comparison_name(Comparison c) noexcept { return kComparisonNames[size_t(c)]; }
std::optional<Comparison> comparison_from_name(std::string_view name) noexcept {
    return from_name<Comparison>(kComparisonNames, name);
}
std::string_view validation_kind_name(ValidationKind k) noexcept {
    return kValidationKindNames[size_t(k)];
}
std::optional<ValidationKind> validation_kind_from_name(std::string_view name) noexcept {
    return from_name<ValidationKind>(kValidationKindNames, name);
}
std::string_view error_style_name(ErrorStyle s) noexcept { return kErrorStyleNames[size_t(s)]; }
std::optional<ErrorStyle> error_style_from_name(std::string_view name) noexcept {
    return from_name<ErrorStyle>(kErrorStyleNames, name);
}
std::string_view text_rule_name(TextRule r) noexcept { return kTextRuleNames[size_t(r)]; }
std::optional<TextRule> text_rule_from_name(std::string_view name) noexcept {
    return from_name<TextRule>(kTextRuleNames, name);
}

// Each double quote is doubled and the whole text is put in quotes: a"b becomes "a""b".
std::string formula_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string table_name_fault(std::string_view name) {
    if (name.empty()) return "a table name is not empty";
    // The limit counts characters, not bytes, so a name in a multi-byte script may take more than
    // 255 bytes.
    if (characters(name) > kMaxTableName) return "a table name has at most 255 characters";
    // Bytes of multi-byte UTF-8 characters count as letters: the format takes letters of every
    // script.
    auto letter = [](char c) { return ascii_letter(c) || uint8_t(c) >= 0x80; };
    if (!letter(name[0]) && name[0] != '_' && name[0] != '\\')
        return "a table name starts with a letter, an underscore or a backslash";
    for (char c : name)
        if (!letter(c) && !digit(c) && c != '_' && c != '.' && c != '\\')
            return "a table name holds only letters, digits, underscores, periods and backslashes";
    // Checked last: "R2" or "ab12" passes every character rule yet reads as a reference.
    if (a1_reference(name) || r1c1_reference(name)) return "a table name is not a cell reference";
    return {};
}

std::string fold_table_name(std::string_view name) {
    std::string folded(name);
    // Only ASCII letters fold; bytes of multi-byte characters stay as they are.
    for (char& c : folded) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return folded;
}

bool TableNames::add(std::string_view name) {
    std::lock_guard g(lock_);
    return folded_.insert(fold_table_name(name)).second;
}

void TableNames::remove(std::string_view name) {
    std::lock_guard g(lock_);
    folded_.erase(fold_table_name(name));
}

bool TableNames::has(std::string_view name) const {
    std::lock_guard g(lock_);
    return folded_.contains(fold_table_name(name));
}

std::string TableNames::add_unique(std::string_view base) {
    std::lock_guard g(lock_);
    std::string name(base);
    // The first pass tries `base` itself, and each failed insert moves on to the next number: with
    // "Sales" and "Sales_2" taken, the result is "Sales_3". Each attempt is rebuilt from `base`,
    // never from the previous attempt.
    for (uint64_t n = 2; !folded_.insert(fold_table_name(name)).second; ++n) {
        std::string suffix(1, '_');
        suffix += std::to_string(n);
        // Whole characters of the base dropped from its end until the name fits the limit.
        std::string_view kept = base;
        // Trims only when base plus suffix would pass 255 characters: a 255-character base with
        // "_2" loses its last two characters.
        while (!kept.empty() && characters(kept) + suffix.size() > kMaxTableName) {
            // One character: its continuation bytes, then its first.
            for (uint8_t b = 0x80; !kept.empty() && (b & 0xC0) == 0x80; kept.remove_suffix(1))
                b = uint8_t(kept.back());
        }
        name.assign(kept.data(), kept.size());
        name.append(suffix);
    }
    return name;
}

}  // namespace plexa
