// The styles part of a file being written: well-formed, each style id's cell formats at the
// index that xf() gives, equal formats written once.
#include <pugixml.hpp>

#include <string>

#include "check.hpp"
#include "xlsx/styles.hpp"

namespace {

using plexa::xlsx::FormatSpec;
using plexa::xlsx::StylesPart;
using plexa::xlsx::StyleTable;

// Builds a spec through set_property, the same path that takes property names and values at run
// time, and checks that each pair came back as Set, so a misspelt name or a value of the wrong
// kind in a test case fails here instead of quietly giving another spec.
FormatSpec spec_of(
    std::initializer_list<std::pair<const char*, plexa::xlsx::PropertyValue>> props) {
    FormatSpec spec;
    for (const auto& [name, value] : props)
        CHECK(plexa::xlsx::set_property(spec, name, value).kind ==
              plexa::xlsx::PropertyOutcome::Set);
    return spec;
}

// The part parsed, and its cellXfs/xf elements in order.
struct Parsed {
    pugi::xml_document doc;
    std::vector<pugi::xml_node> xfs;
    // Writes the part, parses it and keeps the cellXfs children in document order, so xfs[i] is
    // the element that xf index i names; the count attribute must match how many there are.
    explicit Parsed(const StylesPart& part) {
        std::string xml;
        part.write(xml);
        CHECK(doc.load_string(xml.c_str()));
        for (pugi::xml_node x : doc.child("styleSheet").child("cellXfs").children("xf"))
            xfs.push_back(x);
        CHECK_EQ(doc.child("styleSheet").child("cellXfs").attribute("count").as_uint(), xfs.size());
    }
    // Steps i siblings along from the first child of the named list, so nth("fills", 1) is the
    // second fill; a list shorter than i gives a null node.
    pugi::xml_node nth(const char* list, uint32_t i) const {
        pugi::xml_node n = doc.child("styleSheet").child(list).first_child();
        while (i-- && n) n = n.next_sibling();
        return n;
    }
    // Looks the xf's numFmtId up among the numFmt entries; an id with no entry is reported as
    // "builtin N", which tells a built-in number format from a code the part wrote. xfs.at throws
    // on an index past the end.
    std::string format_code(uint32_t xf) const {
        uint32_t id = xfs.at(xf).attribute("numFmtId").as_uint();
        for (pugi::xml_node f : doc.child("styleSheet").child("numFmts").children("numFmt"))
            if (f.attribute("numFmtId").as_uint() == id) return f.attribute("formatCode").value();
        return "builtin " + std::to_string(id);
    }
};

}  // namespace

TEST(xlsx_styles_part_gives_each_style_its_formats) {
    // "bold" and "again" name the same colour in two spellings, so they should land on one xf; the
    // money code holds quotes, < and &, which must survive escaping.
    StyleTable table{
        {"bold", spec_of({{"bold", true}, {"font_color", std::string("#FF0000")}})},
        {"money", spec_of({{"num_format", std::string("#,##0.00 \"<&>\"")},
                           {"bg_color", std::string("yellow")}})},
        {"again", spec_of({{"bold", true}, {"font_color", std::string("red")}})},
        {"builtin", spec_of({{"num_format", int64_t(14)}, {"align", std::string("center")}})},
    };
    StylesPart part(table);
    Parsed p(part);
    std::string bold = "bold", money = "money", again = "again", builtin = "builtin", none = "none";

    // The default, and an id that no style has, take xf 0; their date form the date-time code.
    CHECK_EQ(part.xf(nullptr, false), 0u);
    // An id with no entry in the table falls back to the default format, plainly and in its date
    // form.
    CHECK_EQ(part.xf(&none, false), 0u);
    CHECK_EQ(part.xf(&none, true), part.xf(nullptr, true));
    CHECK_EQ(p.format_code(part.xf(nullptr, true)), std::string("yyyy-mm-dd hh:mm:ss"));

    // Equal properties share one xf; a style's date form differs only by its number format.
    CHECK_EQ(part.xf(&bold, false), part.xf(&again, false));
    // b is bold's plain xf and bd its date form; they differ but must point at the same font.
    uint32_t b = part.xf(&bold, false), bd = part.xf(&bold, true);
    CHECK(b != 0 && bd != b);
    CHECK_EQ(p.xfs[b].attribute("fontId").as_uint(), p.xfs[bd].attribute("fontId").as_uint());
    // Colours come out as eight hex digits, an FF alpha in front of the six given, so #FF0000 is
    // written FFFF0000.
    pugi::xml_node font = p.nth("fonts", p.xfs[b].attribute("fontId").as_uint());
    CHECK(font.child("b"));
    CHECK_EQ(std::string(font.child("color").attribute("rgb").value()), std::string("FFFF0000"));

    // A style with a number format keeps it for dates too; codes are escaped and read back whole.
    CHECK_EQ(part.xf(&money, true), part.xf(&money, false));
    // The code parsed back from the XML equals the one set, so the escaping of quotes, < and & is
    // undone whole.
    CHECK_EQ(p.format_code(part.xf(&money, false)), std::string("#,##0.00 \"<&>\""));
    // The yellow bg_color ends up as the fgColor of a solid pattern fill, FFFFFF00.
    pugi::xml_node fill =
        p.nth("fills", p.xfs[part.xf(&money, false)].attribute("fillId").as_uint());
    CHECK_EQ(std::string(fill.child("patternFill").attribute("patternType").value()),
             std::string("solid"));
    CHECK_EQ(std::string(fill.child("patternFill").child("fgColor").attribute("rgb").value()),
             std::string("FFFFFF00"));
    // Fill 1 is the gray125 pattern, so a style's own fills are not expected at index 0 or 1.
    CHECK_EQ(std::string(p.nth("fills", 1).child("patternFill").attribute("patternType").value()),
             std::string("gray125"));

    // A built-in number format id stays as it is in the date form and gets no numFmt entry, as
    // format_code reports "builtin 14".
    uint32_t bi = part.xf(&builtin, true);
    CHECK_EQ(p.format_code(bi), std::string("builtin 14"));
    CHECK_EQ(std::string(p.xfs[bi].child("alignment").attribute("horizontal").value()),
             std::string("center"));
    // Every xf's fontId must be below the count the fonts element states.
    for (size_t i = 0; i < p.xfs.size(); ++i)
        CHECK(p.xfs[i].attribute("fontId").as_uint() <
              p.doc.child("styleSheet").child("fonts").attribute("count").as_uint());
}

TEST(xlsx_styles_beyond_the_format_are_refused_naming_the_style_and_property) {
    // Each case is one over its limit: 256 characters against 255 for a format code, 32 against 31
    // for a font name.
    std::pair<FormatSpec, std::string> cases[] = {
        {spec_of({{"num_format", std::string(256, '0')}}),
         "style 'long', property 'num_format': a format code of 256 characters is longer than "
         "255, the most an .xlsx file holds"},
        {spec_of({{"font_name", std::string(32, 'F')}}),
         "style 'long', property 'font_name': a font name of 32 characters is longer than 31, "
         "the most an .xlsx file holds"},
    };
    // got stays empty if no LimitError is thrown, and the check then fails on the empty message.
    for (auto& [spec, message] : cases) {
        std::string got;
        try {
            // Building the part alone is enough to run the limit checks.
            StylesPart part({{"long", spec}});
        } catch (const plexa::xlsx::LimitError& e) {
            got = e.what();
        }
        CHECK_EQ(got, message);
    }
    // Values exactly at the limits must build without throwing.
    StylesPart fits({{"fits", spec_of({{"num_format", std::string(255, '0')},
                                       {"font_name", std::string(31, 'F')}})}});
}

// Each property written and read back from the part: the reader gives a style by what differs
// from the default format, which is exactly what was set (the all-sides border as its sides).
TEST(xlsx_styles_read_back_what_was_written) {
    using S = std::string;
    // The second spec is what the reader should give back; left empty, it means the first comes
    // back unchanged.
    std::pair<FormatSpec, FormatSpec> cases[] = {
        {spec_of({{"font_name", S("Arial")},
                  {"font_size", 9.5},
                  {"font_color", S("theme:4:-0.25")},
                  {"bold", true},
                  {"italic", true},
                  {"underline", int64_t(34)},
                  {"font_strikeout", true},
                  {"font_script", int64_t(2)},
                  {"font_outline", true},
                  {"font_shadow", true},
                  {"font_condense", true},
                  {"font_extend", true},
                  {"font_family", int64_t(3)},
                  {"font_charset", int64_t(161)},
                  {"font_scheme", S("major")}}),
         {}},
        {spec_of({{"num_format", S("0.000 \"<&>\"")}, {"locked", false}, {"hidden", true}}), {}},
        {spec_of({{"num_format", int64_t(10)},
                  {"align", S("center_across")},
                  {"valign", S("vdistributed")},
                  {"text_wrap", true},
                  {"shrink", true},
                  {"indent", int64_t(3)},
                  {"rotation", int64_t(-45)},
                  {"reading_order", int64_t(2)}}),
         {}},
        {spec_of({{"rotation", int64_t(270)}, {"valign", S("top")}}), {}},
        {spec_of({{"pattern", int64_t(1)}, {"bg_color", S("#123456")}}), {}},
        {spec_of({{"pattern", int64_t(1)}, {"bg_color", S("#123456")}, {"fg_color", S("theme:2")}}),
         {}},
        {spec_of({{"pattern", int64_t(7)}, {"bg_color", S("red")}, {"fg_color", S("blue")}}), {}},
        {spec_of({{"left", int64_t(1)},
                  {"right", int64_t(2)},
                  {"top", int64_t(13)},
                  {"bottom", int64_t(6)},
                  {"left_color", S("#010203")},
                  {"bottom_color", S("theme:5:0.4")},
                  {"diag_type", int64_t(3)},
                  {"diag_border", int64_t(4)},
                  {"diag_color", S("green")}}),
         {}},
        {spec_of({{"border", int64_t(5)}, {"border_color", S("navy")}}),
         spec_of({{"left", int64_t(5)},
                  {"right", int64_t(5)},
                  {"top", int64_t(5)},
                  {"bottom", int64_t(5)},
                  {"left_color", S("navy")},
                  {"right_color", S("navy")},
                  {"top_color", S("navy")},
                  {"bottom_color", S("navy")}})},
    };
    // Each case's style id is its index as a string, so a failure names the case.
    StyleTable table;
    for (size_t i = 0; i < std::size(cases); ++i)
        table.emplace_back(std::to_string(i), cases[i].first);
    StylesPart part(table);
    Parsed p(part);
    // Parses the written styleSheet back into one spec per xf, which is why the sizes must match.
    auto formats = plexa::xlsx::read_cell_formats(p.doc.child("styleSheet"));
    CHECK_EQ(formats.size(), p.xfs.size());
    // xf 0 reads back as the built-in default: Calibri 11, theme colour 1, family 2, minor scheme.
    CHECK(formats[0] == plexa::xlsx::merged(FormatSpec{}, spec_of({{"font_name", S("Calibri")},
                                                                   {"font_size", int64_t(11)},
                                                                   {"font_color", S("theme:1")},
                                                                   {"font_family", int64_t(2)},
                                                                   {"font_scheme", S("minor")}})));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string id = std::to_string(i);
        // An empty expected spec picks the written one; case 8, border 5 in navy, expects four
        // sides each at 5 in navy.
        const FormatSpec& want = cases[i].second == FormatSpec{} ? cases[i].first : cases[i].second;
        bool same = formats.at(part.xf(&id, false)) == want;
        // Names the failing style on stderr, since CHECK alone does not say which case it was.
        if (!same) std::cerr << "style " << id << " reads back otherwise\n";
        CHECK(same);
    }
}

// A default format of the table's own (the id "") replaces the built-in one whole: its font is
// the file's first, and a style's unset properties are its.
TEST(xlsx_styles_default_format_of_the_table) {
    // The id "" gives the table's own default format, and "big" changes only the size.
    StyleTable table{
        {"", spec_of({{"font_name", std::string("Arial")}, {"font_size", int64_t(10)}})},
        {"big", spec_of({{"font_size", int64_t(20)}})},
    };
    StylesPart part(table);
    Parsed p(part);
    // The first font is the table's default: Arial, and neither the colour nor the scheme of the
    // built-in default.
    pugi::xml_node first = p.nth("fonts", 0);
    CHECK_EQ(std::string(first.child("name").attribute("val").value()), std::string("Arial"));
    CHECK(!first.child("color") && !first.child("scheme"));
    std::string big = "big";
    // big's font takes Arial from the table default and its own size of 20.
    pugi::xml_node font = p.nth("fonts", p.xfs[part.xf(&big, false)].attribute("fontId").as_uint());
    CHECK_EQ(std::string(font.child("name").attribute("val").value()), std::string("Arial"));
    CHECK_EQ(font.child("sz").attribute("val").as_double(), 20.0);
}

TEST(set_property_tells_an_unknown_name_from_a_refused_value) {
    using plexa::xlsx::PropertyOutcome;
    FormatSpec spec;
    // An unknown name gives Unknown; a known name with a value of the wrong kind gives Refused,
    // says what it takes, and leaves the spec unchanged.
    CHECK(plexa::xlsx::set_property(spec, "boldness", true).kind == PropertyOutcome::Unknown);
    PropertyOutcome refused = plexa::xlsx::set_property(spec, "bold", int64_t(1));
    CHECK(refused.kind == PropertyOutcome::Refused);
    CHECK_EQ(std::string(refused.takes), std::string("True or False"));
    CHECK(!spec.bold);
}
