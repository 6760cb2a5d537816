// Sheet.add_data_validation, add_conditional_format, add_table and their getters: the options
// are checked and turned into the model's records before the sheet is locked, so that a refused
// call changes nothing.
#include "bindings/sheet_rules.hpp"

#include <datetime.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "xlsx/dates.hpp"
#include "xlsx/limits.hpp"
#include "xlsx/references.hpp"

namespace plexa::py {

namespace {

// ---- errors ----

// Sets ValueError "argument '<arg>': <message>" and returns false.
bool refuse(const char* arg, const std::string& message) {
    // The message goes in through a "%s" argument, so percent signs inside it are printed as they
    // are. The false result lets callers chain checks with && and return nullptr through a comma
    // expression.
    PyErr_Format(PyExc_ValueError, "argument '%s': %s", arg, message.c_str());
    return false;
}

// Builds the text that error messages show for a value. If repr or the UTF-8 conversion fails, the
// error is cleared and "?" stands in, so building a message never leaves a second exception
// pending behind the ValueError that follows.
std::string repr_of(PyObject* o) {
    PyRef r = PyRef::steal(PyObject_Repr(o));
    const char* text = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
    if (!text) {
        PyErr_Clear();
        return "?";
    }
    return text;
}

// ---- names the Python side uses, beside the file's ----

struct Named {
    // A name the Python side takes or gives back, paired with a model enum value stored as
    // uint8_t. Several names may carry the same value.
    std::string_view name;
    uint8_t value;
};

// Scans the table in order and compares names exactly, with case. For example, "Between" is not
// found in kCriteria, while "between" is.
template <size_t N>
std::optional<uint8_t> find_named(const std::array<Named, N>& table, std::string_view name) {
    for (const Named& n : table)
        if (n.name == name) return n.value;
    return std::nullopt;
}

// Returns the first entry whose value matches, so the order of a table decides the getters'
// spelling: Comparison::Equal comes back as "equal to", never "==". If no entry matches, the
// result is an empty view.
template <size_t N>
std::string_view name_of(const std::array<Named, N>& table, uint8_t value) {
    for (const Named& n : table)
        if (n.value == value) return n.name;
    return {};
}

// Lists every name quoted, separated by ", ", for "one of ..." messages. For kErrorTypes this
// gives 'stop', 'warning', 'information'.
template <size_t N>
std::string choices(const std::array<Named, N>& table) {
    std::string out;
    for (const Named& n : table) {
        if (!out.empty()) out += ", ";
        out += '\'';
        out += n.name;
        out += '\'';
    }
    return out;
}

// The first name of each value is the one the getters give back.
constexpr std::array<Named, 14> kCriteria = {{
    {"between", uint8_t(Comparison::Between)},
    {"not between", uint8_t(Comparison::NotBetween)},
    {"equal to", uint8_t(Comparison::Equal)},
    {"not equal to", uint8_t(Comparison::NotEqual)},
    {"greater than", uint8_t(Comparison::GreaterThan)},
    {"less than", uint8_t(Comparison::LessThan)},
    {"greater than or equal to", uint8_t(Comparison::GreaterThanOrEqual)},
    {"less than or equal to", uint8_t(Comparison::LessThanOrEqual)},
    {"==", uint8_t(Comparison::Equal)},
    {"!=", uint8_t(Comparison::NotEqual)},
    {">", uint8_t(Comparison::GreaterThan)},
    {"<", uint8_t(Comparison::LessThan)},
    {">=", uint8_t(Comparison::GreaterThanOrEqual)},
    {"<=", uint8_t(Comparison::LessThanOrEqual)},
}};

// "integer" and "length" are the Python names for the model's Whole and TextLength kinds.
constexpr std::array<Named, 6> kValidationKindsByName = {{
    {"list", uint8_t(ValidationKind::List)},
    {"integer", uint8_t(ValidationKind::Whole)},
    {"decimal", uint8_t(ValidationKind::Decimal)},
    {"date", uint8_t(ValidationKind::Date)},
    {"time", uint8_t(ValidationKind::Time)},
    {"length", uint8_t(ValidationKind::TextLength)},
}};

constexpr std::array<Named, 3> kErrorTypes = {{
    {"stop", uint8_t(ErrorStyle::Stop)},
    {"warning", uint8_t(ErrorStyle::Warning)},
    {"information", uint8_t(ErrorStyle::Information)},
}};

constexpr std::array<Named, 4> kTextCriteria = {{
    {"containing", uint8_t(TextRule::Contains)},
    {"not containing", uint8_t(TextRule::NotContains)},
    {"begins with", uint8_t(TextRule::BeginsWith)},
    {"ends with", uint8_t(TextRule::EndsWith)},
}};

// The Python kinds of conditional formats; the top and bottom ones and the scales share a kind
// of the model.
enum class PyFormat : uint8_t { Cell, Text, TwoColors, ThreeColors, DataBar, Top, Bottom };
// Lookups go by value, so the enum's order and the table's order are not tied to each other.
constexpr std::array<Named, 7> kFormatKindsByName = {{
    {"cell", uint8_t(PyFormat::Cell)},
    {"text", uint8_t(PyFormat::Text)},
    {"2_color_scale", uint8_t(PyFormat::TwoColors)},
    {"3_color_scale", uint8_t(PyFormat::ThreeColors)},
    {"data_bar", uint8_t(PyFormat::DataBar)},
    {"top", uint8_t(PyFormat::Top)},
    {"bottom", uint8_t(PyFormat::Bottom)},
}};

// Totals row functions: the Python name, the file's, and SUBTOTAL's code (ignoring hidden rows).
struct TotalsFunction {
    // `name` is what Python passes in and gets back, `file_name` is what
    // TableColumn::totals_function stores, and `code` goes into the SUBTOTAL formula written to
    // the totals row.
    std::string_view name, file_name;
    int code;
};
// For example, "sum" is stored as "sum" and written as SUBTOTAL with code 109; "count_nums" is
// stored as "countNums".
constexpr std::array<TotalsFunction, 8> kTotalsFunctions = {{
    {"average", "average", 101},
    {"count_nums", "countNums", 102},
    {"count", "count", 103},
    {"max", "max", 104},
    {"min", "min", 105},
    {"std_dev", "stdDev", 107},
    {"sum", "sum", 109},
    {"var", "var", 110},
}};

// ---- ranges ----

bool check_range(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
                 CellRange& out) {
    // Both ends of each bound are inclusive, and the upper bounds come from xlsx/limits.hpp. The
    // messages below write the same limits out as literal text.
    auto row_ok = [](uint32_t r) { return r >= 1 && r <= xlsx::kMaxRows; };
    auto col_ok = [](uint16_t c) { return c >= 1 && c <= xlsx::kMaxColumns; };
    const std::string rows = "rows run from 1 to 1048576, not ";
    const std::string cols = "columns run from 1 to 16384, not ";
    // Each bound is checked in argument order, then the order of the corners, so the first bad
    // argument is the one named. For example, first_row=5 with last_row=3 gives "argument
    // 'last_row': 3 is above first_row 5".
    if (!row_ok(first_row)) return refuse("first_row", rows + std::to_string(first_row));
    if (!col_ok(first_col)) return refuse("first_col", cols + std::to_string(first_col));
    if (!row_ok(last_row)) return refuse("last_row", rows + std::to_string(last_row));
    if (!col_ok(last_col)) return refuse("last_col", cols + std::to_string(last_col));
    if (last_row < first_row)
        return refuse("last_row", std::to_string(last_row) + " is above first_row " +
                                      std::to_string(first_row));
    if (last_col < first_col)
        return refuse("last_col", std::to_string(last_col) + " is left of first_col " +
                                      std::to_string(first_col));
    // CellRange takes both rows and then both columns, not the row/column pairs in the order the
    // arguments come.
    out = CellRange{first_row, last_row, first_col, last_col};
    return true;
}

// Gives the range as reference text for the overlap messages in sheet_add_table.
std::string reference(const CellRange& r) {
    return xlsx::range_reference(r.first_row, r.first_col, r.last_row, r.last_col);
}

// ---- option values ----

// An option that the kind does not take.
bool refuse_extra(const char* arg, std::string_view kind) {
    // For example, refuse_extra("bar_color", "cell") sets "argument 'bar_color': kind 'cell' takes
    // no bar_color".
    return refuse(arg, "kind '" + std::string(kind) + "' takes no " + arg);
}

template <typename T>
bool no_extra(const std::optional<T>& option, const char* arg, std::string_view kind) {
    // True when the option was not given. Otherwise it sets the ValueError and gives false.
    return !option || refuse_extra(arg, kind);
}

template <typename T>
bool required(const std::optional<T>& option, const char* arg, std::string_view kind) {
    // The reverse of no_extra: true only when the option was given, so callers may dereference it
    // after a chained check.
    return option || refuse(arg, "kind '" + std::string(kind) + "' needs " + arg);
}

// std::to_chars with no format gives the shortest text that reads back as the same double, for
// example 0.5 gives "0.5" and 2.0 gives "2".
std::string number_text(double d) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

// In Python, bool is a subclass of int. Leaving bool out keeps True from being taken as the number
// 1.
bool is_int(PyObject* o) { return PyLong_Check(o) && !PyBool_Check(o); }

// A formula given as "=...": its text without the "=".
std::optional<std::string> formula_of(PyObject* o) {
    // A value that is not a str is never a formula. A failed UTF-8 conversion is cleared, so the
    // caller then treats the value as a plain one.
    if (!PyUnicode_Check(o)) return std::nullopt;
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    // There must be an "=" and at least one character after it: "=A1" gives "A1", while "=" alone
    // or "A1" are not formulas.
    if (n < 2 || s[0] != '=') return std::nullopt;
    return std::string(s + 1, size_t(n - 1));
}

// A whole number in [low, high] as its text.
bool whole_text(PyObject* o, const char* arg, int64_t low, int64_t high, std::string& out) {
    // Only a real int is taken, never a float: 3.0 is refused here even though it is whole.
    if (!is_int(o)) return refuse(arg, "expected an int or a \"=\" formula, not " + repr_of(o));
    int overflow = 0;
    // Values beyond long long set `overflow` instead of raising, so 2**70 falls into the range
    // message like any other out-of-range value. For example, 5 in 1..100 gives "5", and 0 gives
    // "0 is outside 1..100".
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || v < low || v > high) {
        // An exception set by the conversion is passed on as it is, rather than being replaced by
        // the range message.
        if (PyErr_Occurred()) return false;
        return refuse(
            arg, repr_of(o) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    out = std::to_string(v);
    return true;
}

// Takes an int (but not a bool) or a float. False covers two cases: an error was set (an int too
// large for a double raises OverflowError in PyFloat_AsDouble), or the value is NaN or infinite
// and no error is set. Callers tell these apart with PyErr_Occurred.
bool finite_number(PyObject* o, double& out) {
    if (is_int(o) || PyFloat_Check(o)) {
        out = PyFloat_AsDouble(o);
        if (out == -1.0 && PyErr_Occurred()) return false;
        return std::isfinite(out);
    }
    return false;
}

// A validation bound: a formula, or a value of the kind's type.
bool validation_bound(PyObject* o, ValidationKind kind, const char* arg, std::string& out) {
    // A "=" formula is taken before any check of the kind's type, so "=B1" is valid for every kind
    // that reaches this function.
    if (auto f = formula_of(o)) {
        out = std::move(*f);
        return true;
    }
    switch (kind) {
        case ValidationKind::Whole:
            // Whole bounds must fit a signed 32-bit int. Text lengths use the same upper end but
            // may not be negative.
            return whole_text(o, arg, INT32_MIN, INT32_MAX, out);
        case ValidationKind::TextLength:
            return whole_text(o, arg, 0, INT32_MAX, out);
        case ValidationKind::Decimal:
        case ValidationKind::Time: {
            double d;
            if (!finite_number(o, d)) {
                if (PyErr_Occurred()) return false;
                return refuse(arg,
                              "expected a finite number or a \"=\" formula, not " + repr_of(o));
            }
            // The day fraction runs from 0 up to but not including 1: 0.5 is taken, 1.0 is
            // refused.
            if (kind == ValidationKind::Time && (d < 0 || d >= 1))
                return refuse(arg, "a time is a fraction of a day, from 0 up to 1");
            out = number_text(d);
            return true;
        }
        case ValidationKind::Date: {
            DateTime dt;
            // The datetime C API is imported on first use. If the import fails, its error stays
            // set and the call fails without a ValueError.
            if (!PyDateTimeAPI) PyDateTime_IMPORT;
            if (!PyDateTimeAPI) return false;
            if (!PyDateTime_Check(o))
                return refuse(arg, "expected a datetime or a \"=\" formula, not " + repr_of(o));
            // A datetime that convert does not take, such as one with a tzinfo going by the
            // message, has its error cleared and replaced by a ValueError that names the value.
            if (!convert(o, dt)) {
                PyErr_Clear();
                return refuse(arg, "expected a naive datetime, not " + repr_of(o));
            }
            // date_serial gives nullopt for dates outside the range that the message names.
            std::optional<double> serial = xlsx::date_serial(dt);
            if (!serial) return refuse(arg, "dates run from 1900 to 9999");
            out = number_text(*serial);
            return true;
        }
        case ValidationKind::List:
            break;
    }
    // Only the List kind gets here, because a list has a source instead of bounds.
    return refuse(arg, "a list takes no bound");
}

// The text of a formula's string literal (formula_string's inverse), or nullopt when `f` is none.
std::optional<std::string> unquoted(std::string_view f) {
    // Reverses a quoted literal: it needs a quote at each end and turns each doubled quote inside
    // into one. For example, "a""b" in quotes gives a"b. Text without the outer quotes gives
    // nullopt, and callers take it as a reference.
    if (f.size() < 2 || f.front() != '"' || f.back() != '"') return std::nullopt;
    std::string text;
    for (size_t i = 1; i + 1 < f.size(); ++i) {
        text += f[i];
        // Skips the second quote of a pair; the first was already copied.
        if (f[i] == '"' && f[i + 1] == '"') ++i;
    }
    return text;
}

// A list's source: a "=" reference, or a sequence of str written as one quoted text.
bool list_source(PyObject* o, std::string& out) {
    // A "=" reference such as "=$A$1:$A$5" is stored as given, without the "=".
    if (auto f = formula_of(o)) {
        out = std::move(*f);
        return true;
    }
    // A str is a sequence, but it is refused outright so that "abc" does not turn into the values
    // 'a', 'b', 'c'.
    if (PyUnicode_Check(o) || !PySequence_Check(o))
        return refuse("source", "expected a list of str or a \"=\" reference, not " + repr_of(o));
    SequenceArg<std::string> items;
    if (!convert(o, items)) {
        PyErr_Clear();
        return refuse("source", "expected a list of str, not " + repr_of(o));
    }
    // An empty list has no values to offer, so it is refused.
    if (items.items.empty()) return refuse("source", "the list of values is empty");
    std::string joined;
    for (const std::string& item : items.items) {
        // Commas separate the values once they are joined, so a value holding a comma would be
        // split in two when read back.
        if (item.find(',') != std::string::npos)
            return refuse("source", "a value of the list holds a comma: " + item);
        if (!joined.empty()) joined += ',';
        joined += item;
    }
    // The limit covers the joined text, commas included. For example, ["yes", "no"] joins to
    // "yes,no", which is 6 characters.
    if (xlsx::character_count(joined) > kMaxValidationList)
        return refuse("source", "the values take " + std::to_string(xlsx::character_count(joined)) +
                                    " characters with their commas, more than the 255 a list "
                                    "may hold");
    // The joined values are stored as one quoted formula literal. list_source_value undoes this
    // with unquoted and then splits on the commas.
    out = formula_string(joined);
    return true;
}

bool text_limit(const std::optional<std::string>& text, const char* arg, size_t most,
                std::string& out) {
    // An absent text leaves `out` empty, and the getters give an empty text back as None through
    // text_or_none.
    if (!text) return true;
    if (xlsx::character_count(*text) > most)
        return refuse(arg, "has at most " + std::to_string(most) + " characters");
    out = *text;
    return true;
}

// Any name in kCriteria is accepted, the worded ones and the symbols. The error for an unknown
// name does not list the choices.
bool criteria_of(const std::optional<std::string>& criteria, std::string_view kind,
                 Comparison& out) {
    if (!required(criteria, "criteria", kind)) return false;
    auto c = find_named(kCriteria, *criteria);
    if (!c) return refuse("criteria", "unknown criteria '" + *criteria + "'");
    out = Comparison(*c);
    return true;
}

// The bounds a comparison takes: minimum and maximum, or value.
template <typename Bound>
bool comparison_bounds(Comparison c, std::string_view kind, std::optional<PyObject*> value,
                       std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
                       Bound bound, std::string& formula1, std::string& formula2) {
    // "between" and "not between" take minimum and maximum and refuse value; every other
    // comparison takes only value. The short-circuit && makes sure each bound is converted only
    // after its presence is confirmed, so the dereferences below are made only on options that
    // were given.
    if (two_bounds(c)) {
        return no_extra(value, "value", "between") && required(minimum, "minimum", kind) &&
               required(maximum, "maximum", kind) && bound(*minimum, "minimum", formula1) &&
               bound(*maximum, "maximum", formula2);
    }
    return no_extra(minimum, "minimum", kind) && no_extra(maximum, "maximum", kind) &&
           required(value, "value", kind) && bound(*value, "value", formula1);
}

// "#RRGGBB" -> "RRGGBB"
bool color_of(const std::optional<std::string>& given, const char* arg, std::string_view dflt,
              std::string& out) {
    // The default applies only when no colour was given. For example, "#ff7128" is stored as
    // "FF7128": the '#' is dropped and the hex digits are made upper case.
    std::string_view c = given ? std::string_view(*given) : dflt;
    bool ok = c.size() == 7 && c[0] == '#';
    for (size_t i = 1; ok && i < c.size(); ++i) ok = std::isxdigit(uint8_t(c[i]));
    if (!ok) return refuse(arg, "expected a colour as \"#RRGGBB\", not '" + std::string(c) + "'");
    out.clear();
    for (char ch : c.substr(1)) out += char(std::toupper(uint8_t(ch)));
    return true;
}

// A cell-value bound: a number, a "=" formula, or a text compared as such.
bool format_bound(PyObject* o, const char* arg, std::string& out) {
    // An int is stored as its repr, so its exact digits are kept and not rounded through a double.
    // A float goes through number_text. A str that is not a formula becomes a quoted literal, so a
    // bound of "abc" compares as text.
    if (auto f = formula_of(o)) {
        out = std::move(*f);
        return true;
    }
    double d;
    if (finite_number(o, d)) {
        out = is_int(o) ? repr_of(o) : number_text(d);
        return true;
    }
    // An OverflowError from finite_number, such as for 10**400, is passed on rather than replaced.
    if (PyErr_Occurred()) return false;
    if (PyUnicode_Check(o)) {
        std::string_view text;
        if (!convert(o, text)) return false;
        out = formula_string(text);
        return true;
    }
    return refuse(arg, "expected a number, a str or a \"=\" formula, not " + repr_of(o));
}

// Runs `change(sheet)` under the sheet's exclusive lock.
template <typename F>
auto change_rules(PyObject* self, F change) {
    // Callers build the whole record before calling this, so the exclusive lock covers only the
    // change to the sheet itself.
    SheetData& sheet = sheet_of(self);
    ExclusiveGuard g(sheet.lock);
    return change(sheet);
}

// ---- Python values out ----

PyObject* range_tuple(const CellRange& r) {
    // The tuple is (first_row, first_col, last_row, last_col), in the same order as the add
    // methods' arguments.
    return Py_BuildValue("(kIkI)", (unsigned long)r.first_row, unsigned(r.first_col),
                         (unsigned long)r.last_row, unsigned(r.last_col));
}

// Adds `key: value` (stealing value); false on failure.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // Takes ownership of `value` in every case. If `value` is nullptr because building it failed,
    // the result is false and that error stays set, so in a && chain the first failure stops the
    // rest.
    PyRef v = PyRef::steal(value);
    return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

PyObject* text_or_none(const std::string& s) {
    // An empty text is given back as None. Absent prompts and styles are stored empty, so None is
    // what the caller sees for them.
    if (s.empty()) Py_RETURN_NONE;
    return to_py(s);
}

// The whole text must be a number: "3" and "0.25" parse, but "A1" or "1+2" give nullopt.
std::optional<double> parse_number(std::string_view s) {
    double d;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

// "=" + formula, the way the setters take one.
PyObject* formula_value(std::string_view f) { return to_py("=" + std::string(f)); }

// The datetime is built with no tzinfo, so it is naive, the form that validation_bound accepts.
// Nanoseconds are cut down to whole microseconds.
PyObject* datetime_value(const DateTime& dt) {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    if (!PyDateTimeAPI) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(dt.year, dt.month, dt.day, dt.hour, dt.minute,
                                                   dt.second, int(dt.nanosecond / 1000), Py_None,
                                                   PyDateTimeAPI->DateTimeType);
}

// A bound as the setters take it: the kind's value when the formula is a plain one, else the
// "=" formula.
PyObject* validation_bound_value(std::string_view f, ValidationKind kind) {
    // A stored number is given back in the kind's type. For example, "10" for Whole gives the int
    // 10, a date serial for Date gives a datetime, "0.5" for Decimal gives 0.5, and "A1" gives
    // "=A1".
    std::optional<double> d = parse_number(f);
    if (!d) return formula_value(f);
    switch (kind) {
        case ValidationKind::Whole:
        case ValidationKind::TextLength:
            // Below 9.0e15 a double holds every integer exactly, so the int made from it is the
            // exact value.
            if (*d == std::floor(*d) && std::fabs(*d) < 9.0e15) return PyLong_FromDouble(*d);
            break;
        case ValidationKind::Date:
            // A serial that does not convert to a date falls through to the "=" form.
            if (auto dt = xlsx::date_from_serial(*d, false, xlsx::DateKind::Date))
                return datetime_value(*dt);
            break;
        default:
            // Decimal and Time give back a float.
            return PyFloat_FromDouble(*d);
    }
    return formula_value(f);
}

// The values of a quoted list, or its "=" reference.
PyObject* list_source_value(std::string_view f) {
    // Text that is not a quoted literal is a reference, and it is given back as "=...".
    std::optional<std::string> values = unquoted(f);
    if (!values) return formula_value(f);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    size_t start = 0;
    for (;;) {
        // When no comma is left, `comma - start` is very large and substr stops at the end of the
        // text. For example, "yes,no" gives ["yes", "no"].
        size_t comma = values->find(',', start);
        std::string_view item = std::string_view(*values).substr(start, comma - start);
        PyRef v = PyRef::steal(to_py(item));
        if (!v || PyList_Append(list.get(), v.get()) < 0) return nullptr;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return list.release();
}

PyObject* format_bound_value(std::string_view f) {
    // A number written with no '.', 'e' or 'E', and whole and exact, comes back as an int;
    // anything else comes back as a float. For example, "100000000000000000" gives an int and
    // "1.5" gives a float.
    if (std::optional<double> d = parse_number(f)) {
        if (*d == std::floor(*d) && std::fabs(*d) < 9.0e15 &&
            f.find_first_of(".eE") == std::string_view::npos)
            return PyLong_FromDouble(*d);
        return PyFloat_FromDouble(*d);
    }
    // A quoted literal comes back as the str it was made from. Anything else is a formula.
    if (std::optional<std::string> text = unquoted(f)) return to_py(*text);
    return formula_value(f);
}

PyObject* color_value(const std::string& c) {
    // An empty colour means none was stored. Otherwise the '#' that color_of dropped is added
    // back.
    return c.empty() ? Py_NewRef(Py_None) : to_py("#" + c);
}

}  // namespace

// ---- data validations ----

PyObject* sheet_add_data_validation(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<PyObject*> source, std::optional<std::string> input_title,
    std::optional<std::string> input_message, std::optional<std::string> error_title,
    std::optional<std::string> error_message, std::optional<std::string> error_type,
    bool ignore_blank, bool dropdown) {
    // Every option is checked and turned into `v` before the sheet is touched. Each refusal
    // returns nullptr with a ValueError set, and the sheet stays as it was.
    DataValidation v;
    if (!check_range(first_row, first_col, last_row, last_col, v.range)) return nullptr;
    // The kind must match a name exactly. "whole", for example, is unknown, and the message lists
    // the names that are accepted.
    auto k = find_named(kValidationKindsByName, kind);
    if (!k)
        return refuse("kind", "unknown kind '" + kind + "' (one of " +
                                  choices(kValidationKindsByName) + ")"),
               nullptr;
    v.kind = ValidationKind(*k);
    // A list takes only `source`. Every other kind takes criteria and bounds and refuses `source`.
    if (v.kind == ValidationKind::List) {
        if (!no_extra(criteria, "criteria", kind) || !no_extra(value, "value", kind) ||
            !no_extra(minimum, "minimum", kind) || !no_extra(maximum, "maximum", kind) ||
            !required(source, "source", kind) || !list_source(*source, v.formula1))
            return nullptr;
    } else {
        // Ties validation_bound to this validation's kind, so comparison_bounds can be shared with
        // conditional formats, which pass format_bound instead.
        auto bound = [&](PyObject* o, const char* arg, std::string& out) {
            return validation_bound(o, v.kind, arg, out);
        };
        if (!no_extra(source, "source", kind) || !criteria_of(criteria, kind, v.comparison) ||
            !comparison_bounds(v.comparison, kind, value, minimum, maximum, bound, v.formula1,
                               v.formula2))
            return nullptr;
    }
    // The format's limits on the prompts.
    if (!text_limit(input_title, "input_title", 32, v.input_title) ||
        !text_limit(input_message, "input_message", 255, v.input_message) ||
        !text_limit(error_title, "error_title", 32, v.error_title) ||
        !text_limit(error_message, "error_message", 255, v.error_message))
        return nullptr;
    // When error_type is not given, the DataValidation keeps its default error_style.
    if (error_type) {
        auto e = find_named(kErrorTypes, *error_type);
        if (!e)
            return refuse("error_type", "unknown error type '" + *error_type + "' (one of " +
                                            choices(kErrorTypes) + ")"),
                   nullptr;
        v.error_style = ErrorStyle(*e);
    }
    v.ignore_blank = ignore_blank;
    v.dropdown = dropdown;
    // Appends to the sheet's rules. Validations are never merged, so one that is added twice is
    // stored twice.
    change_rules(self, [&](SheetData& s) { s.rules.validations.push_back(std::move(v)); });
    Py_RETURN_NONE;
}

// read_sheet copies the validations under the sheet's shared lock. The Python dicts are built from
// that copy after the lock is released.
PyObject* get_data_validations(PyObject* self) {
    std::vector<DataValidation> all =
        read_sheet(self, [](const SheetData& s) { return s.rules.validations; });
    return list_of(std::move(all), [](DataValidation&& v) -> PyObject* {
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyObject* o = d.get();
        // The keys use the names of add_data_validation's arguments, and the values come back in
        // the forms those arguments take.
        bool ok = put(o, "range", range_tuple(v.range)) &&
                  put(o, "kind", to_py(name_of(kValidationKindsByName, uint8_t(v.kind))));
        // A list dict has "source" but no criteria or bounds. Other kinds have "criteria" and then
        // either "minimum" and "maximum" or "value", chosen by two_bounds as in comparison_bounds.
        if (ok && v.kind == ValidationKind::List) {
            ok = put(o, "source", list_source_value(v.formula1));
        } else if (ok) {
            ok = put(o, "criteria", to_py(name_of(kCriteria, uint8_t(v.comparison))));
            if (ok && two_bounds(v.comparison))
                ok = put(o, "minimum", validation_bound_value(v.formula1, v.kind)) &&
                     put(o, "maximum", validation_bound_value(v.formula2, v.kind));
            else if (ok)
                ok = put(o, "value", validation_bound_value(v.formula1, v.kind));
        }
        // All four prompt keys and the error type are always present, with None for prompts that
        // are empty.
        ok = ok && put(o, "input_title", text_or_none(v.input_title)) &&
             put(o, "input_message", text_or_none(v.input_message)) &&
             put(o, "error_title", text_or_none(v.error_title)) &&
             put(o, "error_message", text_or_none(v.error_message)) &&
             put(o, "error_type", to_py(name_of(kErrorTypes, uint8_t(v.error_style)))) &&
             put(o, "ignore_blank", to_py(v.ignore_blank)) && put(o, "dropdown", to_py(v.dropdown));
        return ok ? d.release() : nullptr;
    });
}

// Removes all of the sheet's data validations at once, under the exclusive lock.
PyObject* sheet_clear_data_validations(PyObject* self) {
    change_rules(self, [](SheetData& s) { s.rules.validations.clear(); });
    Py_RETURN_NONE;
}

// ---- conditional formats ----

PyObject* sheet_add_conditional_format(
    PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
    std::string kind, std::optional<std::string> criteria, std::optional<PyObject*> value,
    std::optional<PyObject*> minimum, std::optional<PyObject*> maximum,
    std::optional<std::string> style, std::optional<std::string> min_color,
    std::optional<std::string> mid_color, std::optional<std::string> max_color,
    std::optional<std::string> bar_color) {
    // The same pattern as the validations: everything is checked first, and the sheet is locked
    // only to append.
    ConditionalFormat f;
    if (!check_range(first_row, first_col, last_row, last_col, f.range)) return nullptr;
    auto k = find_named(kFormatKindsByName, kind);
    if (!k)
        return refuse("kind",
                      "unknown kind '" + kind + "' (one of " + choices(kFormatKindsByName) + ")"),
               nullptr;
    const PyFormat py_kind = PyFormat(*k);
    // Cell, text, top and bottom formats apply a style and need one. Scales and data bars refuse
    // the style along with every comparison option.
    const bool styled = py_kind == PyFormat::Cell || py_kind == PyFormat::Text ||
                        py_kind == PyFormat::Top || py_kind == PyFormat::Bottom;
    const bool scale = py_kind == PyFormat::TwoColors || py_kind == PyFormat::ThreeColors;
    if (styled) {
        if (!required(style, "style", kind)) return nullptr;
        f.style = *style;
        f.has_style = true;
    } else if (!no_extra(style, "style", kind) || !no_extra(criteria, "criteria", kind) ||
               !no_extra(value, "value", kind) || !no_extra(minimum, "minimum", kind) ||
               !no_extra(maximum, "maximum", kind)) {
        return nullptr;
    }
    // Colour options belong only to their kinds: min, mid and max colours to scales, bar_color to
    // data bars, and mid_color to three-colour scales only.
    if (!scale &&
        (!no_extra(min_color, "min_color", kind) || !no_extra(mid_color, "mid_color", kind) ||
         !no_extra(max_color, "max_color", kind)))
        return nullptr;
    if (py_kind != PyFormat::DataBar && !no_extra(bar_color, "bar_color", kind)) return nullptr;
    if (py_kind == PyFormat::TwoColors && !no_extra(mid_color, "mid_color", kind)) return nullptr;

    switch (py_kind) {
        case PyFormat::Cell:
            f.kind = FormatKind::CellValue;
            // Criteria are read as for validations, but the bounds go through format_bound, which
            // also accepts text.
            if (!criteria_of(criteria, kind, f.comparison) ||
                !comparison_bounds(f.comparison, kind, value, minimum, maximum, format_bound,
                                   f.formula1, f.formula2))
                return nullptr;
            break;
        case PyFormat::Text: {
            f.kind = FormatKind::Text;
            if (!required(criteria, "criteria", kind)) return nullptr;
            // Text formats take their criteria from kTextCriteria, not kCriteria; "equal to" is
            // unknown here.
            auto r = find_named(kTextCriteria, *criteria);
            if (!r)
                return refuse("criteria", "unknown criteria '" + *criteria + "' (one of " +
                                              choices(kTextCriteria) + ")"),
                       nullptr;
            f.text_rule = TextRule(*r);
            if (!no_extra(minimum, "minimum", kind) || !no_extra(maximum, "maximum", kind) ||
                !required(value, "value", kind))
                return nullptr;
            // The value must be a str with at least one code point; "" and numbers are refused.
            if (!PyUnicode_Check(*value) || PyUnicode_GET_LENGTH(*value) == 0)
                return refuse("value", "expected a non-empty str, not " + repr_of(*value)), nullptr;
            std::string_view text;
            if (!convert(*value, text)) return nullptr;
            f.text = text;
            break;
        }
        case PyFormat::TwoColors:
            f.kind = FormatKind::ColorScale;
            // The defaults apply to any colour not given. A two-colour scale leaves mid_color
            // empty, and that is how get_conditional_formats tells it from a three-colour one.
            if (!color_of(min_color, "min_color", "#FF7128", f.min_color) ||
                !color_of(max_color, "max_color", "#FFEF9C", f.max_color))
                return nullptr;
            break;
        case PyFormat::ThreeColors:
            f.kind = FormatKind::ColorScale;
            if (!color_of(min_color, "min_color", "#F8696B", f.min_color) ||
                !color_of(mid_color, "mid_color", "#FFEB84", f.mid_color) ||
                !color_of(max_color, "max_color", "#63BE7B", f.max_color))
                return nullptr;
            break;
        case PyFormat::DataBar:
            f.kind = FormatKind::DataBar;
            if (!color_of(bar_color, "bar_color", "#638EC6", f.bar_color)) return nullptr;
            break;
        case PyFormat::Top:
        case PyFormat::Bottom: {
            // Top and bottom share one model kind. `bottom` records which one was asked for.
            f.kind = FormatKind::Top;
            f.bottom = py_kind == PyFormat::Bottom;
            if (!no_extra(minimum, "minimum", kind) || !no_extra(maximum, "maximum", kind))
                return nullptr;
            // Criteria are optional here, and "%" is the only one accepted; it makes the rank a
            // percentage.
            if (criteria) {
                if (*criteria != "%")
                    return refuse("criteria", "kind '" + kind + "' takes only \"%\" as criteria"),
                           nullptr;
                f.percent = true;
            }
            std::string rank;
            // The rank runs from 1 to 100 for a percentage and from 1 to 1000 otherwise. For
            // example, value 10 with "%" gives rank 10 with percent set, and 0 is refused either
            // way.
            if (!required(value, "value", kind) ||
                !whole_text(*value, "value", 1, f.percent ? 100 : 1000, rank))
                return nullptr;
            // The text came from whole_text within those limits, so it converts back without
            // error.
            f.rank = uint32_t(std::stoul(rank));
            break;
        }
    }
    // Appends the finished format under the exclusive lock. Earlier formats keep their place in
    // the list.
    change_rules(self, [&](SheetData& s) { s.rules.formats.push_back(std::move(f)); });
    Py_RETURN_NONE;
}

// The formats are copied under the shared lock, and the dicts are built from the copy after it is
// released.
PyObject* get_conditional_formats(PyObject* self) {
    std::vector<ConditionalFormat> all =
        read_sheet(self, [](const SheetData& s) { return s.rules.formats; });
    return list_of(std::move(all), [](ConditionalFormat&& f) -> PyObject* {
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyObject* o = d.get();
        bool ok = put(o, "range", range_tuple(f.range));
        // The kind names are written out here and match the names in kFormatKindsByName.
        switch (f.kind) {
            case FormatKind::CellValue:
                ok = ok && put(o, "kind", to_py(std::string_view("cell"))) &&
                     put(o, "criteria", to_py(name_of(kCriteria, uint8_t(f.comparison))));
                if (two_bounds(f.comparison))
                    ok = ok && put(o, "minimum", format_bound_value(f.formula1)) &&
                         put(o, "maximum", format_bound_value(f.formula2));
                else
                    ok = ok && put(o, "value", format_bound_value(f.formula1));
                break;
            case FormatKind::Text:
                ok = ok && put(o, "kind", to_py(std::string_view("text"))) &&
                     put(o, "criteria", to_py(name_of(kTextCriteria, uint8_t(f.text_rule)))) &&
                     put(o, "value", to_py(f.text));
                break;
            case FormatKind::ColorScale:
                // An empty mid_color marks a two-colour scale, which has no "mid_color" key.
                ok = ok &&
                     put(o, "kind",
                         to_py(std::string_view(f.mid_color.empty() ? "2_color_scale"
                                                                    : "3_color_scale"))) &&
                     put(o, "min_color", color_value(f.min_color));
                if (!f.mid_color.empty()) ok = ok && put(o, "mid_color", color_value(f.mid_color));
                ok = ok && put(o, "max_color", color_value(f.max_color));
                break;
            case FormatKind::DataBar:
                ok = ok && put(o, "kind", to_py(std::string_view("data_bar"))) &&
                     put(o, "bar_color", color_value(f.bar_color));
                break;
            case FormatKind::Top:
                ok = ok && put(o, "kind", to_py(std::string_view(f.bottom ? "bottom" : "top"))) &&
                     put(o, "value", PyLong_FromUnsignedLong(f.rank));
                // "criteria" appears only for a percentage rank, mirroring the optional "%".
                if (f.percent) ok = ok && put(o, "criteria", to_py(std::string_view("%")));
                break;
        }
        // has_style is set only for the styled kinds, so scales and data bars carry no "style"
        // key.
        if (f.has_style) ok = ok && put(o, "style", to_py(f.style));
        return ok ? d.release() : nullptr;
    });
}

// Removes all of the sheet's conditional formats under the exclusive lock.
PyObject* sheet_clear_conditional_formats(PyObject* self) {
    change_rules(self, [](SheetData& s) { s.rules.formats.clear(); });
    Py_RETURN_NONE;
}

// ---- tables ----

namespace {

// "TableStyleLight1".."21", "TableStyleMedium1".."28", "TableStyleDark1".."11": the built-in
// styles every spreadsheet program knows.
bool builtin_table_style(std::string_view s) {
    // For example, "TableStyleMedium9" passes, while "TableStyleMedium09" (leading zero),
    // "TableStyleMedium29" (above 28) and "TableStyleLight" (no number) do not. The match is
    // exact, with case.
    constexpr std::string_view kPrefix = "TableStyle";
    if (!s.starts_with(kPrefix)) return false;
    s.remove_prefix(kPrefix.size());
    struct Family {
        std::string_view name;
        int count;
    };
    // The first family whose name follows the prefix decides the result. No other family is tried
    // after it.
    for (Family f : {Family{"Light", 21}, Family{"Medium", 28}, Family{"Dark", 11}}) {
        if (!s.starts_with(f.name)) continue;
        std::string_view n = s.substr(f.name.size());
        int v = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        return ec == std::errc() && end == n.data() + n.size() && !n.starts_with('0') && v >= 1 &&
               v <= f.count;
    }
    return false;
}

// Column names from the header texts: empty ones become "Column<n>", repeats get a number
// ("Name2"), as spreadsheet programs make them; compared without regard to case.
std::vector<std::string> column_names(std::vector<std::string> texts) {
    // `taken` holds folded names, so clashes are found without regard to case, while each name
    // keeps the spelling it was given. For example, ["Name", "", "name"] gives "Name", "Column2"
    // and "name2".
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string base = texts[i].empty() ? "Column" + std::to_string(i + 1) : texts[i];
        std::string name = base;
        // Numbers are added to the base, not to the last attempt: a third "Name" is tried as
        // "Name2" and then as "Name3".
        for (int n = 2; taken.contains(fold_table_name(name)); ++n) name = base + std::to_string(n);
        taken.insert(fold_table_name(name));
        names.push_back(std::move(name));
    }
    return names;
}

// Sets a cell's value or formula (the sheet's lock held exclusively).
void put_cell(SheetData& s, Coordinate at, std::optional<std::string> text,
              std::optional<std::string> formula) {
    // The cell is made if it does not exist. Its own lock is taken inside the sheet's exclusive
    // lock.
    bool created = false;
    CellData* c = s.cells.find_or_create(at, created);
    ExclusiveGuard cg(c->lock);
    // A text replaces the cell's value. A formula first resets the value to an empty CellValue and
    // then sets the formula.
    if (text) {
        CellValue v;
        v.set_text(*text);
        c->set_value(std::move(v));
    }
    if (formula) {
        c->set_value(CellValue());
        c->set_formula(*formula);
    }
}

}  // namespace

PyObject* sheet_add_table(PyObject* self, uint32_t first_row, uint16_t first_col, uint32_t last_row,
                          uint16_t last_col, std::string name, std::optional<std::string> style,
                          bool header, std::optional<PyObject*> totals) {
    // The range, name, style and totals dict are checked before locking. Checks that depend on the
    // sheet (overlaps, header texts, book-wide name) happen under the lock, and none of them
    // writes until all have passed.
    Table t;
    if (!check_range(first_row, first_col, last_row, last_col, t.range)) return nullptr;
    // table_name_fault gives an empty string for an acceptable name, or the reason it is not.
    if (std::string fault = table_name_fault(name); !fault.empty())
        return refuse("name", fault + ": '" + name + "'"), nullptr;
    if (style && !builtin_table_style(*style))
        return refuse("style", "unknown table style '" + *style + "'"), nullptr;
    t.name = name;
    // With no style, the stored style is empty, and get_tables gives it back as None.
    t.style = style.value_or("");
    t.header = header;
    // For example, columns 2 to 5 make 4 table columns.
    const size_t columns = size_t(last_col - first_col) + 1;
    // Totals: column name -> function name or label, checked against the names once known.
    std::vector<std::pair<std::string, std::string>> wanted;
    // Keys name columns, and values are either totals function names or free labels. The keys can
    // be checked only once the column names are known, and those may come from the header cells.
    if (totals) {
        if (!PyDict_Check(*totals))
            return refuse("totals", "expected a dict of column names to functions or labels, not " +
                                        repr_of(*totals)),
                   nullptr;
        PyObject *key, *val;
        Py_ssize_t pos = 0;
        // PyDict_Next gives borrowed references in insertion order, and a refused pair stops the
        // call before anything is written.
        while (PyDict_Next(*totals, &pos, &key, &val)) {
            std::string k, v;
            if (!PyUnicode_Check(key) || !PyUnicode_Check(val))
                return refuse("totals", "expected str keys and values, not " + repr_of(key) + ": " +
                                            repr_of(val)),
                       nullptr;
            if (!convert(key, k) || !convert(val, v)) return nullptr;
            wanted.emplace_back(std::move(k), std::move(v));
        }
        // A totals dict, even an empty one, adds a totals row.
        t.totals = true;
    }
    const uint32_t rows = last_row - first_row + 1;
    // The range must have a data row besides the header and totals rows. For example, with a
    // header and totals it needs at least 3 rows, so rows 1 to 2 are refused.
    if (rows < 1u + header + t.totals)
        return refuse("last_row",
                      "the table needs a data row besides its header and totals "
                      "rows"),
               nullptr;

    SheetData& s = sheet_of(self);
    // From here until return, the sheet's exclusive lock is held, so the checks and writes below
    // all see the same sheet.
    ExclusiveGuard g(s.lock);
    for (const Table& other : s.rules.tables)
        if (other.range.overlaps(t.range))
            return refuse("first_row", "the range " + reference(t.range) + " overlaps table '" +
                                           other.name + "' (" + reference(other.range) + ")"),
                   nullptr;
    // The autofilter is stored with a different field order, so it is turned into a CellRange
    // before the overlap test.
    if (const auto& f = s.view.autofilter;
        f && t.range.overlaps({f->first_row, f->last_row, f->first_col, f->last_col}))
        return refuse(
                   "first_row",
                   "the range " + reference(t.range) + " overlaps the sheet's filter " +
                       xlsx::range_reference(f->first_row, f->first_col, f->last_row, f->last_col)),
               nullptr;
    for (const MergeRange& m : s.merge_cells) {
        // A merge range may store its corners in either order, so they are sorted into first and
        // last before the overlap test.
        CellRange merged{std::min(m.start_row, m.end_row), std::max(m.start_row, m.end_row),
                         std::min(m.start_col, m.end_col), std::max(m.start_col, m.end_col)};
        if (merged.overlaps(t.range))
            return refuse("first_row", "the range " + reference(t.range) +
                                           " overlaps the merged range " + reference(merged)),
                   nullptr;
    }
    std::vector<std::string> texts(columns);
    if (header) {
        // index_all is called before the header lookups. Each header cell's value is read as text
        // under its own shared lock, and a missing cell leaves the text empty.
        s.cells.index_all();
        for (size_t i = 0; i < columns; ++i)
            if (CellData* c = s.cells.find({first_row, uint16_t(first_col + i)})) {
                SharedGuard cg(c->lock);
                append_text_form(c->value, texts[i]);
            }
    }
    std::vector<std::string> names =
        column_names(header ? std::move(texts) : std::vector<std::string>(columns));
    t.columns.resize(columns);
    for (size_t i = 0; i < columns; ++i) t.columns[i].name = names[i];
    // Keys must match a column name exactly, with case, although column_names ignores case when it
    // looks for repeats.
    for (auto& [column, what] : wanted) {
        auto it = std::ranges::find(names, column);
        if (it == names.end())
            return refuse("totals", "the table has no column '" + column + "'"), nullptr;
        TableColumn& c = t.columns[size_t(it - names.begin())];
        // A value that names a totals function stores the function; any other value becomes a
        // label. For example, "sum" stores a function, while "Sum" is stored as the label "Sum".
        auto fn = std::ranges::find(kTotalsFunctions, what, &TotalsFunction::name);
        if (fn != kTotalsFunctions.end())
            c.totals_function = fn->file_name;
        else
            c.totals_label = what;
    }
    // The name is registered book-wide only after every other check has passed. No refusal comes
    // after this, so a refused call never leaves the name taken.
    if (!s.table_names->add(t.name))
        return refuse("name", "the book has a table named '" + t.name + "' already"), nullptr;

    // Header cells hold their column names as texts, and the totals row its labels and
    // functions, as the format requires.
    const uint32_t data_first = first_row + header;
    // The data rows leave out the header and totals rows. For example, rows 1 to 10 with both give
    // data rows 2 to 9.
    const uint32_t data_last = last_row - t.totals;
    for (size_t i = 0; i < columns; ++i) {
        const uint16_t col = uint16_t(first_col + i);
        const TableColumn& c = t.columns[i];
        // The header cells are rewritten with the final names, so an empty header cell receives
        // its "Column<n>" name and a repeat receives its number.
        if (header) put_cell(s, {first_row, col}, c.name, std::nullopt);
        if (!c.totals_label.empty()) put_cell(s, {last_row, col}, c.totals_label, std::nullopt);
        if (!c.totals_function.empty()) {
            // totals_function was copied from a kTotalsFunctions entry above, so this lookup by
            // file name finds it.
            auto fn =
                std::ranges::find(kTotalsFunctions, c.totals_function, &TotalsFunction::file_name);
            // The totals cell gets SUBTOTAL with the function's code and a reference to the
            // column's data rows, for example code 109 for "sum".
            put_cell(s, {last_row, col}, std::nullopt,
                     "SUBTOTAL(" + std::to_string(fn->code) + "," +
                         xlsx::range_reference(data_first, col, data_last, col) + ")");
        }
    }
    // The table is stored only after its cells are written, while the lock is still held.
    s.rules.tables.push_back(std::move(t));
    Py_RETURN_NONE;
}

// The name is found with fold_table_name, so removing "SALES" removes a table named "Sales".
PyObject* sheet_remove_table(PyObject* self, std::string name) {
    SheetData& s = sheet_of(self);
    ExclusiveGuard g(s.lock);
    const std::string folded = fold_table_name(name);
    auto it = std::ranges::find_if(
        s.rules.tables, [&](const Table& t) { return fold_table_name(t.name) == folded; });
    if (it == s.rules.tables.end())
        return refuse("name", "the sheet has no table named '" + name + "'"), nullptr;
    // The name is released from the book's names under its stored spelling, before erase
    // invalidates `it`. The table's cells are left as they are.
    s.table_names->remove(it->name);
    s.rules.tables.erase(it);
    Py_RETURN_NONE;
}

PyObject* get_tables(PyObject* self) {
    // The tables are copied under the shared lock, and the dicts are built after the lock is
    // released.
    std::vector<Table> all = read_sheet(self, [](const SheetData& s) { return s.rules.tables; });
    return list_of(std::move(all), [](Table&& t) -> PyObject* {
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyObject* o = d.get();
        PyRef columns = PyRef::steal(PyList_New(0));
        if (!columns) return nullptr;
        // `totals` stays empty for a table without a totals row, and the dict then gives None for
        // "totals".
        PyRef totals;
        if (t.totals) {
            totals = PyRef::steal(PyDict_New());
            if (!totals) return nullptr;
        }
        for (const TableColumn& c : t.columns) {
            PyRef n = PyRef::steal(to_py(c.name));
            if (!n || PyList_Append(columns.get(), n.get()) < 0) return nullptr;
            if (!totals) continue;
            // Functions are given back under their Python names, and labels as they were stored.
            // Columns with neither are left out of the totals dict.
            std::string what = c.totals_label;
            if (!c.totals_function.empty()) {
                auto fn = std::ranges::find(kTotalsFunctions, c.totals_function,
                                            &TotalsFunction::file_name);
                // A stored function name that kTotalsFunctions does not list is given back as
                // stored.
                what = fn != kTotalsFunctions.end() ? std::string(fn->name) : c.totals_function;
            }
            if (what.empty()) continue;
            PyRef w = PyRef::steal(to_py(what));
            if (!w || PyDict_SetItem(totals.get(), n.get(), w.get()) < 0) return nullptr;
        }
        // release hands ownership of each list and dict to put, which takes ownership whatever the
        // outcome.
        bool ok = put(o, "range", range_tuple(t.range)) && put(o, "name", to_py(t.name)) &&
                  put(o, "style", text_or_none(t.style)) && put(o, "header", to_py(t.header)) &&
                  put(o, "columns", columns.release()) &&
                  put(o, "totals", totals ? totals.release() : Py_NewRef(Py_None));
        return ok ? d.release() : nullptr;
    });
}

}  // namespace plexa::py
