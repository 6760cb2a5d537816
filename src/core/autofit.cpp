#include "core/autofit.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/pool.hpp"

namespace plexa {

namespace {

// Pixels of the printable ASCII characters in the default font (11-point), from space on.
constexpr std::array<uint8_t, 95> kAsciiPixels = {
    3,  3, 5, 7, 7, 11, 10, 3, 4, 4, 7, 7, 3,  4, 3,  5,  // space .. /
    7,  7, 7, 7, 7, 7,  7,  7, 7, 7,                      // 0 .. 9
    3,  3, 7, 7, 7, 6,  12,                               // : .. @
    8,  8, 8, 9, 7, 6,  9,  9, 3, 4, 7, 6, 12, 9, 10, 8,  // A .. P
    10, 8, 7, 7, 9, 8,  12, 7, 7, 7,                      // Q .. Z
    4,  5, 4, 7, 7, 4,                                    // [ .. `
    7,  7, 6, 7, 7, 4,  7,  7, 3, 3, 6, 3, 11, 7, 7,  7,  // a .. p
    7,  5, 6, 4, 7, 6,  10, 6, 6, 5,                      // q .. z
    4,  7, 4, 7,                                          // { .. ~
};
constexpr double kDigitPixels = 7;
constexpr double kPaddingPixels = 5;  // the cell's margins, as a spreadsheet program adds them

// The pixels of one code point: ASCII from the table, East Asian wide ones as two digits.
double code_point_pixels(char32_t cp) noexcept {
    if (cp >= 0x20 && cp < 0x7F) return kAsciiPixels[cp - 0x20];
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
                (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 * kDigitPixels : kDigitPixels;
}

// The General format's text of a number: at most 11 characters, as a spreadsheet program fits it.
size_t general_length(double d) noexcept {
    if (!std::isfinite(d)) return 7;  // shown as the error #NUM!
    char buf[32];
    auto shown = [&](int digits) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
        return size_t(r.ptr - buf);
    };
    for (int digits = 11; digits > 0; --digits) {
        size_t n = shown(digits);
        if (n <= 11) return n;
    }
    return 11;
}

constexpr size_t kDateTimeLength = 19;  // yyyy-mm-dd hh:mm:ss

// The width of a value as shown; 0 for one that shows nothing.
double value_width(const CellValue& v) noexcept {
    switch (v.kind()) {
        case Kind::Empty:
            return 0;
        case Kind::Text:
            return text_width(v.as_text());
        case Kind::Number:
            return (general_length(v.as_number()) * kDigitPixels + kPaddingPixels) / kDigitPixels;
        case Kind::Integer: {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_integer());
            return (double(r.ptr - buf) * kDigitPixels + kPaddingPixels) / kDigitPixels;
        }
        case Kind::Bool:
            return text_width(v.as_bool() ? "TRUE" : "FALSE");
        case Kind::DateTime:
            return (kDateTimeLength * kDigitPixels + kPaddingPixels) / kDigitPixels;
    }
    return 0;
}

// Cells measured by one piece of work: a few hundred microseconds of it, so that handing it to
// the pool pays while a 1M-cell sheet still makes enough pieces for every worker.
constexpr size_t kFitGrain = 16384;

}  // namespace

double text_width(std::string_view text) noexcept {
    double widest = 0, line = 0;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        char32_t cp;
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + n > text.size()) n = text.size() - i;
        cp = n == 1 ? b : char32_t(b & (0x7F >> n));
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
        i += n;
        if (cp == '\n') {
            widest = std::max(widest, line);
            line = 0;
        } else if (cp >= 0x20) {
            line += code_point_pixels(cp);
        }
    }
    widest = std::max(widest, line);
    return widest == 0 ? 0 : (widest + kPaddingPixels) / kDigitPixels;
}

std::vector<std::pair<uint16_t, double>> fit_widths(const SheetData& sheet, FitBounds bounds) {
    const auto& entries = sheet.cells.entries();
    const uint16_t last = std::min<uint16_t>(bounds.last_col, sheet.cells.max_column());
    std::vector<std::pair<uint16_t, double>> out;
    if (entries.empty() || last < bounds.first_col) return out;
    const size_t span = size_t(last - bounds.first_col) + 1;
    const size_t pieces = (entries.size() + kFitGrain - 1) / kFitGrain;
    // Each piece keeps the widest of each column; the pieces are merged after.
    std::vector<std::vector<float>> widest(pieces);
    for_each_index(pieces, [&](size_t p) {
        std::vector<float>& w = widest[p];
        w.assign(span, 0.0f);
        size_t end = std::min(entries.size(), (p + 1) * kFitGrain);
        for (size_t i = p * kFitGrain; i < end; ++i) {
            uint16_t col = Coordinate::from_key(entries[i].key).column;
            if (col < bounds.first_col || col > last) continue;
            const CellData& cell = *entries[i].cell;
            SharedGuard g(cell.lock);
            float& slot = w[col - bounds.first_col];
            slot = std::max(slot, float(value_width(cell.value)));
        }
    });
    for (size_t c = 0; c < span; ++c) {
        float w = 0;
        for (const auto& piece : widest) w = std::max(w, piece[c]);
        if (w == 0) continue;
        // Two decimals, as a program shows a width.
        double fitted = std::clamp(double(w), bounds.min_width, bounds.max_width);
        fitted = std::round(fitted * 100) / 100;
        out.emplace_back(uint16_t(bounds.first_col + c), fitted);
    }
    return out;
}

}  // namespace plexa
