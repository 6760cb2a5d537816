// The core's readers and the format's codecs tested directly, beside the Python tests that go
// through the module: the JSON import (values, kinds and the path its errors name), the Arrow
// import (a table built here by hand), and the .xlsx internals (the escape codec both ways, cell
// references, date serials, the shift of shared formulas).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/arrow.hpp"
#include "core/errors.hpp"
#include "core/json_import.hpp"
#include "xlsx/dates.hpp"
#include "xlsx/escapes.hpp"
#include "xlsx/formula_shift.hpp"
#include "xlsx/references.hpp"

namespace {

// The message of the Error that `call` throws ("" when it throws none), and its kind.
template <typename Call>
std::string error_of(Call call, plexa::Error::Kind* kind = nullptr) {
    // Only plexa::Error is caught, so any other exception escapes the test. When nothing is
    // thrown, `kind` is left as the caller set it, which is why callers preset it to a value the
    // throw is expected to change.
    try {
        call();
    } catch (const plexa::Error& e) {
        if (kind) *kind = e.kind;
        return e.what();
    }
    return "";
}

// text_room gives the buffer size put_text may need for `text`; put_text returns its end pointer,
// and the resize trims the string to the bytes written. For example, one byte "\x01" grows to the
// seven of "_x0001_".
std::string escaped(std::string_view text) {
    std::string out(plexa::xlsx::text_room(text.size()), '\0');
    out.resize(size_t(plexa::xlsx::put_text(out.data(), text) - out.data()));
    return out;
}

}  // namespace

TEST(json_import_reads_the_export_back) {
    plexa::SheetListRef list = plexa::import_json(
        R"({"sheets":[{"name":"S","sheet_state":"hidden","merge_cells":[],"cells":[)"
        R"({"row":1,"column":1,"value":7,"data_type":"n"},)"
        R"({"row":2,"column":3,"value":"hi","data_type":"s"}],)"
        R"("row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},)"
        R"("comments":[]}]})");
    CHECK_EQ(list->sheets.size(), size_t(1));
    const plexa::SheetData& sheet = *list->sheets[0];
    CHECK_EQ(sheet.name, std::string("S"));
    CHECK_EQ(sheet.sheet_state, std::string("hidden"));
    const auto& entries = sheet.cells.entries();
    CHECK_EQ(entries.size(), size_t(2));
    // A JSON value 7 with data_type "n" must come back as an Integer, not a Number.
    CHECK(entries[0].cell->value.kind() == plexa::Kind::Integer);
    CHECK_EQ(entries[0].cell->value.as_integer(), 7);
    CHECK(entries[1].cell->coordinate() == (plexa::Coordinate{2, 3}));
    CHECK_EQ(std::string(entries[1].cell->value.as_text()), std::string("hi"));
}

TEST(json_import_errors_name_the_path_of_the_first_fault) {
    // Preset to File so that the check below proves the throw set the kind to Value.
    plexa::Error::Kind kind = plexa::Error::File;
    CHECK_EQ(error_of(
                 [] {
                     plexa::import_json(
                         R"({"sheets":[{"name":"S","sheet_state":"visible","merge_cells":[],)"
                         R"("cells":[{"row":-1,"column":1,"value":7,"data_type":"n"}],)"
                         R"("row_dimensions":{},"column_dimensions":{},"comments":[]}]})");
                 },
                 &kind),
             std::string("sheets[0].cells[0].row: expected an integer from 0 to 4294967295"));
    CHECK(kind == plexa::Error::Value);
    // Malformed JSON only has to fail with some message; its kind is not checked here.
    CHECK(!error_of([] { plexa::import_json("{"); }).empty());
}

namespace {

// A one-column table of int64 values (nulls where `valid` says), as the C Data Interface lays it
// out; nothing here is released through the structs, the test owns everything.
struct Int64Table {
    // The object points into its own members: schema_children at column_schema, children at
    // column, and the buffers at the vectors' data. A copy or move would keep pointing at the
    // original, so each table stays where it was built.
    std::vector<int64_t> values;
    std::vector<uint8_t> validity;
    ArrowSchema column_schema{}, schema{};
    ArrowSchema* schema_children[1] = {&column_schema};
    ArrowArray column{}, table{};
    ArrowArray* children[1] = {&column};
    const void* column_buffers[2] = {nullptr, nullptr};
    const void* table_buffers[1] = {nullptr};

    // `valid` needs at least as many entries as `v`, since it is indexed by value position.
    Int64Table(std::vector<int64_t> v, std::vector<bool> valid) : values(std::move(v)) {
        int64_t nulls = 0;
        // One validity bit per value, least significant first, in (n + 7) / 8 bytes. For {true,
        // true, true, false} that is a single byte 0x07 with one null.
        validity.assign((values.size() + 7) / 8, 0);
        for (size_t i = 0; i < values.size(); ++i) {
            if (valid[i])
                validity[i / 8] |= uint8_t(1u << (i % 8));
            else
                ++nulls;
        }
        // These callbacks only mark a struct as released by clearing its release pointer and free
        // nothing, because the vectors own the memory.
        auto no_release_schema = [](ArrowSchema* s) { s->release = nullptr; };
        auto no_release_array = [](ArrowArray* a) { a->release = nullptr; };
        // Format "l" is int64 in the C Data Interface, and flag 2 marks the field nullable. The
        // table's schema "+s" is a struct with this one child.
        column_schema = {"l", "n", nullptr, 2, 0, nullptr, nullptr, no_release_schema, nullptr};
        schema = {"+s", "", nullptr, 0, 1, schema_children, nullptr, no_release_schema, nullptr};
        // The interface allows a null validity buffer when the null count is zero.
        column_buffers[0] = nulls ? validity.data() : nullptr;
        column_buffers[1] = values.data();
        const int64_t n = int64_t(values.size());
        // Length n, null count, offset 0, two buffers (validity, values) and no children.
        column = {n, nulls, 0, 2, 0, column_buffers, nullptr, nullptr, no_release_array, nullptr};
        table = {n, 0, 0, 1, 1, table_buffers, children, nullptr, no_release_array, nullptr};
    }
};

}  // namespace

TEST(arrow_import_decodes_a_column_skipping_nulls) {
    Int64Table t({5, -6, 1LL << 40, 8}, {true, true, true, false});
    plexa::arrow::Layout layout = plexa::arrow::read_layout(t.schema);
    CHECK_EQ(layout.names.size(), size_t(1));
    CHECK_EQ(layout.names[0], std::string("n"));
    plexa::FreshCells out;
    // The batch starts at row 3, column 2, so the values fill down that column from row 3.
    plexa::arrow::decode_batch(layout, t.table, 3, 2, out);
    CHECK_EQ(out.size(), size_t(3));  // the null makes no cell
    CHECK(out.entries[0].cell->coordinate() == (plexa::Coordinate{3, 2}));
    CHECK_EQ(out.entries[1].cell->value.as_integer(), -6);
    // Beyond 32 bits, an integer that a double holds exactly becomes a Number.
    CHECK(out.entries[2].cell->value.kind() == plexa::Kind::Number);
    // 1 << 40 is 1099511627776, which fits in a double's 53-bit mantissa.
    CHECK_EQ(out.entries[2].cell->value.as_number(), double(1LL << 40));
}

TEST(arrow_import_refuses_what_is_not_a_table) {
    Int64Table t({1}, {true});
    plexa::Error::Kind kind = plexa::Error::File;
    // A column schema of format "l" is not a struct, so read_layout must refuse it with a Type
    // error.
    std::string message = error_of([&] { plexa::arrow::read_layout(t.column_schema); }, &kind);
    CHECK(kind == plexa::Error::Type);
    // rfind from position 0 only tests that the message starts with this text.
    CHECK_EQ(message.rfind("expected a table", 0), size_t(0));
}

TEST(xlsx_escapes_round_trip_every_character_xml_cannot_hold) {
    CHECK_EQ(escaped("a<b>&c"), std::string("a&lt;b&gt;&amp;c"));
    CHECK_EQ(escaped(std::string("\x01", 1)), std::string("_x0001_"));
    // A literal "_x0041_" gets its leading underscore escaped as _x005F_, so decoding yields the
    // text back instead of "A".
    CHECK_EQ(escaped("_x0041_"), std::string("_x005F_x0041_"));
    CHECK_EQ(escaped("\xEF\xBF\xBE"), std::string("_xFFFE_"));  // U+FFFE
    for (std::string text : {std::string("\x01\x1F tab\t"), std::string("_x0041_ and _"),
                             std::string("\xEF\xBF\xBF end"), std::string("plain")}) {
        std::string written = escaped(text);
        // Entities are the XML parser's to decode; these texts have none but the escapes.
        plexa::xlsx::decode_escapes(written);
        CHECK_EQ(written, text);
    }
    std::string pair = "_xD83D__xDE00_";  // a surrogate pair across two escapes
    plexa::xlsx::decode_escapes(pair);
    // The surrogates D83D and DE00 combine to U+1F600, which is these four UTF-8 bytes.
    CHECK_EQ(pair, std::string("\xF0\x9F\x98\x80"));
}

TEST(xlsx_references_both_ways) {
    CHECK_EQ(plexa::xlsx::cell_reference(7, 2), std::string("B7"));
    // Column 16384 is XFD, so "XFE1" below names a column beyond it and sets `beyond`. "1A" fails
    // for its shape, not its size, and leaves `beyond` false.
    CHECK_EQ(plexa::xlsx::cell_reference(1, 16384), std::string("XFD1"));
    CHECK_EQ(plexa::xlsx::range_reference(3, 3, 1, 1), std::string("A1:C3"));
    std::optional<plexa::Coordinate> c = plexa::xlsx::parse_cell_reference("AB12");
    CHECK(c && *c == (plexa::Coordinate{12, 28}));
    bool beyond = false;
    CHECK(!plexa::xlsx::parse_cell_reference("XFE1", &beyond));
    CHECK(beyond);
    beyond = false;
    CHECK(!plexa::xlsx::parse_cell_reference("1A", &beyond));
    CHECK(!beyond);
}

TEST(xlsx_date_serials_both_ways) {
    auto serial = [](int y, int m, int d, int h = 0) {
        return plexa::xlsx::date_serial(plexa::DateTime{y, uint8_t(m), uint8_t(d), uint8_t(h)});
    };
    CHECK_EQ(*serial(1900, 1, 1), 1.0);
    // Serial 59 is 28 February and 61 is 1 March; 60 stands for the 29 February that the format
    // counts.
    CHECK_EQ(*serial(1900, 2, 28), 59.0);
    CHECK_EQ(*serial(1900, 3, 1), 61.0);  // the format counts a 29 February 1900
    // 45352 whole days plus 12 hours, which is half a day, gives .5.
    CHECK_EQ(*serial(2024, 3, 1, 12), 45352.5);
    CHECK(!serial(1899, 12, 31));
    using plexa::xlsx::DateKind;
    CHECK(plexa::xlsx::date_from_serial(45352.5, false, DateKind::Date) ==
          (plexa::DateTime{2024, 3, 1, 12}));
    // In the 1904 system serial 0 is 1 January 1904. Adding 366 + 365 + 365 + 365 = 1461 reaches 1
    // January 1908, so 1462 is 2 January.
    CHECK(plexa::xlsx::date_from_serial(1462.0, true, DateKind::Date) ==
          (plexa::DateTime{1908, 1, 2}));  // the 1904 system
    // A time of day sits on the serial-0 day, 30 December 1899; 0.25 of a day is 6 hours.
    CHECK(plexa::xlsx::date_from_serial(0.25, false, DateKind::TimeOfDay) ==
          (plexa::DateTime{1899, 12, 30, 6}));
    CHECK(!plexa::xlsx::date_from_serial(-1.0, false, DateKind::Date));
    CHECK(plexa::xlsx::builtin_date_kind(14) == DateKind::Date);
    CHECK(plexa::xlsx::date_kind("[h]:mm") == DateKind::Elapsed);
    CHECK(plexa::xlsx::date_kind("0.00") == DateKind::None);
}

TEST(xlsx_shared_formulas_shift_relative_references) {
    // The second argument shifts rows and the third shifts columns. Relative parts move ("A1"
    // becomes "B2"), "$" parts stay, and "C$3" changes only its column.
    CHECK_EQ(plexa::xlsx::shift_formula("A1+$B$2+C$3", 1, 1), std::string("B2+$B$2+D$3"));
    // Text inside quotes is left alone, while the sheet-qualified A1 moves down two rows.
    CHECK_EQ(plexa::xlsx::shift_formula("\"A1\"&Sheet2!A1", 2, 0), std::string("\"A1\"&Sheet2!A3"));
    // A shift that would move a reference above row 1 gives "#REF!".
    CHECK_EQ(plexa::xlsx::shift_formula("A1", -1, 0), std::string("#REF!"));
}
