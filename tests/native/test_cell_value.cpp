// Cell values: the parse from text, the canonical text form, and the JSON number layout.
#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "check.hpp"
#include "core/cell_value.hpp"
#include "core/json_export.hpp"

using plexa::CellValue;
using plexa::DateTime;
using plexa::Kind;

namespace {

// Names each Kind for the failure messages; "?" comes back only for a value outside the listed
// enumerators.
const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Empty:
            return "Empty";
        case Kind::Text:
            return "Text";
        case Kind::Number:
            return "Number";
        case Kind::Integer:
            return "Integer";
        case Kind::Bool:
            return "Bool";
        case Kind::DateTime:
            return "DateTime";
    }
    return "?";
}

// These helpers turn the append functions into fresh strings, so a test compares the whole output.
std::string number_text(double d) {
    std::string out;
    plexa::append_number_text(d, out);
    return out;
}

std::string json_number(double d) {
    std::string out;
    plexa::append_json_number(d, out);
    return out;
}

std::string datetime_text(const DateTime& dt, char separator) {
    std::string out;
    plexa::append_datetime(dt, separator, out);
    return out;
}

// Each narrow field is cast down without a range check; nanosecond may be a second or more, which
// the leap-second rows use.
DateTime make_dt(int32_t y, int mo, int d, int h, int mi, int s, uint32_t ns) {
    DateTime dt;
    dt.year = y;
    dt.month = uint8_t(mo);
    dt.day = uint8_t(d);
    dt.hour = uint8_t(h);
    dt.minute = uint8_t(mi);
    dt.second = uint8_t(s);
    dt.nanosecond = ns;
    return dt;
}

// Unlike ==, tells -0 from 0 and treats any two NaNs as equal: 0.0 == -0.0 is true and NaN == NaN
// is false.
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Every text lands in the expected kind, with the expected text form (which for Text and
// DateTime is the input unchanged).
TEST(parse_value_kinds_and_text_forms) {
    // One expectation: the kind parse_value chooses and the text_form of the result, which for
    // numbers is canonical ("007" gives "7", "1.50" gives "1.5") and for Bool the lower-case word.
    struct Row {
        const char* input;
        Kind kind;
        const char* form;
    };
    // Bool matches true or false in any case after full upper-casing, so a long s counts as S, but
    // a ligature giving "ST" makes "STRUE" and stays Text. Any surrounding space makes Text.
    // Integers within int32 stay Integer, and one past either end becomes Number. Exponents beyond
    // a double give inf or 0, except after a zero mantissa. Dates need a year of at least four
    // digits, two-digit fields, one space, a real calendar day, seconds up to 60 and a fraction of
    // three or six digits that is not all zeros.
    const Row rows[] = {
        {"", Kind::Empty, ""},
        {" ", Kind::Text, " "},
        {"TRUE", Kind::Bool, "true"},
        {"true", Kind::Bool, "true"},
        {"tRUE", Kind::Bool, "true"},
        {"False", Kind::Bool, "false"},
        {"TRUE ", Kind::Text, "TRUE "},
        {" true", Kind::Text, " true"},
        {"fal\u017Fe", Kind::Bool, "false"},      // long s upper-cases to S
        {"tr\u00FCe", Kind::Text, "tr\u00FCe"},   // u with diaeresis
        {"\uFF54\uFF52\uFF55\uFF45", Kind::Text,  // fullwidth letters stay fullwidth
         "\uFF54\uFF52\uFF55\uFF45"},
        {"\uFB05rue", Kind::Text, "\uFB05rue"},  // ligature upper-cases to "ST"
        {"yes", Kind::Text, "yes"},
        {"42", Kind::Integer, "42"},
        {"+42", Kind::Integer, "42"},
        {"-0", Kind::Integer, "0"},
        {"007", Kind::Integer, "7"},
        {"000000000000002147483647", Kind::Integer, "2147483647"},
        {"2147483647", Kind::Integer, "2147483647"},
        {"2147483648", Kind::Number, "2147483648"},
        {"-2147483648", Kind::Integer, "-2147483648"},
        {"-2147483649", Kind::Number, "-2147483649"},
        {"99999999999999999999", Kind::Number, "100000000000000000000"},
        {"1.50", Kind::Number, "1.5"},
        {"5.0", Kind::Number, "5"},
        {"-0.0", Kind::Number, "-0"},
        {"1e3", Kind::Number, "1000"},
        {"1E+3", Kind::Number, "1000"},
        {"2.5e-3", Kind::Number, "0.0025"},
        {"+1.5", Kind::Number, "1.5"},
        {"1.", Kind::Number, "1"},
        {".5", Kind::Number, "0.5"},
        {"-.5e1", Kind::Number, "-5"},
        {"0.1", Kind::Number, "0.1"},
        {"NaN", Kind::Number, "NaN"},
        {"nan", Kind::Number, "NaN"},
        {"-nan", Kind::Number, "NaN"},
        {"-inf", Kind::Number, "-inf"},
        {"+INF", Kind::Number, "inf"},
        {"Infinity", Kind::Number, "inf"},
        {"-iNfInItY", Kind::Number, "-inf"},
        {"1e400", Kind::Number, "inf"},
        {"-1e400", Kind::Number, "-inf"},
        {"1e-400", Kind::Number, "0"},
        {"-1e-400", Kind::Number, "-0"},
        {"0e999999999999999999999", Kind::Number, "0"},
        {"0.000001e999999999999999999999", Kind::Number, "inf"},
        {"1000e-999999999999999999999", Kind::Number, "0"},
        {"nan(1)", Kind::Text, "nan(1)"},
        {"infin", Kind::Text, "infin"},
        {"0x10", Kind::Text, "0x10"},
        {"1_000", Kind::Text, "1_000"},
        {"1,5", Kind::Text, "1,5"},
        {" 1", Kind::Text, " 1"},
        {"1 ", Kind::Text, "1 "},
        {"\t1", Kind::Text, "\t1"},
        {".", Kind::Text, "."},
        {"e5", Kind::Text, "e5"},
        {"1e", Kind::Text, "1e"},
        {"1e+", Kind::Text, "1e+"},
        {"1.5.2", Kind::Text, "1.5.2"},
        {"+", Kind::Text, "+"},
        {"-", Kind::Text, "-"},
        {"+-1", Kind::Text, "+-1"},
        {"--1", Kind::Text, "--1"},
        {"1d", Kind::Text, "1d"},
        {"2024-03-01 08:05:09", Kind::DateTime, "2024-03-01 08:05:09"},
        {"2024-02-29 00:00:00", Kind::DateTime, "2024-02-29 00:00:00"},
        {"2000-02-29 23:59:59", Kind::DateTime, "2000-02-29 23:59:59"},
        {"0000-02-29 12:00:00", Kind::DateTime, "0000-02-29 12:00:00"},
        {"-0001-12-31 00:00:00", Kind::DateTime, "-0001-12-31 00:00:00"},
        {"+10000-01-01 00:00:00", Kind::DateTime, "+10000-01-01 00:00:00"},
        {"2147483647-12-31 23:59:59", Kind::DateTime, "+2147483647-12-31 23:59:59"},
        {"-2147483648-01-01 00:00:00", Kind::DateTime, "-2147483648-01-01 00:00:00"},
        {"2147483648-01-01 00:00:00", Kind::Text, "2147483648-01-01 00:00:00"},
        {"2023-02-29 00:00:00", Kind::Text, "2023-02-29 00:00:00"},
        {"1900-02-29 00:00:00", Kind::Text, "1900-02-29 00:00:00"},
        {"2024-02-30 00:00:00", Kind::Text, "2024-02-30 00:00:00"},
        {"2024-04-31 00:00:00", Kind::Text, "2024-04-31 00:00:00"},
        {"2024-13-01 00:00:00", Kind::Text, "2024-13-01 00:00:00"},
        {"2024-00-01 00:00:00", Kind::Text, "2024-00-01 00:00:00"},
        {"2024-01-00 00:00:00", Kind::Text, "2024-01-00 00:00:00"},
        {"2024-03-01", Kind::Text, "2024-03-01"},
        {"2024-03-01T08:05:09", Kind::Text, "2024-03-01T08:05:09"},
        {"2024-03-01 24:00:00", Kind::Text, "2024-03-01 24:00:00"},
        {"2024-03-01 08:60:00", Kind::Text, "2024-03-01 08:60:00"},
        {"2024-03-01 23:59:60", Kind::DateTime, "2024-03-01 23:59:60"},  // a leap second
        {"2024-03-01 23:59:61", Kind::Text, "2024-03-01 23:59:61"},
        {"2024-03-01 08:05:09.250", Kind::DateTime, "2024-03-01 08:05:09.250"},
        {"2024-03-01 08:05:09.250000", Kind::DateTime, "2024-03-01 08:05:09.250"},
        {"2024-03-01 08:05:09.000", Kind::Text, "2024-03-01 08:05:09.000"},
        {"2024-03-01 08:05:09.1234", Kind::Text, "2024-03-01 08:05:09.1234"},
        {"2024-03-01 08:05:09.5", Kind::Text, "2024-03-01 08:05:09.5"},
        {"2024-03-01 08:05:09 ", Kind::Text, "2024-03-01 08:05:09 "},
        {"2024-03-01  08:05:09", Kind::Text, "2024-03-01  08:05:09"},
        {"2024-3-01 08:05:09", Kind::Text, "2024-3-01 08:05:09"},
        {"2024-03-01 8:05:09", Kind::Text, "2024-03-01 8:05:09"},
        {"202-03-01 08:05:09", Kind::Text, "202-03-01 08:05:09"},
        {"+-2024-03-01 08:05:09", Kind::Text, "+-2024-03-01 08:05:09"},
    };
    // The kind is compared as strings that carry the input, so a failure names its row; the form
    // is checked separately, so one mismatch does not hide the other.
    for (const Row& row : rows) {
        CellValue v = plexa::parse_value(row.input);
        CHECK_EQ(std::string(kind_name(v.kind())) + " <- " + row.input,
                 std::string(kind_name(row.kind)) + " <- " + row.input);
        CHECK_EQ(plexa::text_form(v), std::string(row.form));
    }
}

TEST(parse_value_payloads) {
    struct IntRow {
        const char* input;
        int32_t value;
    };
    const IntRow ints[] = {
        {"42", 42}, {"+42", 42}, {"-0", 0}, {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}};
    for (const IntRow& row : ints) {
        CellValue v = plexa::parse_value(row.input);
        CHECK(v.kind() == Kind::Integer);
        CHECK_EQ(v.as_integer(), row.value);
    }

    struct NumRow {
        const char* input;
        double value;
    };
    // Rounding boundaries: 2e-324 lies below half the smallest subnormal 5e-324 and becomes 0,
    // while 3e-324 lies above it and rounds up; 9007199254740993 lies halfway between 2^53 and
    // 2^53 + 2 and rounds to the even 2^53; the long decimal is exactly the double nearest 0.1.
    const NumRow nums[] = {
        {"1.50", 1.5},
        {"2147483648", 2147483648.0},
        {"-1e-400", -0.0},
        {"1e-400", 0.0},
        {"-1e400", -kInf},
        {"5e-324", 5e-324},
        {"2e-324", 0.0},     // below half the smallest subnormal
        {"3e-324", 5e-324},  // above it rounds up to the subnormal
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", kInf},  // rounds past the largest finite double
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
        {"NaN", kNaN},
    };
    for (const NumRow& row : nums) {
        CellValue v = plexa::parse_value(row.input);
        CHECK(v.kind() == Kind::Number);
        // The text forms are compared first for a readable message, then same_double, which also
        // tells apart the sign of zero.
        CHECK_EQ(number_text(v.as_number()) + " <- " + row.input,
                 number_text(row.value) + " <- " + row.input);
        CHECK(same_double(v.as_number(), row.value));
    }

    CellValue b = plexa::parse_value("False");
    CHECK(b.kind() == Kind::Bool && !b.as_bool());
    CHECK(plexa::parse_value("tRuE").as_bool());

    CellValue dt = plexa::parse_value("2024-03-01 08:05:09");
    CHECK(dt.kind() == Kind::DateTime);
    CHECK(dt.as_datetime() == make_dt(2024, 3, 1, 8, 5, 9, 0));
    // A year written "-0001" is held as -1.
    CHECK(plexa::parse_value("-0001-12-31 23:59:59").as_datetime() ==
          make_dt(-1, 12, 31, 23, 59, 59, 0));

    // Text keeps the original bytes, inline and on the heap alike.
    const std::string long_text(40, 'x');
    CHECK_EQ(std::string(plexa::parse_value(long_text).as_text()), long_text);
    CHECK_EQ(std::string(plexa::parse_value("TrUe!").as_text()), std::string("TrUe!"));
}

// Two kinds share 's' and two share 'n', so the code alone does not tell Empty from Text or
// Integer from Number.
TEST(data_type_codes) {
    CHECK_EQ(plexa::data_type_code(Kind::Empty), 's');
    CHECK_EQ(plexa::data_type_code(Kind::Text), 's');
    CHECK_EQ(plexa::data_type_code(Kind::Number), 'n');
    CHECK_EQ(plexa::data_type_code(Kind::Integer), 'n');
    CHECK_EQ(plexa::data_type_code(Kind::Bool), 'b');
    CHECK_EQ(plexa::data_type_code(Kind::DateTime), 'd');
}

TEST(date_and_time_validity) {
    struct DateRow {
        int64_t y, m, d;
        bool valid;
    };
    // The leap rule is carried to year 0 and below: a multiple of 4, except centuries that are not
    // multiples of 400, so 0, -4 and -400 are leap years and -1 and -100 are not. Years are int64
    // here, so one past either int32 end can be passed and must be rejected.
    const DateRow dates[] = {
        {2024, 2, 29, true},
        {2023, 2, 29, false},
        {1900, 2, 29, false},
        {2000, 2, 29, true},
        {0, 2, 29, true},
        {-4, 2, 29, true},
        {-1, 2, 29, false},
        {-100, 2, 29, false},
        {-400, 2, 29, true},
        {2024, 1, 31, true},
        {2024, 4, 31, false},
        {2024, 12, 31, true},
        {2024, 12, 32, false},
        {2024, 0, 1, false},
        {2024, 13, 1, false},
        {2024, 1, 0, false},
        {INT32_MAX, 12, 31, true},
        {INT32_MIN, 1, 1, true},
        {int64_t(INT32_MAX) + 1, 1, 1, false},
        {int64_t(INT32_MIN) - 1, 1, 1, false},
    };
    for (const DateRow& r : dates) {
        bool got = plexa::is_valid_date(r.y, r.m, r.d);
        // Only a mismatch reports: the date text never equals "valid" or "invalid", so this
        // CHECK_EQ always fails, naming the row and the verdict wanted.
        if (got != r.valid)
            CHECK_EQ(std::to_string(r.y) + "-" + std::to_string(r.m) + "-" + std::to_string(r.d),
                     std::string(r.valid ? "valid" : "invalid"));
    }

    struct TimeRow {
        int64_t h, m, s, ns;
        bool valid;
    };
    // Nanoseconds may reach 1e9 or more only when the second is 59, which is how a leap second is
    // held; the 12:30:59 row shows that hour and minute need not be 23:59, and 2e9 is one past the
    // end.
    const TimeRow times[] = {
        {0, 0, 0, 0, true},
        {23, 59, 59, 999'999'999, true},
        {24, 0, 0, 0, false},
        {-1, 0, 0, 0, false},
        {0, 60, 0, 0, false},
        {0, 0, 60, 0, false},
        {0, 0, -1, 0, false},
        {0, 0, 0, -1, false},
        {0, 0, 0, 1'000'000'000, false},  // a leap second only on second 59
        {23, 59, 59, 1'000'000'000, true},
        {12, 30, 59, 1'999'999'999, true},
        {23, 59, 59, 2'000'000'000, false},
    };
    for (const TimeRow& r : times) {
        bool got = plexa::is_valid_time(r.h, r.m, r.s, r.ns);
        if (got != r.valid)
            CHECK_EQ(std::to_string(r.h) + ":" + std::to_string(r.m) + ":" + std::to_string(r.s) +
                         "." + std::to_string(r.ns),
                     std::string(r.valid ? "valid" : "invalid"));
    }
}

TEST(number_text_form) {
    struct Row {
        double value;
        const char* text;
    };
    // No exponent notation at any size: 1e21 is written in full and 1e-7 as 0.0000001; -0 keeps
    // its sign, NaN of either sign prints as NaN, and infinities as inf and -inf.
    const Row rows[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-2.0, "-2"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {-123.456, "-123.456"},
        {1e21, "1000000000000000000000"},
        {1.5e22, "15000000000000000000000"},
        {-1e21, "-1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-1.25e-7, "-0.000000125"},
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {2147483648.0, "2147483648"},
        {1234567.0, "1234567"},
        {0.000123, "0.000123"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const Row& row : rows) CHECK_EQ(number_text(row.value), std::string(row.text));

    // The largest double: 17976931348623157 followed by 292 zeros, no point.
    CHECK_EQ(number_text(std::numeric_limits<double>::max()),
             "17976931348623157" + std::string(292, '0'));
    // The smallest subnormal: "0.", 323 zeros, then 5.
    CHECK_EQ(number_text(5e-324), "0." + std::string(323, '0') + "5");
    CHECK_EQ(number_text(-5e-324), "-0." + std::string(323, '0') + "5");

    // Appends without touching what is already in the buffer.
    std::string out = "x=";
    // The number goes after the existing "x=" and leaves it untouched.
    plexa::append_number_text(0.5, out);
    CHECK_EQ(out, std::string("x=0.5"));
}

// The digits are the shortest that read back, with no trailing zeros, and the exponent puts the
// point after the first digit: 22.5 is "225" with exponent 1, that is 2.25 × 10^1, and 0.001 is
// "1" with exponent -3.
TEST(shortest_digits_layout) {
    struct Row {
        double value;
        const char* digits;
        int exponent;
    };
    const Row rows[] = {
        {1.0, "1", 0},          {20.0, "2", 1},
        {22.5, "225", 1},       {0.001, "1", -3},
        {123.456, "123456", 2}, {1e21, "1", 21},
        {5e-324, "5", -324},    {1.7976931348623157e308, "17976931348623157", 308},
    };
    for (const Row& row : rows) {
        plexa::ShortestDigits sd = plexa::shortest_digits(row.value);
        CHECK_EQ(std::string(sd.digits, size_t(sd.count)), std::string(row.digits));
        CHECK_EQ(sd.exponent, row.exponent);
    }
}

TEST(json_number_rule) {
    struct Row {
        double value;
        const char* json;
    };
    // Positional for exponents -5 through 15, with ".0" added to whole values ("20.0"); scientific
    // outside that range, without a padded exponent ("1e-6", "1e+16", "5e-324"); every non-finite
    // value becomes null. 1234567890123456.7 prints its shortest digits, ending in .8.
    const Row rows[] = {
        {kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {20.0, "20.0"},
        {22.5, "22.5"},
        {-22.5, "-22.5"},
        {123.456, "123.456"},
        {0.5, "0.5"},
        {1.0, "1.0"},
        {-3.0, "-3.0"},
        {0.00001, "0.00001"},  // E = -5: still positional
        {0.0000123, "0.0000123"},
        {0.000001, "1e-6"},  // E = -6: scientific
        {0.0000015, "1.5e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},  // E = 15: still positional
        {1.5e15, "1500000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e+16"},  // E = 16: scientific
        {-1.25e16, "-1.25e+16"},
        {2.5e300, "2.5e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Row& row : rows) CHECK_EQ(json_number(row.value), std::string(row.json));
}

TEST(datetime_text_form) {
    struct Row {
        DateTime dt;
        const char* text;
    };
    // The fraction takes the fewest of 3, 6 or 9 digits that hold the nanoseconds exactly:
    // 120000000 gives .120, 123456000 gives .123456, 1 gives .000000001. Years are padded to four
    // digits, take '+' above 9999 and '-' below zero; nanoseconds of 1e9 or more print as second
    // 60, with the rest as the fraction.
    const Row rows[] = {
        {make_dt(2024, 3, 1, 8, 5, 9, 0), "2024-03-01 08:05:09"},
        {make_dt(2024, 3, 1, 8, 5, 9, 120'000'000), "2024-03-01 08:05:09.120"},
        {make_dt(2024, 3, 1, 8, 5, 9, 1'000'000), "2024-03-01 08:05:09.001"},
        {make_dt(2024, 3, 1, 8, 5, 9, 123'456'000), "2024-03-01 08:05:09.123456"},
        {make_dt(2024, 3, 1, 8, 5, 9, 1'000), "2024-03-01 08:05:09.000001"},
        {make_dt(2024, 3, 1, 8, 5, 9, 123'456'789), "2024-03-01 08:05:09.123456789"},
        {make_dt(2024, 3, 1, 8, 5, 9, 1), "2024-03-01 08:05:09.000000001"},
        {make_dt(1, 1, 1, 0, 0, 0, 0), "0001-01-01 00:00:00"},
        {make_dt(0, 1, 1, 0, 0, 0, 0), "0000-01-01 00:00:00"},
        {make_dt(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31 23:59:59.999999999"},
        {make_dt(10000, 1, 1, 0, 0, 0, 0), "+10000-01-01 00:00:00"},
        {make_dt(-1, 1, 1, 0, 0, 0, 0), "-0001-01-01 00:00:00"},
        {make_dt(-12345, 6, 7, 0, 0, 0, 0), "-12345-06-07 00:00:00"},
        {make_dt(INT32_MIN, 1, 1, 0, 0, 0, 0), "-2147483648-01-01 00:00:00"},
        {make_dt(INT32_MAX, 12, 31, 0, 0, 0, 0), "+2147483647-12-31 00:00:00"},
        {make_dt(2016, 12, 31, 23, 59, 59, 1'000'000'000), "2016-12-31 23:59:60"},
        {make_dt(2016, 12, 31, 23, 59, 59, 1'500'000'000), "2016-12-31 23:59:60.500"},
        {make_dt(2016, 12, 31, 23, 59, 59, 1'000'000'001), "2016-12-31 23:59:60.000000001"},
    };
    for (const Row& row : rows) {
        CHECK_EQ(datetime_text(row.dt, ' '), std::string(row.text));
        CHECK_EQ(plexa::text_form(CellValue::datetime(row.dt)), std::string(row.text));
        // Every text form parses back to the same date-time.
        CellValue back = plexa::parse_value(row.text);
        // The extreme years and the leap seconds must read back as well.
        CHECK(back.kind() == Kind::DateTime && back.as_datetime() == row.dt);
    }
    // The separator replaces the space between date and time; the 'T' spelling does not read back,
    // since parse_value keeps "2024-03-01T08:05:09" as Text.
    CHECK_EQ(datetime_text(make_dt(2024, 1, 2, 3, 4, 5, 250'000'000), 'T'),
             std::string("2024-01-02T03:04:05.250"));
    CHECK_EQ(datetime_text(make_dt(2024, 1, 2, 3, 4, 5, 0), 'T'),
             std::string("2024-01-02T03:04:05"));
}

TEST(text_form_of_each_kind) {
    CHECK_EQ(plexa::text_form(CellValue()), std::string());
    CHECK_EQ(plexa::text_form(CellValue::text("a b")), std::string("a b"));
    CHECK_EQ(plexa::text_form(CellValue::integer(-5)), std::string("-5"));
    CHECK_EQ(plexa::text_form(CellValue::integer(0)), std::string("0"));
    CHECK_EQ(plexa::text_form(CellValue::integer(INT32_MIN)), std::string("-2147483648"));
    CHECK_EQ(plexa::text_form(CellValue::integer(INT32_MAX)), std::string("2147483647"));
    CHECK_EQ(plexa::text_form(CellValue::boolean(true)), std::string("true"));
    CHECK_EQ(plexa::text_form(CellValue::boolean(false)), std::string("false"));
    CHECK_EQ(plexa::text_form(CellValue::number(3.0)), std::string("3"));

    std::string out = "[";
    // An Empty value appends nothing, so the three appends leave "[false7", with nothing between
    // false and 7.
    plexa::append_text_form(CellValue::boolean(false), out);
    plexa::append_text_form(CellValue(), out);
    plexa::append_text_form(CellValue::integer(7), out);
    CHECK_EQ(out, std::string("[false7"));
}

// Reading a text form back gives the same kind, except where the form is shared: a whole
// Number reads back as an Integer when it fits.
TEST(text_form_reads_back) {
    struct Row {
        CellValue value;
        Kind back;
    };
    // A whole Number prints with no point, so 5.0 and -0.0 (as "-0") read back as Integer, the
    // latter without its sign; 2147483648 is past INT32_MAX, so it stays Number.
    const Row rows[] = {
        {CellValue(), Kind::Empty},
        {CellValue::text("hello"), Kind::Text},
        {CellValue::integer(-17), Kind::Integer},
        {CellValue::integer(INT32_MIN), Kind::Integer},
        {CellValue::boolean(true), Kind::Bool},
        {CellValue::boolean(false), Kind::Bool},
        {CellValue::number(1.5), Kind::Number},
        {CellValue::number(-0.001), Kind::Number},
        {CellValue::number(1e21), Kind::Number},
        {CellValue::number(1e-7), Kind::Number},
        {CellValue::number(kNaN), Kind::Number},
        {CellValue::number(-kInf), Kind::Number},
        {CellValue::number(-0.0), Kind::Integer},
        {CellValue::number(5.0), Kind::Integer},
        {CellValue::number(2147483648.0), Kind::Number},
        {CellValue::datetime(make_dt(2024, 3, 1, 8, 5, 9, 0)), Kind::DateTime},
        {CellValue::datetime(make_dt(-1, 1, 1, 0, 0, 0, 0)), Kind::DateTime},
        {CellValue::datetime(make_dt(10000, 1, 1, 0, 0, 0, 0)), Kind::DateTime},
        {CellValue::datetime(make_dt(2024, 3, 1, 8, 5, 9, 120'000'000)), Kind::DateTime},
    };
    for (const Row& row : rows) {
        std::string form = plexa::text_form(row.value);
        CellValue back = plexa::parse_value(form);
        CHECK_EQ(std::string(kind_name(back.kind())) + " <- " + form,
                 std::string(kind_name(row.back)) + " <- " + form);
        // Payloads are compared only for DateTime and Number, because an Integer read back from a
        // whole Number has a different kind to compare against.
        if (back.kind() == Kind::DateTime) CHECK(back.as_datetime() == row.value.as_datetime());
        if (back.kind() == Kind::Number)
            CHECK(same_double(back.as_number(), row.value.as_number()));
    }
}

// Over doubles drawn from the whole bit space: the text form parses back to the same value,
// and the JSON layout reads back to it as well.
TEST(number_forms_round_trip) {
    // A fixed seed, so every run draws the same 20000 values; three shift-and-xor steps advance
    // the 64-bit state, and its bits are reinterpreted as a double, so any exponent, subnormals
    // included, can come up.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double d;
        std::memcpy(&d, &state, sizeof d);
        // Infinities and NaN are skipped: their JSON form is null, which cannot read back.
        if (!std::isfinite(d)) continue;

        std::string form = number_text(d);
        CellValue back = plexa::parse_value(form);
        // A whole value within int32 reads back as Integer, which holds no sign of zero, so the
        // sign is taken from d: -0.0 prints as "-0", reads back as 0, and becomes -0.0 again.
        double got = back.kind() == Kind::Integer ? double(back.as_integer()) : back.as_number();
        if (back.kind() == Kind::Integer) {
            CHECK(d == std::trunc(d));
            got = std::signbit(d) ? -std::fabs(got) : got;
        } else {
            CHECK(back.kind() == Kind::Number);
        }
        if (!same_double(got, d)) CHECK_EQ(form, std::string("a form that reads back"));

        std::string json = json_number(d);
        // The sign is stripped and put back after parsing, so from_chars sees only the magnitude.
        const char* first = json.data() + (json[0] == '-' ? 1 : 0);
        double from_json = 0;
        auto res = std::from_chars(first, json.data() + json.size(), from_json);
        // The whole JSON text must be consumed, including a signed exponent such as "e+16".
        CHECK(res.ptr == json.data() + json.size());
        if (json[0] == '-') from_json = -from_json;
        if (!same_double(from_json, d))
            CHECK_EQ(json, std::string("a JSON number that reads back"));
    }
}

TEST(cell_value_copy_and_move) {
    const std::string long_text(100, 'q');
    // Covers a 5-byte text and a 100-byte one: a copy gets its own bytes at a different address,
    // and a move leaves the source Empty.
    for (const std::string& s : {std::string("short"), long_text}) {
        CellValue a = CellValue::text(s);
        CellValue b = a;  // copies the text
        CHECK_EQ(std::string(b.as_text()), s);
        CHECK(a.as_text().data() != b.as_text().data());
        CellValue c = std::move(a);
        CHECK(a.kind() == Kind::Empty);
        CHECK_EQ(std::string(c.as_text()), s);
        // Assigning a text and then an Integer over a held text must replace it whole.
        c = b;
        c = CellValue::integer(3);
        CHECK(c.kind() == Kind::Integer && c.as_integer() == 3);
    }
}

// Every length around the inline limit keeps every byte, copied from the very end of its buffer
// (a short copy never reads past the text), and the setters replace a text in place.
TEST(compact_text_lengths_and_setters) {
    const std::string source = "0123456789abcdefghij";
    // Each tail of length 0 to 20 ends at the last character of source; each is overwritten by an
    // Integer and then restored with set_text, so the setter is checked at every length as well.
    for (size_t n = 0; n <= source.size(); ++n) {
        std::string_view tail(source.data() + source.size() - n, n);
        CellValue v = CellValue::text(tail);
        CHECK_EQ(std::string(v.as_text()), std::string(tail));
        v.set_integer(-7);
        CHECK(v.kind() == Kind::Integer && v.as_integer() == -7);
        v.set_text(tail);
        CHECK_EQ(std::string(v.as_text()), std::string(tail));
    }
    // A 40-byte text is replaced by a Number and then by a Bool.
    CellValue v = CellValue::text(std::string(40, 'x'));
    v.set_number(2.5);
    CHECK(v.kind() == Kind::Number && v.as_number() == 2.5);
    v.set_bool(true);
    CHECK(v.kind() == Kind::Bool && v.as_bool());
}

// A text longer than any 32-bit length is kept whole. The source is a read-only anonymous mapping,
// which costs no memory until written; the copy costs its size.
TEST(compact_text_beyond_four_gibibytes) {
    // 2^32 + 5 bytes, 6 more than the largest 32-bit value.
    const size_t size = (size_t(1) << 32) + 5;
    // Needs room for the copy plus 2 GiB in MemAvailable; otherwise the test returns having
    // checked nothing.
    if (!check::enough_memory(size + (size_t(2) << 30))) return;
    // An anonymous mapping reads as zeros, which is why the last byte of the copy is checked
    // against '\0'.
    void* source =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHECK(source != MAP_FAILED);
    if (source == MAP_FAILED) return;
    {
        CellValue v = CellValue::text(std::string_view(static_cast<const char*>(source), size));
        CHECK_EQ(v.as_text().size(), size);
        CHECK(v.as_text().back() == '\0');
        CellValue moved = std::move(v);
        CHECK_EQ(moved.as_text().size(), size);
    }
    // Unmapped only after the values made from it have gone out of scope.
    munmap(source, size);
}
