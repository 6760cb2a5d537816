#include "xlsx/dates.hpp"

#include <chrono>
#include <cmath>

#include "xlsx/ascii.hpp"

namespace plexa::xlsx {

std::optional<double> date_serial(const DateTime& dt) noexcept {
    using namespace std::chrono;
    if (dt.year < 1900 || dt.year > 9999) return std::nullopt;
    auto day = sys_days(year_month_day(year(dt.year), month(dt.month), std::chrono::day(dt.day)));
    double days = double((day - sys_days(1899y / December / 30)).count());
    if (day < sys_days(1900y / March / 1)) days -= 1;  // the format counts a 29 February 1900
    double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond * 1e-9;
    return days + seconds / 86400.0;
}

DateKind builtin_date_kind(uint32_t id) noexcept {
    if ((id >= 14 && id <= 17) || id == 22) return DateKind::Date;
    if ((id >= 18 && id <= 21) || id == 45 || id == 47) return DateKind::TimeOfDay;
    return id == 46 ? DateKind::Elapsed : DateKind::None;
}

DateKind date_kind(std::string_view code) noexcept {
    // Only the first section (positive numbers) decides. The codes are gathered ("m" decided
    // once its neighbours are known): d, y, m, h, s.
    char codes[64];
    size_t n = 0;
    bool elapsed = false;
    bool in_quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == ';') break;
        switch (c) {
            case '"':
                in_quote = true;
                continue;
            case '\\':
            case '_':
            case '*':
                ++i;  // the next character is literal (or a width), not a code
                continue;
            case '[': {
                size_t end = code.find(']', i);
                if (end == std::string_view::npos) return DateKind::None;
                std::string_view inside = code.substr(i + 1, end - i - 1);
                // [h], [mm], [ss]: elapsed times; anything else ([Red], [$-409]) is not a code.
                if (!inside.empty() &&
                    inside.find_first_not_of(inside[0]) == std::string_view::npos &&
                    (upper(inside[0]) == 'H' || upper(inside[0]) == 'M' || upper(inside[0]) == 'S'))
                    elapsed = true;
                i = end;
                continue;
            }
        }
        std::string_view rest = code.substr(i);
        auto starts = [&](std::string_view word) {
            if (rest.size() < word.size()) return false;
            for (size_t k = 0; k < word.size(); ++k)
                if (upper(rest[k]) != word[k]) return false;
            return true;
        };
        if (starts("AM/PM") || starts("A/P")) {  // a time's half of the day, no month
            i += starts("AM/PM") ? 4 : 2;
            continue;
        }
        char u = upper(c);
        if ((u == 'D' || u == 'Y' || u == 'M' || u == 'H' || u == 'S') && n < sizeof codes &&
            (n == 0 || codes[n - 1] != u))
            codes[n++] = u;
    }
    if (elapsed) return DateKind::Elapsed;
    bool date = false, time = false;
    for (size_t k = 0; k < n; ++k) {
        char u = codes[k];
        if (u == 'M') {
            bool minutes = (k > 0 && codes[k - 1] == 'H') || (k + 1 < n && codes[k + 1] == 'S');
            (minutes ? time : date) = true;
        } else {
            (u == 'H' || u == 'S' ? time : date) = true;
        }
    }
    return date ? DateKind::Date : time ? DateKind::TimeOfDay : DateKind::None;
}

std::optional<DateTime> date_from_serial(double serial, bool date1904, DateKind kind) noexcept {
    using namespace std::chrono;
    // A negative serial is no date that the format shows (spreadsheet programs show "#####"):
    // it stays the number it is, and saves as that number again.
    if (!std::isfinite(serial) || serial < 0 || serial > 3e6) return std::nullopt;
    double day = std::floor(serial);
    int64_t ms = std::llround((serial - day) * 86400000.0);
    int64_t days = int64_t(day);
    // Times of day and elapsed times count from 1899-12-30 in both systems; true dates from each
    // system's own epoch. The 1900 system counts a 29 February 1900 that never was: its serials
    // before it are a day off.
    bool from_1899 =
        kind == DateKind::Elapsed || (kind == DateKind::TimeOfDay && serial >= 0 && serial < 1);
    bool from_1904 = date1904 && !from_1899;
    if (!date1904 && !from_1899 && serial >= 1 && serial < 60) days += 1;
    days += ms / 86400000;
    ms %= 86400000;
    sys_days epoch = from_1904 ? sys_days(year(1904) / 1 / 1) : sys_days(year(1899) / 12 / 30);
    year_month_day ymd(epoch + std::chrono::days(days));
    if (!ymd.ok() || int(ymd.year()) < 1 || int(ymd.year()) > 9999) return std::nullopt;
    DateTime dt;
    dt.year = int(ymd.year());
    dt.month = uint8_t(unsigned(ymd.month()));
    dt.day = uint8_t(unsigned(ymd.day()));
    dt.hour = uint8_t(ms / 3600000);
    dt.minute = uint8_t(ms / 60000 % 60);
    dt.second = uint8_t(ms / 1000 % 60);
    dt.nanosecond = uint32_t(ms % 1000) * 1000000u;
    return dt;
}

std::optional<DateTime> parse_iso_datetime(std::string_view t) noexcept {
    auto number = [&](size_t at, size_t width, int64_t& out) {
        if (at + width > t.size()) return false;
        out = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (!is_digit(t[i])) return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int64_t y, mo, d, h = 0, mi = 0, s = 0, ns = 0;
    if (!number(0, 4, y) || t.size() < 10 || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' ||
        !number(8, 2, d))
        return std::nullopt;
    size_t at = 10;
    if (at < t.size()) {
        if (t[at] != 'T' && t[at] != ' ') return std::nullopt;
        if (!number(at + 1, 2, h) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !number(at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!number(at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < t.size() && t[at] == '.') {
                size_t digits = 0;
                for (++at; at < t.size() && is_digit(t[at]); ++at, ++digits)
                    if (digits < 9) ns = ns * 10 + (t[at] - '0');
                if (digits == 0) return std::nullopt;
                for (; digits < 9; ++digits) ns *= 10;
            }
        }
        if (at < t.size() && t[at] == 'Z') ++at;
        if (at != t.size()) return std::nullopt;
    }
    if (!is_valid_date(y, mo, d) || !is_valid_time(h, mi, s, ns)) return std::nullopt;
    return DateTime{int32_t(y),  uint8_t(mo), uint8_t(d),  uint8_t(h),
                    uint8_t(mi), uint8_t(s),  uint32_t(ns)};
}

}  // namespace plexa::xlsx
