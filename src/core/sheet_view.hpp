// How a sheet is shown and printed: frozen panes, the filtered range, the tab colour and the page
// setup. None of it is cell data, and none of it is in the JSON export; the .xlsx writer and
// reader, the snapshot and the sheet copies carry it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plexa {

// The sheet's limits, as a spreadsheet program has them.
inline constexpr uint32_t kSheetRows = 1048576;
inline constexpr uint16_t kSheetColumns = 16384;

// A rectangle of cells, corners included.
struct CellRect {
    uint32_t first_row = 1;
    uint16_t first_col = 1;
    uint32_t last_row = 1;
    uint16_t last_col = 1;
    bool operator==(const CellRect&) const = default;
};

// The first cell that scrolls: rows above it and columns left of it stay in place.
struct FrozenPane {
    uint32_t row = 1;
    uint16_t col = 1;
    bool operator==(const FrozenPane&) const = default;
};

// Page margins in inches, in the order the format lists them.
struct PageMargins {
    double left = 0.7, right = 0.7, top = 0.75, bottom = 0.75;
    bool operator==(const PageMargins&) const = default;
};

struct PrintSetup {
    bool landscape = false;
    std::optional<uint16_t> paper;         // the format's paper size code, 1..118
    std::optional<uint16_t> fit_to_width;  // pages wide, as tall as it takes
    std::optional<std::pair<uint32_t, uint32_t>> repeat_rows;  // first and last, from 1
    std::optional<PageMargins> margins;
    bool operator==(const PrintSetup&) const = default;
};

struct SheetView {
    std::optional<FrozenPane> freeze;
    std::optional<CellRect> autofilter;
    std::optional<uint32_t> tab_color;  // 0xRRGGBB
    std::optional<PrintSetup> print;
    bool operator==(const SheetView&) const = default;
};

// ---- checks shared by the setters and the reader ----

inline constexpr size_t kMaxLinkLength = 2079;    // characters of a hyperlink's target
inline constexpr size_t kMaxTooltipLength = 255;  // characters of its tooltip
inline constexpr uint16_t kMaxPaperCode = 118;
inline constexpr uint16_t kMaxFitPages = 32767;

// Why `url` cannot be a hyperlink's target (empty when it can): an http, https or ftp URL, a
// mailto: address, or a place in the book ("#Sheet!A1"), at most kMaxLinkLength characters.
std::string link_target_fault(std::string_view url);
// Why `tooltip` cannot be a hyperlink's tooltip (empty when it can).
std::string tooltip_fault(std::string_view tooltip);
// Whether a link's target is a place in the book rather than a URL.
inline bool internal_link(std::string_view url) noexcept {
    return !url.empty() && url.front() == '#';
}

// '#RRGGBB' (either case) as 0xRRGGBB; nullopt for anything else.
std::optional<uint32_t> parse_rgb(std::string_view text) noexcept;
// 0xRRGGBB as '#RRGGBB'.
std::string rgb_text(uint32_t rgb);

}  // namespace plexa
