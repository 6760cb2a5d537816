#include "core/arrow.hpp"

#include <simdjson.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/pool.hpp"

namespace plexa::arrow {

namespace {

std::string column_label(const Layout& layout, size_t j) {
    return "column '" + layout.names[j] + "'";
}

// The type of a format string (without dictionary), or false.
bool plain_type(std::string_view f, ColumnType& t) {
    using L = ColumnType;
    auto integer = [&](uint8_t width, bool is_signed) {
        t.layout = L::Int;
        t.width = width;
        t.is_signed = is_signed;
        return true;
    };
    if (f == "n") return t.layout = L::Null, true;
    if (f == "b") return t.layout = L::Bool, true;
    if (f == "c") return integer(1, true);
    if (f == "C") return integer(1, false);
    if (f == "s") return integer(2, true);
    if (f == "S") return integer(2, false);
    if (f == "i") return integer(4, true);
    if (f == "I") return integer(4, false);
    if (f == "l") return integer(8, true);
    if (f == "L") return integer(8, false);
    if (f == "e") return t.layout = L::Float, t.width = 2, true;
    if (f == "f") return t.layout = L::Float, t.width = 4, true;
    if (f == "g") return t.layout = L::Float, t.width = 8, true;
    if (f == "u") return t.layout = L::Utf8, true;
    if (f == "U") return t.layout = L::LargeUtf8, true;
    if (f == "vu") return t.layout = L::Utf8View, true;
    if (f == "tdD") return t.layout = L::Date32, true;
    if (f == "tdm") return t.layout = L::Date64, true;
    static constexpr std::string_view kUnits = "smun";
    static constexpr int64_t kPerSecond[] = {1, 1'000, 1'000'000, 1'000'000'000};
    // "tts", "ttm" (32 bits), "ttu", "ttn" (64 bits); "tDs", "tDm", "tDu", "tDn".
    if (f.size() == 3 && (f.substr(0, 2) == "tt" || f.substr(0, 2) == "tD")) {
        size_t unit = kUnits.find(f[2]);
        if (unit == std::string_view::npos) return false;
        t.layout = f[1] == 't' ? L::Time : L::Duration;
        t.per_second = kPerSecond[unit];
        t.width = t.layout == L::Time && unit < 2 ? 4 : 8;
        return true;
    }
    // "d:precision,scale" with an optional ",bits" (128 when absent).
    if (f.size() > 2 && f.substr(0, 2) == "d:") {
        int values[3] = {0, 0, 128};
        int count = 0;
        const char* p = f.data() + 2;
        const char* end = f.data() + f.size();
        while (count < 3) {
            auto [next, ec] = std::from_chars(p, end, values[count]);
            if (ec != std::errc()) return false;
            ++count;
            p = next;
            if (p == end || *p != ',') break;
            ++p;
        }
        if (p != end || count < 2) return false;
        int bits = values[2];
        if (bits != 32 && bits != 64 && bits != 128 && bits != 256) return false;
        t.layout = L::Decimal;
        t.width = uint8_t(bits / 8);
        t.scale = values[1];
        return true;
    }
    // "tss:", "tsm:", "tsu:", "tsn:", then the time zone (empty when naive).
    if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
        size_t unit = kUnits.find(f[2]);
        if (unit == std::string_view::npos) return false;
        t.layout = L::Timestamp;
        t.per_second = kPerSecond[unit];
        t.zoned = f.size() > 4;
        return true;
    }
    return false;
}

bool is_string(ColumnType::Layout l) {
    return l == ColumnType::Utf8 || l == ColumnType::LargeUtf8 || l == ColumnType::Utf8View;
}

bool valid_bit(const ArrowArray& a, int64_t i) noexcept {
    if (a.null_count == 0 || a.n_buffers < 1 || a.buffers[0] == nullptr) return true;
    int64_t k = a.offset + i;
    return (static_cast<const uint8_t*>(a.buffers[0])[k >> 3] >> (k & 7)) & 1;
}

template <typename T>
T load(const void* buffer, int64_t index) noexcept {
    T v;
    std::memcpy(&v, static_cast<const char*>(buffer) + index * int64_t(sizeof(T)), sizeof v);
    return v;
}

int64_t floor_div(int64_t a, int64_t b) noexcept {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A civil date-time from whole seconds since 1970-01-01 and the nanoseconds within the second;
// false when the year is beyond what the calendar types hold.
bool from_epoch(int64_t seconds, uint32_t nanos, DateTime& out) noexcept {
    using namespace std::chrono;
    int64_t day = floor_div(seconds, 86400);
    int64_t in_day = seconds - day * 86400;
    // year_month_day holds the years -32767 to 32767.
    if (day < -12'687'000 || day > 11'248'000) return false;
    year_month_day ymd{sys_days{days{day}}};
    if (!ymd.ok()) return false;
    out.year = int32_t(int(ymd.year()));
    out.month = uint8_t(unsigned(ymd.month()));
    out.day = uint8_t(unsigned(ymd.day()));
    out.hour = uint8_t(in_day / 3600);
    out.minute = uint8_t(in_day / 60 % 60);
    out.second = uint8_t(in_day % 60);
    out.nanosecond = nanos;
    return true;
}

// 1899-12-30, the day from which times of day and elapsed times count (as the .xlsx reader reads
// them), in seconds since 1970-01-01.
constexpr int64_t kTimeBase = -25569 * int64_t(86400);

// An IEEE half-precision value, exactly.
double half_to_double(uint16_t h) noexcept {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(double(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? std::numeric_limits<double>::quiet_NaN()
                             : std::numeric_limits<double>::infinity();
    else
        magnitude = std::ldexp(double(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -magnitude : magnitude;
}

// The nearest double to a decimal of `width` bytes (a little-endian two's complement integer)
// times 10^-scale, correctly rounded; false when it is beyond the double range.
bool decimal_to_double(const unsigned char* bytes, int width, int32_t scale, double& out) noexcept {
    // The magnitude in 64-bit limbs, least significant first.
    uint64_t limbs[4] = {};
    const int n = std::max(1, width / 8);
    if (width == 4) {  // sign-extended to one limb
        int64_t v = load<int32_t>(bytes, 0);
        std::memcpy(limbs, &v, sizeof v);
    } else {
        std::memcpy(limbs, bytes, size_t(width));
    }
    const bool negative = (limbs[n - 1] >> 63) != 0;
    if (negative) {  // two's complement: invert and add one
        uint64_t carry = 1;
        for (int i = 0; i < n; ++i) {
            limbs[i] = ~limbs[i] + carry;
            carry = carry && limbs[i] == 0;
        }
    }
    // Small integers and scales: one correctly rounded operation on two exact doubles.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    bool small = limbs[0] <= (uint64_t(1) << 53);
    for (int i = 1; i < n; ++i) small = small && limbs[i] == 0;
    if (small && scale >= -22 && scale <= 22) {
        double m = double(limbs[0]);
        double d = scale >= 0 ? m / kPowers[scale] : m * kPowers[-scale];
        out = negative ? -d : d;
        return true;
    }
    // Otherwise the decimal digits and the exponent, read by the standard library's correctly
    // rounded parse: the digits (at most 78) by repeated division by 10^19, written backwards
    // from the end of their room, then "e" and the exponent.
    char text[128];
    char* end = text + 100;
    char* p = end;
    auto is_zero = [&] {
        for (int i = 0; i < n; ++i)
            if (limbs[i]) return false;
        return true;
    };
    constexpr uint64_t kChunk = 10'000'000'000'000'000'000u;
    while (!is_zero()) {
        unsigned __int128 remainder = 0;
        for (int i = n - 1; i >= 0; --i) {
            unsigned __int128 cur = (remainder << 64) | limbs[i];
            limbs[i] = uint64_t(cur / kChunk);
            remainder = cur % kChunk;
        }
        uint64_t chunk = uint64_t(remainder);
        for (int k = 0; k < 19; ++k) {
            *--p = char('0' + chunk % 10);
            chunk /= 10;
        }
    }
    while (p < end && *p == '0') ++p;
    if (p == end) {
        out = negative ? -0.0 : 0.0;
        return true;
    }
    const int64_t count = end - p;
    *end = 'e';
    char* last = std::to_chars(end + 1, text + sizeof text, -int64_t(scale)).ptr;
    double d = 0;
    auto res = std::from_chars(p, last, d);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the range when the first digit's power is not negative; else it rounds to zero.
        if (count - 1 - int64_t(scale) >= 0) return false;
        d = 0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = negative ? -d : d;
    return true;
}

// Whether `text` is UTF-8. Most cell texts are short and ASCII: up to 16 bytes, two loads that
// may overlap tell; anything else goes to the SIMD validator.
inline bool is_utf8(std::string_view text) noexcept {
    const char* p = text.data();
    const size_t n = text.size();
    auto high_bits = [p, n]<typename W>(W) {
        W head, tail;
        std::memcpy(&head, p, sizeof(W));
        std::memcpy(&tail, p + n - sizeof(W), sizeof(W));
        return uint64_t(head | tail);
    };
    uint64_t high;
    if (n > 16)
        return simdjson::validate_utf8(p, n);
    else if (n >= 8)
        high = high_bits(uint64_t());
    else if (n >= 4)
        high = high_bits(uint32_t());
    else if (n > 0)
        high = uint8_t(p[0]) | uint8_t(p[n / 2]) | uint8_t(p[n - 1]);
    else
        return true;
    return (high & 0x8080808080808080u) == 0 || simdjson::validate_utf8(p, n);
}

// Decodes the rows of one piece of a batch, row by row.
class PieceDecoder {
  public:
    PieceDecoder(const Layout& layout, const ArrowArray& batch, uint32_t first_row,
                 uint16_t first_col)
        : layout_(layout), batch_(batch), first_row_(first_row), first_col_(first_col) {}

    // Whether the batch has no null anywhere: every row of the piece then makes a record in
    // every column.
    bool dense() const noexcept {
        if (!all_valid(batch_)) return false;
        for (size_t j = 0; j < layout_.types.size(); ++j) {
            const ColumnType& t = layout_.types[j];
            const ArrowArray& a = column(j);
            if (t.layout == ColumnType::Null || !all_valid(a)) return false;
            if (t.dictionary && !all_valid(*a.dictionary)) return false;
        }
        return true;
    }

    // The records rows [begin, end) make (a cell for every value that is not null).
    size_t count(int64_t begin, int64_t end) const noexcept {
        size_t n = 0;
        for (int64_t i = begin; i < end; ++i) {
            if (!valid_bit(batch_, i)) continue;
            for (size_t j = 0; j < layout_.types.size(); ++j) n += present(j, i);
        }
        return n;
    }

    // Makes the records of rows [begin, end) into out[0, count(begin, end)), in row-major order,
    // `made` counting them as they come (so that a failure leaves out[0, made) to drop).
    void run(int64_t begin, int64_t end, size_t expected, CellStore::Entry* out, size_t& made) {
        CellBatch records(expected);
        const size_t columns = layout_.types.size();
        for (int64_t i = begin; i < end; ++i) {
            if (!valid_bit(batch_, i)) continue;  // a null row of the table: no cells
            for (size_t j = 0; j < columns; ++j) {
                if (!present(j, i)) continue;
                Coordinate c = at(i, j);
                // The value is written into the record itself.
                CellRef cell = records.make_with(c, [&](CellValue& v) { value(j, i, v); });
                out[made++] = {c.key(), cell.leak()};  // the entry keeps the reference
            }
        }
    }

    // The same for a batch without nulls (see dense()): the records are made row by row, empty,
    // then the values written in column by column, each column's type looked at once. A bad value
    // is reported at the first bad cell in row-major order, found by reading the rows again.
    void run_dense(int64_t begin, int64_t end, CellStore::Entry* out, size_t& made) {
        const size_t columns = layout_.types.size();
        CellBatch records(size_t(end - begin) * columns);
        for (int64_t i = begin; i < end; ++i)
            for (size_t j = 0; j < columns; ++j) {
                Coordinate c = at(i, j);
                out[made++] = {c.key(), records.make_with(c, [](CellValue&) {}).leak()};
            }
        try {
            for (size_t j = 0; j < columns; ++j) {
                const int64_t shift = column(j).offset + batch_.offset;
                const bool ascii = ascii_texts(j, begin + shift, end + shift);
                with_reader(
                    j,
                    [&](auto read) {
                        CellStore::Entry* e = out + j;
                        for (int64_t i = begin; i < end; ++i, e += columns)
                            e->cell->fill_value([&](CellValue& v) { read(i + shift, i, v); });
                    },
                    ascii);
            }
        } catch (const Error&) {
            CellValue scratch;
            for (int64_t i = begin; i < end; ++i)
                for (size_t j = 0; j < columns; ++j) value(j, i, scratch);
            throw;
        }
    }

  private:
    const ArrowArray& column(size_t j) const noexcept {
        return *batch_.children[layout_.source[j]];
    }
    static bool all_valid(const ArrowArray& a) noexcept {
        return a.null_count == 0 || a.n_buffers < 1 || a.buffers[0] == nullptr;
    }
    // Whether the value of row i, column j (in a valid row) makes a record.
    bool present(size_t j, int64_t i) const noexcept {
        const ColumnType& t = layout_.types[j];
        const ArrowArray& a = column(j);
        int64_t k = batch_.offset + i;
        if (t.layout == ColumnType::Null || !valid_bit(a, k)) return false;
        if (!t.dictionary) return true;
        // An index out of range makes a record here: the decoding reports it.
        int64_t index = integer_at(t, a, a.offset + k);
        const ArrowArray& d = *a.dictionary;
        return index < 0 || index >= d.length || valid_bit(d, index);
    }

    Coordinate at(int64_t i, size_t j) const noexcept {
        return {uint32_t(first_row_ + uint64_t(i)), uint16_t(first_col_ + j)};
    }
    [[noreturn]] void fail(Error::Kind kind, int64_t i, size_t j, const std::string& what) const {
        Coordinate c = at(i, j);
        throw Error(kind, column_label(layout_, j) + ", cell at row " + std::to_string(c.row) +
                              ", column " + std::to_string(c.column) + ": " + what);
    }

    // Calls f with the reader of column j's values: reader(k, i, v) writes the value at index k
    // of the column's array (its offset applied), for row i, into v, where present() holds. The
    // type is looked at here once, so a loop inside f reads one type without asking again.
    template <typename F>
    void with_reader(size_t j, F&& f, bool ascii = false) const {
        const ColumnType& t = layout_.types[j];
        const ArrowArray& a = column(j);
        const void* values = a.buffers[1];
        if (t.dictionary) {
            return f([&, this](int64_t k, int64_t i, CellValue& v) {
                int64_t index = integer_at(t, a, k);
                const ArrowArray& d = *a.dictionary;
                if (index < 0 || index >= d.length)
                    fail(Error::Value, i, j, "dictionary index out of range");
                v.set_text(text_at(t.values, d, d.offset + index, i, j, false));
            });
        }
        auto integers = [&]<typename T>(T) {
            return f([&, this](int64_t k, int64_t i, CellValue& v) {
                T n = load<T>(values, k);
                bool fits;
                if constexpr (std::is_signed_v<T>)
                    fits = integer_value(int64_t(n), v);
                else
                    fits = integer_value(uint64_t(n), v);
                if (!fits)
                    fail(Error::Overflow, i, j,
                         "the integer " + std::to_string(n) +
                             " fits neither 32 bits nor a "
                             "float exactly");
            });
        };
        auto small_integers = [&]<typename T>(T) {
            return f([&](int64_t k, int64_t, CellValue& v) { v.set_integer(load<T>(values, k)); });
        };
        auto texts = [&]<ColumnType::Layout L>(std::integral_constant<ColumnType::Layout, L>) {
            return f([&, this](int64_t k, int64_t i, CellValue& v) {
                v.set_text(text_at(L, a, k, i, j, ascii));
            });
        };
        auto moments = [&](auto seconds_and_nanos) {
            return f([&, this](int64_t k, int64_t i, CellValue& v) {
                auto [seconds, nanos] = seconds_and_nanos(k);
                datetime(seconds, nanos, i, j, v);
            });
        };
        switch (t.layout) {
            case ColumnType::Null:
                return f([](int64_t, int64_t, CellValue&) {});
            case ColumnType::Bool:
                return f([&](int64_t k, int64_t, CellValue& v) {
                    auto bits = static_cast<const uint8_t*>(values);
                    v.set_bool((bits[k >> 3] >> (k & 7)) & 1);
                });
            case ColumnType::Int:
                switch (t.width) {
                    case 1:
                        return t.is_signed ? small_integers(int8_t()) : small_integers(uint8_t());
                    case 2:
                        return t.is_signed ? small_integers(int16_t()) : small_integers(uint16_t());
                    case 4:
                        return t.is_signed ? small_integers(int32_t()) : integers(uint32_t());
                    default:
                        return t.is_signed ? integers(int64_t()) : integers(uint64_t());
                }
            case ColumnType::Float:
                if (t.width == 2)
                    return f([&](int64_t k, int64_t, CellValue& v) {
                        v.set_number(half_to_double(load<uint16_t>(values, k)));
                    });
                if (t.width == 4)
                    return f([&](int64_t k, int64_t, CellValue& v) {
                        v.set_number(double(load<float>(values, k)));
                    });
                return f([&](int64_t k, int64_t, CellValue& v) {
                    v.set_number(load<double>(values, k));
                });
            case ColumnType::Decimal:
                return f([&, this](int64_t k, int64_t i, CellValue& v) {
                    auto bytes = static_cast<const unsigned char*>(values) + k * t.width;
                    double d;
                    if (!decimal_to_double(bytes, t.width, t.scale, d))
                        fail(Error::Overflow, i, j, "the decimal is beyond the range of a float");
                    v.set_number(d);
                });
            case ColumnType::Utf8:
                return texts(std::integral_constant<ColumnType::Layout, ColumnType::Utf8>());
            case ColumnType::LargeUtf8:
                return texts(std::integral_constant<ColumnType::Layout, ColumnType::LargeUtf8>());
            case ColumnType::Utf8View:
                return texts(std::integral_constant<ColumnType::Layout, ColumnType::Utf8View>());
            case ColumnType::Date32:
                return moments([&](int64_t k) {
                    return std::pair{int64_t(load<int32_t>(values, k)) * 86400, uint32_t(0)};
                });
            case ColumnType::Date64:
                return moments([&](int64_t k) {
                    int64_t ms = load<int64_t>(values, k);
                    int64_t s = floor_div(ms, 1000);
                    return std::pair{s, uint32_t(ms - s * 1000) * 1'000'000};
                });
            case ColumnType::Timestamp:
                return moments(
                    [&](int64_t k) { return split(load<int64_t>(values, k), t.per_second); });
            case ColumnType::Time:
                // A time of day is a date-time on the day times count from.
                return f([&, this](int64_t k, int64_t i, CellValue& v) {
                    int64_t n =
                        t.width == 4 ? int64_t(load<int32_t>(values, k)) : load<int64_t>(values, k);
                    if (n < 0 || n >= 86400 * t.per_second)
                        fail(Error::Value, i, j, "time of day out of range");
                    auto [seconds, nanos] = split(n, t.per_second);
                    datetime(kTimeBase + seconds, nanos, i, j, v);
                });
            case ColumnType::Duration:
                // An elapsed time counts from that same day.
                return moments([&](int64_t k) {
                    auto [seconds, nanos] = split(load<int64_t>(values, k), t.per_second);
                    // Far beyond any calendar year either way: the date check refuses it.
                    if (__builtin_add_overflow(seconds, kTimeBase, &seconds))
                        seconds = std::numeric_limits<int64_t>::min();
                    return std::pair{seconds, nanos};
                });
        }
    }

    // Whole seconds and the nanoseconds within the second of `n` units of 1/per_second seconds.
    static std::pair<int64_t, uint32_t> split(int64_t n, int64_t per_second) noexcept {
        int64_t s = floor_div(n, per_second);
        return {s, uint32_t((n - s * per_second) * (1'000'000'000 / per_second))};
    }

    // The value of row i, column j into v (where present() holds).
    void value(size_t j, int64_t i, CellValue& v) const {
        with_reader(j, [&](auto read) { read(column(j).offset + batch_.offset + i, i, v); });
    }

    void datetime(int64_t seconds, uint32_t nanos, int64_t i, size_t j, CellValue& v) const {
        DateTime dt;
        if (!from_epoch(seconds, nanos, dt)) fail(Error::Value, i, j, "date out of range");
        v.set_datetime(dt);
    }

    static int64_t integer_at(const ColumnType& t, const ArrowArray& a, int64_t k) noexcept {
        const void* b = a.buffers[1];
        switch (t.width) {
            case 1:
                return t.is_signed ? int64_t(load<int8_t>(b, k)) : int64_t(load<uint8_t>(b, k));
            case 2:
                return t.is_signed ? int64_t(load<int16_t>(b, k)) : int64_t(load<uint16_t>(b, k));
            case 4:
                return t.is_signed ? int64_t(load<int32_t>(b, k)) : int64_t(load<uint32_t>(b, k));
            default:
                return load<int64_t>(b, k);
        }
    }

    // The text at index k of a string array, for row i, column j: checked where the C interface
    // lets it be (offsets, view buffers and their sizes) and checked to be UTF-8.
    // `ascii`: the text is known to be ASCII (see ascii_texts), so it is UTF-8.
    [[gnu::always_inline]] std::string_view text_at(ColumnType::Layout l, const ArrowArray& a,
                                                    int64_t k, int64_t i, size_t j,
                                                    bool ascii) const {
        const char* fault = nullptr;
        std::string_view text = string_at(l, a, k, fault);
        if (fault || (!ascii && !is_utf8(text))) [[unlikely]]
            text_fault(fault, i, j);
        return text;
    }

    // Whether the texts at indexes [from, to) of column j (not dictionary-encoded) are all ASCII,
    // told in one pass over their bytes: a string column's data between the first and the last
    // offset (each text lies within it where the offsets hold, which text_at checks), or the
    // views when every one is inlined (a view's unused bytes are zero). False where unsure: the
    // texts are then checked one by one.
    bool ascii_texts(size_t j, int64_t from, int64_t to) const noexcept {
        const ColumnType& t = layout_.types[j];
        const ArrowArray& a = column(j);
        if (t.dictionary || from >= to) return false;
        uint64_t high = 0;
        if (t.layout == ColumnType::Utf8View) {
            auto views = static_cast<const char*>(a.buffers[1]);
            for (int64_t k = from; k < to; ++k) {
                const char* view = views + k * 16;
                uint32_t size = load<uint32_t>(view, 0);  // a negative size is large here
                uint64_t head = load<uint64_t>(view + 4, 0);
                uint32_t tail = load<uint32_t>(view + 12, 0);
                if (size > 12) return false;
                high |= head | tail;
            }
        } else if (t.layout == ColumnType::Utf8 || t.layout == ColumnType::LargeUtf8) {
            const bool large = t.layout == ColumnType::LargeUtf8;
            int64_t first =
                large ? load<int64_t>(a.buffers[1], from) : load<int32_t>(a.buffers[1], from);
            int64_t last =
                large ? load<int64_t>(a.buffers[1], to) : load<int32_t>(a.buffers[1], to);
            if (first < 0 || last < first || (last > first && !a.buffers[2])) return false;
            auto data = static_cast<const char*>(a.buffers[2]);
            int64_t k = first;
            for (; k + 8 <= last; k += 8) high |= load<uint64_t>(data + k, 0);
            for (; k < last; ++k) high |= uint8_t(data[k]);
        } else {
            return false;
        }
        return (high & 0x8080808080808080u) == 0;
    }
    [[noreturn, gnu::cold, gnu::noinline]] void text_fault(const char* fault, int64_t i,
                                                           size_t j) const {
        if (fault) fail(Error::Value, i, j, std::string("a malformed Arrow array: ") + fault);
        fail(Error::Value, i, j, "the text is not valid UTF-8");
    }

    [[gnu::always_inline]] static std::string_view string_at(ColumnType::Layout l,
                                                             const ArrowArray& a, int64_t k,
                                                             const char*& fault) noexcept {
        auto data = static_cast<const char*>(a.buffers[2]);
        // An empty text may have no data buffer at all.
        auto text = [&](int64_t from, int64_t to) {
            if (from < 0 || to < from) {
                fault = "text offsets negative or decreasing";
                return std::string_view();
            }
            if (to > from && data == nullptr) {
                fault = "no data buffer";
                return std::string_view();
            }
            return to > from ? std::string_view(data + from, size_t(to - from))
                             : std::string_view();
        };
        if (l == ColumnType::Utf8)
            return text(load<int32_t>(a.buffers[1], k), load<int32_t>(a.buffers[1], k + 1));
        if (l == ColumnType::LargeUtf8)
            return text(load<int64_t>(a.buffers[1], k), load<int64_t>(a.buffers[1], k + 1));
        // A view: 4 bytes of length, then the text itself when it fits in 12 bytes, else a
        // 4-byte prefix, the index of its data buffer and its offset there. The last buffer
        // holds the sizes of the data buffers, as 64-bit integers.
        auto view = static_cast<const char*>(a.buffers[1]) + k * 16;
        int32_t size = load<int32_t>(view, 0);
        if (size < 0) {
            fault = "a negative string view size";
            return {};
        }
        if (size <= 12) return {view + 4, size_t(size)};
        int32_t buffer = load<int32_t>(view, 2), offset = load<int32_t>(view, 3);
        const int64_t data_buffers = a.n_buffers - 3;
        if (buffer < 0 || buffer >= data_buffers || a.buffers[2 + buffer] == nullptr) {
            fault = "a string view's buffer index out of range";
            return {};
        }
        if (a.buffers[a.n_buffers - 1] == nullptr) {
            fault = "no sizes of the string views' buffers";
            return {};
        }
        int64_t available = load<int64_t>(a.buffers[a.n_buffers - 1], buffer);
        if (offset < 0 || int64_t(offset) + size > available) {
            fault = "a string view beyond its data buffer";
            return {};
        }
        return {static_cast<const char*>(a.buffers[2 + buffer]) + offset, size_t(size)};
    }

    const Layout& layout_;
    const ArrowArray& batch_;
    uint32_t first_row_;
    uint16_t first_col_;
};

// The buffers a column's values need are there, its offset is not negative and it is as long as
// the batch: a producer that breaks the format gets an error, not a read of memory that is not
// there. (Buffer sizes are not part of the interface: what lies within them is trusted.)
bool well_formed(ColumnType::Layout l, const ArrowArray& a, int64_t length) noexcept {
    if (a.offset < 0 || a.length < length || a.n_buffers < 0 || (a.n_buffers > 0 && !a.buffers))
        return false;
    auto present = [&](int64_t i) { return a.n_buffers > i && a.buffers[i]; };
    switch (l) {
        case ColumnType::Null:
            return true;
        case ColumnType::Utf8:
        case ColumnType::LargeUtf8:
        case ColumnType::Utf8View:
            return present(1) && a.n_buffers >= 3;
        default:
            return present(1);
    }
}

void check_column(const Layout& layout, size_t j, const ArrowArray* a, int64_t length) {
    const ColumnType& t = layout.types[j];
    bool ok = a != nullptr && well_formed(t.layout, *a, length);
    if (ok && t.dictionary)
        ok = a->dictionary != nullptr && well_formed(t.values, *a->dictionary, 0);
    if (!ok) throw Error(Error::Value, column_label(layout, j) + ": a malformed Arrow array");
}

// The names of the index columns a pandas frame's schema lists in its "pandas" metadata entry
// (an index kept as a range has no column and no name here); none without that entry. The
// metadata is a count, then each key and value as a 32-bit length and its bytes.
std::vector<std::string> pandas_index_columns(const char* metadata) {
    std::vector<std::string> names;
    if (!metadata) return names;
    auto read_length = [&](const char*& p) {
        int32_t n;
        std::memcpy(&n, p, sizeof n);
        p += sizeof n;
        return n;
    };
    const char* p = metadata;
    int32_t entries = read_length(p);
    for (int32_t e = 0; e < entries; ++e) {
        int32_t key_size = read_length(p);
        if (key_size < 0) return names;
        std::string_view key(p, size_t(key_size));
        p += key_size;
        int32_t value_size = read_length(p);
        if (value_size < 0) return names;
        std::string_view value(p, size_t(value_size));
        p += value_size;
        if (key != "pandas") continue;
        simdjson::dom::parser parser;
        simdjson::dom::array index;
        if (parser.parse(value.data(), value.size())["index_columns"].get(index)) return names;
        for (simdjson::dom::element column : index) {
            std::string_view name;
            if (!column.get(name)) names.emplace_back(name);
        }
        return names;
    }
    return names;
}

// pandas names an index without a name of its own "__index_level_N__".
bool is_unnamed_index(std::string_view name) {
    constexpr std::string_view kHead = "__index_level_", kTail = "__";
    if (!name.starts_with(kHead) || !name.ends_with(kTail) ||
        name.size() <= kHead.size() + kTail.size())
        return false;
    for (char c : name.substr(kHead.size(), name.size() - kHead.size() - kTail.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// Rows a piece of the worker pool decodes: some 16k cells.
int64_t rows_per_piece(size_t columns) {
    return std::max<int64_t>(1, 16384 / int64_t(std::max<size_t>(columns, 1)));
}

}  // namespace

Layout read_layout(const ArrowSchema& table) {
    if (table.format == nullptr || std::string_view(table.format) != "+s")
        throw Error(Error::Type, "expected a table (an Arrow struct of columns), got the format '" +
                                     std::string(table.format ? table.format : "") + "'");
    if (table.n_children < 0 || (table.n_children > 0 && !table.children))
        throw Error(Error::Value, "the table: a malformed Arrow schema");
    // The columns in the order they are written: a pandas index first.
    const size_t n = size_t(table.n_children);
    std::vector<size_t> order;
    std::vector<bool> placed(n, false);
    for (const std::string& index : pandas_index_columns(table.metadata))
        for (size_t j = 0; j < n; ++j)
            if (!placed[j] && table.children[j] && table.children[j]->name &&
                table.children[j]->name == index) {
                order.push_back(j);
                placed[j] = true;
                break;
            }
    const size_t index_columns = order.size();
    for (size_t j = 0; j < n; ++j)
        if (!placed[j]) order.push_back(j);

    Layout layout;
    for (size_t position = 0; position < n; ++position) {
        const size_t j = order[position];
        const ArrowSchema* c = table.children[j];
        if (!c || !c->format || c->n_children < 0 || (c->n_children > 0 && !c->children))
            throw Error(Error::Value, "column " + std::to_string(j + 1) +
                                          " of the table: a malformed Arrow schema");
        std::string_view name = c->name ? c->name : "";
        if (!is_utf8(name))
            throw Error(Error::Value, "column " + std::to_string(j + 1) +
                                          " of the table: the name is not valid UTF-8");
        layout.names.emplace_back(name);
        layout.source.push_back(j);
        layout.has_header.push_back(!(position < index_columns && is_unnamed_index(name)));
        ColumnType t;
        std::string_view format = c->format;
        bool ok = plain_type(format, t);
        if (ok && c->dictionary) {
            ColumnType values;
            ok = t.layout == ColumnType::Int && c->dictionary->format &&
                 plain_type(c->dictionary->format, values) && is_string(values.layout);
            t.dictionary = true;
            t.values = values.layout;
            if (!ok) format = "a dictionary of other than strings";
        }
        if (!ok)
            throw Error(Error::Type, column_label(layout, position) + ": unsupported Arrow type '" +
                                         std::string(format) + "'");
        layout.types.push_back(t);
    }
    return layout;
}

void decode_batch(const Layout& layout, const ArrowArray& batch, uint32_t first_row,
                  uint16_t first_col, FreshCells& out) {
    if (batch.n_children < 0 || (batch.n_children > 0 && !batch.children) || batch.offset < 0 ||
        batch.n_buffers < 0 || (batch.n_buffers > 0 && !batch.buffers))
        throw Error(Error::Value, "the table: a malformed Arrow array");
    if (size_t(batch.n_children) != layout.types.size())
        throw Error(Error::Value, "a batch's columns do not match the schema");
    if (batch.length <= 0 || layout.types.empty()) return;
    if (uint64_t(first_row) + uint64_t(batch.length - 1) > UINT32_MAX)
        throw Error(Error::Overflow, "rows beyond 4294967295");
    if (uint64_t(first_col) + layout.types.size() - 1 > UINT16_MAX)
        throw Error(Error::Overflow, "columns beyond 65535");

    for (size_t j = 0; j < layout.types.size(); ++j)
        check_column(layout, j, batch.children[layout.source[j]], batch.offset + batch.length);

    // Each piece writes its records straight into their place in `out`: where a piece's begin is
    // known from how many records the pieces before it make (all of their cells when the batch
    // has no null; else counted first).
    const int64_t per_piece = rows_per_piece(layout.types.size());
    const size_t pieces = size_t((batch.length + per_piece - 1) / per_piece);
    auto rows_of = [&](size_t p) {
        int64_t begin = int64_t(p) * per_piece;
        return std::pair{begin, std::min(batch.length, begin + per_piece)};
    };
    PieceDecoder decoder(layout, batch, first_row, first_col);
    std::vector<size_t> counts(pieces);
    const bool dense = decoder.dense();
    if (dense) {
        for (size_t p = 0; p < pieces; ++p) {
            auto [begin, end] = rows_of(p);
            counts[p] = size_t(end - begin) * layout.types.size();
        }
    } else {
        for_each_index(pieces, [&](size_t p) {
            auto [begin, end] = rows_of(p);
            counts[p] = decoder.count(begin, end);
        });
    }
    std::vector<size_t> starts(pieces);
    size_t total = 0;
    for (size_t p = 0; p < pieces; ++p) starts[p] = std::exchange(total, total + counts[p]);

    const size_t base = out.size();
    CellStore::Entry* room = out.extend(total);
    std::vector<size_t> made(pieces, 0);
    std::vector<std::exception_ptr> failed(pieces);
    for_each_index(pieces, [&](size_t p) {
        auto [begin, end] = rows_of(p);
        try {
            if (dense)
                decoder.run_dense(begin, end, room + starts[p], made[p]);
            else
                decoder.run(begin, end, counts[p], room + starts[p], made[p]);
        } catch (...) {
            // The first bad cell in order wins below; a failed allocation too drops every record.
            failed[p] = std::current_exception();
        }
    });
    for (size_t p = 0; p < pieces; ++p) {
        if (!failed[p]) continue;
        // No record of this batch joins `out`.
        for (size_t q = 0; q < pieces; ++q)
            for (size_t i = 0; i < made[q]; ++i) CellRef::adopt(room[starts[q] + i].cell);
        out.entries.resize(base);
        std::rethrow_exception(failed[p]);
    }
}

}  // namespace plexa::arrow
