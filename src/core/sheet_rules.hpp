// The rules a sheet lays over its cells: data validations, conditional formats and tables. Each is
// kept close to how the file spells it (bounds and sources as formula texts, colours as RRGGBB),
// so that writing and reading are plain copies; the binding turns them into Python values.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared.hpp"

namespace plexa {

// A rectangle of cells, first corner before last.
struct CellRange {
    uint32_t first_row, last_row;
    uint16_t first_col, last_col;
    friend bool operator==(const CellRange&, const CellRange&) = default;
    bool overlaps(const CellRange& o) const noexcept {
        return first_row <= o.last_row && o.first_row <= last_row && first_col <= o.last_col &&
               o.first_col <= last_col;
    }
};

// The comparison of a validation or a cell-value format, in the file's names.
enum class Comparison : uint8_t {
    Between,
    NotBetween,
    Equal,
    NotEqual,
    GreaterThan,
    LessThan,
    GreaterThanOrEqual,
    LessThanOrEqual,
};
inline constexpr uint8_t kComparisons = 8;
// "between", "notBetween", ... as the file writes them.
std::string_view comparison_name(Comparison c) noexcept;
std::optional<Comparison> comparison_from_name(std::string_view name) noexcept;
// Whether the comparison takes two bounds.
inline bool two_bounds(Comparison c) noexcept {
    return c == Comparison::Between || c == Comparison::NotBetween;
}

enum class ValidationKind : uint8_t { List, Whole, Decimal, Date, Time, TextLength };
inline constexpr uint8_t kValidationKinds = 6;
// "list", "whole", "decimal", "date", "time", "textLength"
std::string_view validation_kind_name(ValidationKind k) noexcept;
std::optional<ValidationKind> validation_kind_from_name(std::string_view name) noexcept;

enum class ErrorStyle : uint8_t { Stop, Warning, Information };
inline constexpr uint8_t kErrorStyles = 3;
std::string_view error_style_name(ErrorStyle s) noexcept;  // "stop", "warning", "information"
std::optional<ErrorStyle> error_style_from_name(std::string_view name) noexcept;

struct DataValidation {
    CellRange range;
    ValidationKind kind = ValidationKind::List;
    Comparison comparison = Comparison::Between;  // not used by lists
    // A list's source is a quoted, comma-separated text ("\"a,b\"") or a reference; a bound is a
    // number or a formula. Without the leading "=".
    std::string formula1, formula2;
    bool ignore_blank = true;
    bool dropdown = true;  // lists: show the in-cell arrow
    std::string input_title, input_message, error_title, error_message;
    ErrorStyle error_style = ErrorStyle::Stop;
};

// The characters a list of allowed values may take in all, separators included.
inline constexpr size_t kMaxValidationList = 255;

enum class FormatKind : uint8_t {
    CellValue,   // comparison with formula1 (and formula2)
    Text,        // text_rule with `text`
    ColorScale,  // two colours, or three with mid_color
    DataBar,
    Top,  // rank (percent), bottom when `bottom`
};
inline constexpr uint8_t kFormatKinds = 5;

enum class TextRule : uint8_t { Contains, NotContains, BeginsWith, EndsWith };
inline constexpr uint8_t kTextRules = 4;
// "containsText", "notContainsText", "beginsWith", "endsWith": the rule's type in the file.
std::string_view text_rule_name(TextRule r) noexcept;
std::optional<TextRule> text_rule_from_name(std::string_view name) noexcept;

struct ConditionalFormat {
    CellRange range;
    FormatKind kind = FormatKind::CellValue;
    Comparison comparison = Comparison::Between;
    TextRule text_rule = TextRule::Contains;
    std::string formula1, formula2;  // cell values: the bounds, without "="
    std::string text;                // text rules
    std::string style;               // the book's style id the cells take (cell, text, top)
    bool has_style = false;
    std::string min_color, mid_color, max_color, bar_color;  // RRGGBB; mid empty: two colours
    uint32_t rank = 10;
    bool percent = false, bottom = false;
};

// A table's column: its name, and what the totals row shows under it (a function, or a label).
struct TableColumn {
    std::string name;
    std::string totals_function;  // "sum", "average", ... as the file names them; empty: none
    std::string totals_label;
};

struct Table {
    CellRange range;  // header (when there is one), data and totals row (when there is one)
    std::string name;
    std::string style;
    bool header = true;
    bool totals = false;
    std::vector<TableColumn> columns;
};

// A text as a formula's string literal: in double quotes, each quote doubled.
std::string formula_string(std::string_view text);

inline constexpr size_t kMaxTableName = 255;
// Why `name` cannot name a table, or empty when it can: letters, digits, "_", "." and "\";
// starting with a letter, "_" or "\"; no cell reference ("A1", "R1C1", "R", "C"); 1 to 255
// characters.
std::string table_name_fault(std::string_view name);
// The name folded for comparison: table names are unique in a book without regard to case.
std::string fold_table_name(std::string_view name);

// The table names a book holds, folded, under their own lock (taken inside a sheet's lock, and
// never the other way round). Every sheet refers to its book's; a sheet outside a book has one of
// its own.
class TableNames : public Counted {
  public:
    // Adds the name; false when the book has it already.
    bool add(std::string_view name);
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    // `base` when free, else `base` + "_2", "_3"...: the first name not taken, added.
    std::string add_unique(std::string_view base);

  private:
    mutable std::mutex lock_;
    std::set<std::string> folded_;
};

using TableNamesRef = Ref<TableNames>;

struct SheetRules {
    std::vector<DataValidation> validations;
    std::vector<ConditionalFormat> formats;
    std::vector<Table> tables;
    bool empty() const noexcept { return validations.empty() && formats.empty() && tables.empty(); }
};

}  // namespace plexa
