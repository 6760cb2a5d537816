// A worksheet's view and page elements read back (the writer's are sheet_view_part.cpp): the tab
// colour, the frozen pane, the filtered range, the links, the margins and page setup, and the
// rows a workbook's defined name prints atop each page. What the model cannot hold (a split that
// is not frozen, a link of another scheme) is left out, as spreadsheet programs drop what they
// do not know.
#include <cmath>

#include "xlsx/limits.hpp"
#include "xlsx/read_parts.hpp"
#include "xlsx/references.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

namespace {

// Reads one reference or one colon pair, with its corners ordered. Anything that does not parse
// gives nullopt, so the sheet gets no autofilter.
std::optional<CellRect> range_of(std::string_view ref) {
    size_t colon = ref.find(':');
    auto from = parse_cell_reference(ref.substr(0, colon));
    auto to = colon == std::string_view::npos ? from : parse_cell_reference(ref.substr(colon + 1));
    if (!from || !to) return std::nullopt;
    return CellRect{std::min(from->row, to->row), std::min(from->column, to->column),
                    std::max(from->row, to->row), std::max(from->column, to->column)};
}

// The tolerance for comparing margins parsed from text with the model's defaults.
bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

void read_view(pugi::xml_node root, SheetView& view) {
    pugi::xml_node props = child(root, "sheetPr");
    if (pugi::xml_node tab = child(props, "tabColor")) {
        std::string_view argb = attribute(tab, "rgb").value();
        // The last six characters get a '#' before them, so "FF1F4E79" gives "#1F4E79" for
        // parse_rgb. A value shorter than six characters leaves no tab colour.
        if (argb.size() >= 6) {
            std::string hex(1, '#');
            hex.append(argb.substr(argb.size() - 6));
            view.tab_color = parse_rgb(hex);
        }
    }
    // fitToPage is read here because it decides below whether fitToWidth counts.
    bool fit_to_page = flag(attribute(child(props, "pageSetUpPr"), "fitToPage"));
    pugi::xml_node pane = child(child(child(root, "sheetViews"), "sheetView"), "pane");
    // Only a pane whose state starts with "frozen" becomes a freeze. xSplit and ySplit count the
    // frozen columns and rows, so xSplit 1 and ySplit 2 give a freeze at row 3, column 2, the
    // reverse of write_pane.
    if (pane && std::string_view(attribute(pane, "state").value()).starts_with("frozen")) {
        uint32_t x = 0, y = 0;
        parse_integer(std::string_view(attribute(pane, "xSplit").value()), x);
        parse_integer(std::string_view(attribute(pane, "ySplit").value()), y);
        // A split of zero columns and zero rows freezes nothing and is dropped. Each count must
        // stay below its limit so that adding 1 stays in range.
        if ((x || y) && x < kMaxColumns && y < kMaxRows)
            view.freeze = FrozenPane{y + 1, uint16_t(x + 1)};
    }
    if (pugi::xml_node filter = child(root, "autoFilter"))
        view.autofilter = range_of(attribute(filter, "ref").value());
    // any records whether a field was read that the model holds. view.print is set only then.
    PrintSetup setup;
    bool any = false;
    if (pugi::xml_node m = child(root, "pageMargins")) {
        PageMargins margins;
        margins.left = number_attribute(attribute(m, "left"), margins.left);
        margins.right = number_attribute(attribute(m, "right"), margins.right);
        margins.top = number_attribute(attribute(m, "top"), margins.top);
        margins.bottom = number_attribute(attribute(m, "bottom"), margins.bottom);
        // Margins equal to PageMargins' defaults, within 1e-9, are not stored, so a sheet written
        // with default margins reads back with no print setup from them.
        PageMargins d;
        bool usual = near(margins.left, d.left) && near(margins.right, d.right) &&
                     near(margins.top, d.top) && near(margins.bottom, d.bottom);
        bool fits = true;
        for (double v : {margins.left, margins.right, margins.top, margins.bottom})
            fits = fits && v >= 0 && v < 49;
        // A margin that is negative or 49 or more drops all four margins.
        if (!usual && fits) setup.margins = margins, any = true;
    }
    if (pugi::xml_node ps = child(root, "pageSetup")) {
        uint32_t paper = 0, width = 0;
        if (parse_integer(std::string_view(attribute(ps, "paperSize").value()), paper) &&
            paper >= 1 && paper <= kMaxPaperCode)
            setup.paper = uint16_t(paper), any = true;
        // The format's default is one page wide.
        std::string_view fit = attribute(ps, "fitToWidth").value();
        // fitToWidth counts only when fitToPage is set. An absent fitToWidth means 1 page, and the
        // width must lie in 1..kMaxFitPages.
        if (fit_to_page && (fit.empty() ? (width = 1) : parse_integer(fit, width)) && width >= 1 &&
            width <= kMaxFitPages)
            setup.fit_to_width = uint16_t(width), any = true;
        std::string_view orientation = attribute(ps, "orientation").value();
        setup.landscape = orientation == "landscape";
        // Any orientation attribute, portrait included, counts as a setting and so makes a print
        // setup.
        any = any || !orientation.empty();
    }
    if (any) view.print = setup;
}

// Turns each hyperlink element into a LinkRead. An element is skipped if its cell does not parse,
// its relationship is missing or not a hyperlink, or its target fails link_target_fault.
std::vector<LinkRead> read_links(pugi::xml_node root,
                                 const std::unordered_map<std::string, Relationship>& rels) {
    std::vector<LinkRead> links;
    for (pugi::xml_node l : child(root, "hyperlinks").children()) {
        if (local_name(l.name()) != "hyperlink") continue;
        // Only the first cell of a ref such as "A1:B3" is kept.
        auto at = parse_cell_reference(
            std::string_view(attribute(l, "ref").value())
                .substr(0, std::string_view(attribute(l, "ref").value()).find(':')));
        if (!at) continue;
        std::string target;
        std::string_view id = attribute(l, "id").value();
        if (!id.empty()) {
            auto it = rels.find(std::string(id));
            // The relationship's target is the link. A location given as well is appended after
            // '#'.
            if (it == rels.end() || it->second.type != "hyperlink") continue;
            target = it->second.target;
            std::string_view location = attribute(l, "location").value();
            if (!location.empty()) (target += '#') += location;
        } else {
            // Without an id the link is internal, stored as '#' plus its location, the form
            // write_hyperlinks strips again.
            target.assign(1, '#');
            target.append(attribute(l, "location").value());
        }
        std::string tooltip = attribute(l, "tooltip").value();
        if (!link_target_fault(target).empty()) continue;
        // A tooltip that fails tooltip_fault is dropped, but the link is kept.
        if (!tooltip_fault(tooltip).empty()) tooltip.clear();
        links.push_back({*at, Hyperlink{std::move(target), std::move(tooltip)}});
    }
    return links;
}

// Returns the first comma-separated piece that is a row span. "'My, Sheet'!$A:$A,'My,
// Sheet'!$1:$3" skips the column piece, since A does not parse as a row, and returns {1, 3}.
std::optional<std::pair<uint32_t, uint32_t>> print_title_rows(std::string_view formula) {
    // Pieces such as 'Sheet'!$1:$2 or Sheet!$A:$B, separated by commas outside quotes.
    bool quoted = false;
    size_t start = 0;
    // i runs one past the end, so the last piece is handled by the same code as a comma.
    for (size_t i = 0; i <= formula.size(); ++i) {
        // A doubled quote inside a sheet name toggles twice, so the quoted state stays right.
        if (i < formula.size() && formula[i] == '\'') quoted = !quoted;
        if (i < formula.size() && (quoted || formula[i] != ',')) continue;
        std::string_view piece = formula.substr(start, i - start);
        start = i + 1;
        size_t bang = piece.rfind('!');
        // rfind finds the last '!', so a '!' inside a quoted sheet name is kept out of the piece.
        if (bang != std::string_view::npos) piece.remove_prefix(bang + 1);
        size_t colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        auto row = [](std::string_view s, uint32_t& out) {
            if (!s.empty() && s.front() == '$') s.remove_prefix(1);
            return parse_integer(s, out) && out >= 1 && out <= kMaxRows;
        };
        uint32_t first, last;
        if (row(piece.substr(0, colon), first) && row(piece.substr(colon + 1), last) &&
            first <= last)
            return std::pair{first, last};
    }
    return std::nullopt;
}

}  // namespace plexa::xlsx
