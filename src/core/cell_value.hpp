// The typed value of a cell: six kinds, their data type codes, the value parse from text and the
// one canonical text form. Also the number and date-time layouts that other writers build on.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace plexa {

enum class Kind : uint8_t { Empty = 0, Text, Number, Integer, Bool, DateTime };

// Naive proleptic Gregorian date-time. nanosecond runs to 1'999'999'999 on a second 59 (leap).
struct DateTime {
    int32_t year = 1970;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

bool is_valid_date(int64_t year, int64_t month, int64_t day) noexcept;
bool is_valid_time(int64_t hour, int64_t minute, int64_t second, int64_t nanosecond) noexcept;

// UTF-8 text in 16 bytes: up to 15 bytes inline; longer texts on the heap, with a pointer in the
// first eight bytes and the length in the next seven (texts up to 2^56 bytes are kept whole).
// The last byte holds the inline length, or kHeap.
class CompactText {
  public:
    CompactText() noexcept { set_inline_size(0); }
    explicit CompactText(std::string_view s) { assign(s); }
    CompactText(const CompactText& o) : CompactText(o.view()) {}
    CompactText(CompactText&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        o.set_inline_size(0);
    }
    CompactText& operator=(const CompactText& o) {
        if (this != &o) {
            CompactText copy(o);
            swap(copy);
        }
        return *this;
    }
    CompactText& operator=(CompactText&& o) noexcept {
        CompactText moved(std::move(o));
        swap(moved);
        return *this;
    }
    ~CompactText() { free_heap(); }

    std::string_view view() const noexcept {
        if (on_heap()) {
            char* p;
            std::memcpy(&p, raw_, sizeof p);
            return {p, heap_size()};
        }
        return {raw_, size_t(uint8_t(raw_[15]))};
    }
    void swap(CompactText& o) noexcept {
        char t[16];
        std::memcpy(t, raw_, 16);
        std::memcpy(raw_, o.raw_, 16);
        std::memcpy(o.raw_, t, 16);
    }

  private:
    static constexpr uint8_t kHeap = 0xFF;
    bool on_heap() const noexcept { return uint8_t(raw_[15]) == kHeap; }
    void set_inline_size(size_t n) noexcept { raw_[15] = char(uint8_t(n)); }
    size_t heap_size() const noexcept {
        uint64_t n = 0;
        for (int i = 6; i >= 0; --i) n = (n << 8) | uint8_t(raw_[8 + i]);
        return size_t(n);
    }
    void assign(std::string_view s) {
        if (s.size() <= 15) {
            copy_short(s.data(), s.size());
            set_inline_size(s.size());
            return;
        }
        if (uint64_t(s.size()) >> 56) throw std::length_error("text too long");
        char* p = static_cast<char*>(::operator new(s.size()));
        std::memcpy(p, s.data(), s.size());
        std::memcpy(raw_, &p, sizeof p);
        uint64_t n = s.size();
        for (int i = 0; i < 7; ++i, n >>= 8) raw_[8 + i] = char(uint8_t(n));
        raw_[15] = char(kHeap);
    }
    // Up to 15 bytes into raw_ by two loads that may overlap, each within the source: no call
    // for the few bytes of a short text. An empty text may have no data pointer at all.
    void copy_short(const char* p, size_t n) noexcept {
        auto two = [&]<typename W>(W) {
            W head, tail;
            std::memcpy(&head, p, sizeof(W));
            std::memcpy(&tail, p + n - sizeof(W), sizeof(W));
            std::memcpy(raw_, &head, sizeof(W));
            std::memcpy(raw_ + n - sizeof(W), &tail, sizeof(W));
        };
        if (n >= 8)
            two(uint64_t());
        else if (n >= 4)
            two(uint32_t());
        else if (n >= 2)
            two(uint16_t());
        else if (n == 1)
            raw_[0] = p[0];
    }
    void free_heap() noexcept {
        if (on_heap()) {
            char* p;
            std::memcpy(&p, raw_, sizeof p);
            ::operator delete(p);
        }
    }
    alignas(8) char raw_[16];
};

class CellValue {
  public:
    CellValue() noexcept : kind_(Kind::Empty) {}
    static CellValue text(std::string_view s) { return CellValue(Kind::Text, s); }
    static CellValue number(double d) noexcept {
        CellValue v;
        v.set_number(d);
        return v;
    }
    static CellValue integer(int32_t i) noexcept {
        CellValue v;
        v.set_integer(i);
        return v;
    }
    static CellValue boolean(bool b) noexcept {
        CellValue v;
        v.set_bool(b);
        return v;
    }
    static CellValue datetime(const DateTime& dt) noexcept {
        CellValue v;
        v.set_datetime(dt);
        return v;
    }

    // The same in place (a record's own value), with no temporary value to copy over. A text
    // that cannot be copied leaves the value Empty.
    void set_text(std::string_view s) {
        destroy();
        new (&u_.text) CompactText(s);
        kind_ = Kind::Text;
    }
    void set_number(double d) noexcept {
        destroy();
        u_.number = d;
        kind_ = Kind::Number;
    }
    void set_integer(int32_t i) noexcept {
        destroy();
        u_.integer = i;
        kind_ = Kind::Integer;
    }
    void set_bool(bool b) noexcept {
        destroy();
        u_.boolean = b;
        kind_ = Kind::Bool;
    }
    void set_datetime(const DateTime& dt) noexcept {
        destroy();
        u_.datetime = dt;
        kind_ = Kind::DateTime;
    }

    CellValue(const CellValue& o) : kind_(o.kind_) {
        if (kind_ == Kind::Text)
            new (&u_.text) CompactText(o.u_.text);
        else
            std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
    }
    CellValue(CellValue&& o) noexcept : kind_(o.kind_) {
        // CompactText moves bytewise; the source is left Empty.
        std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
        o.kind_ = Kind::Empty;
    }
    CellValue& operator=(CellValue o) noexcept {
        destroy();
        kind_ = o.kind_;
        std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
        o.kind_ = Kind::Empty;
        return *this;
    }
    ~CellValue() { destroy(); }

    Kind kind() const noexcept { return kind_; }
    std::string_view as_text() const noexcept { return u_.text.view(); }
    double as_number() const noexcept { return u_.number; }
    int32_t as_integer() const noexcept { return u_.integer; }
    bool as_bool() const noexcept { return u_.boolean; }
    const DateTime& as_datetime() const noexcept { return u_.datetime; }

  private:
    CellValue(Kind k, std::string_view s) : kind_(k) { new (&u_.text) CompactText(s); }
    void destroy() noexcept {
        if (kind_ == Kind::Text) u_.text.~CompactText();
        kind_ = Kind::Empty;
    }
    union U {
        // All bytes set: an Empty value that is later overwritten is never read half made.
        U() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
        ~U() {}
        double number;
        int32_t integer;
        bool boolean;
        DateTime datetime;
        CompactText text;
    } u_;
    Kind kind_;
};

// "s" for Empty and Text, "n" for Number and Integer, "b" for Bool, "d" for DateTime.
constexpr char data_type_code(Kind kind) noexcept {
    switch (kind) {
        case Kind::Number:
        case Kind::Integer:
            return 'n';
        case Kind::Bool:
            return 'b';
        case Kind::DateTime:
            return 'd';
        case Kind::Empty:
        case Kind::Text:
            break;
    }
    return 's';
}

// Empty text -> Empty; TRUE/FALSE in any case (full Unicode upper-casing) -> Bool; a signed
// 32-bit decimal -> Integer; a decimal float (or inf/infinity/nan) -> Number;
// "%Y-%m-%d %H:%M:%S" with a valid date and time, and any fraction or leap second the text form
// writes ("2024-03-01 08:05:09.250") -> DateTime; anything else -> Text.
CellValue parse_value(std::string_view text);

// The canonical text form of a value (what `value` getters return and searches compare).
void append_text_form(const CellValue& value, std::string& out);
std::string text_form(const CellValue& value);

// Shortest round-trip digits of a finite, non-zero |d|: digits without leading or trailing zeros
// and the decimal exponent of the first digit (d = 0.d1d2... * 10^(exponent + 1)).
struct ShortestDigits {
    char digits[24];
    int count;
    int exponent;
};
ShortestDigits shortest_digits(double magnitude) noexcept;

// Text form of a Number: positional notation, never an exponent ("1", "0.1", "-0", "NaN", "inf").
void append_number_text(double d, std::string& out);
// Positional layout of the digits, never an exponent; `whole_suffix` follows a value without
// a fraction ("1" + suffix, "0.001", "12.5").
void append_positional(const ShortestDigits& sd, std::string_view whole_suffix, std::string& out);
// "2024-03-01 08:05:09.120"; `separator` is ' ' for the text form and 'T' for JSON.
void append_datetime(const DateTime& dt, char separator, std::string& out);
// The inverse of append_datetime with the separator 'T' (the JSON form): a fraction of 3, 6 or 9
// digits, second 60 for a leap second.
bool parse_json_datetime(std::string_view text, DateTime& out) noexcept;

// An integer as a cell value: Integer when it fits 32 bits, else a Number when a double holds it
// exactly. False when neither does: bulk input never rounds an integer silently.
inline bool integer_value(int64_t v, CellValue& out) noexcept {
    if (v >= INT32_MIN && v <= INT32_MAX) {
        out.set_integer(int32_t(v));
        return true;
    }
    // 2^63 itself is beyond every int64, so the cast back below is only made where it is defined.
    double d = double(v);
    if (d >= 9223372036854775808.0 || int64_t(d) != v) return false;
    out.set_number(d);
    return true;
}
bool integer_value(uint64_t v, CellValue& out) noexcept;

}  // namespace plexa
