/*
 * Checks hyperlink targets and tooltips against the lengths and schemes a file takes, returning a
 * reason as text or empty. Also converts colours between '#RRGGBB' text and 0xRRGGBB numbers.
 */
#include "core/sheet_view.hpp"

#include <algorithm>
#include <cctype>

namespace plexa {

namespace {

// Code points of well-formed UTF-8: the bytes that do not continue one.
size_t characters(std::string_view text) noexcept {
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(uint8_t(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

std::string link_target_fault(std::string_view url) {
    if (characters(url) > kMaxLinkLength)
        return "a link of " + std::to_string(characters(url)) +
               " characters is longer than the 2079 a file holds";
    // A place in the book needs at least one character after the '#'; its sheet and cell are not
    // looked up here.
    if (internal_link(url))
        return url.size() > 1 ? std::string() : "'#' names no place in the book";
    std::string why = "'";
    for (std::string_view scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (starts_with_nocase(url, scheme)) {
            // A scheme with nothing after it, such as "mailto:" alone, is refused.
            if (url.size() > scheme.size()) return {};
            why.append(url).append("' names nothing");
            return why;
        }
    // The message quotes at most the first 40 bytes of the target, ending in "..." when the target
    // is longer.
    why.append(url.substr(0, 40)).append(url.size() > 40 ? "...'" : "'");
    why.append(" is not an http, https, ftp or mailto: link or a '#Sheet!A1' place");
    return why;
}

std::string tooltip_fault(std::string_view tooltip) {
    size_t n = characters(tooltip);
    if (n <= kMaxTooltipLength) return {};
    return "a tooltip of " + std::to_string(n) + " characters is longer than the 255 a file holds";
}

std::optional<uint32_t> parse_rgb(std::string_view text) noexcept {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    uint32_t rgb = 0;
    for (char c : text.substr(1)) {
        if (!std::isxdigit(uint8_t(c))) return std::nullopt;
        // '#1a2B3c' gives 0x1A2B3C: each hex digit of either case shifts four bits in.
        rgb = rgb << 4 | uint32_t(std::isdigit(uint8_t(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return rgb;
}

std::string rgb_text(uint32_t rgb) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "#";
    // Six digits, from bits 23..20 down to 3..0; any bits above 23 are dropped.
    for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(rgb >> shift) & 0xF];
    return out;
}

}  // namespace plexa
