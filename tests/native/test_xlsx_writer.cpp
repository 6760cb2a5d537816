// What no Python call can set yet (outline levels and collapsed flags of rows and columns), read
// back from the sheet's XML inside the written file.
#include <unzip.h>

#include <cstdio>
#include <string>

#include "check.hpp"
#include "xlsx/writer.hpp"

namespace {

// Reads the first sheet's XML out of the zip in 4096-byte chunks; if the file or the entry cannot
// be opened, it returns an empty string and the searches below simply fail.
std::string sheet_xml(const std::string& path) {
    std::string xml;
    unzFile zip = unzOpen(path.c_str());
    if (!zip) return xml;
    if (unzLocateFile(zip, "xl/worksheets/sheet1.xml", 1) == UNZ_OK &&
        unzOpenCurrentFile(zip) == UNZ_OK) {
        char buffer[4096];
        int n;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            xml.append(buffer, size_t(n));
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return xml;
}

// Row 3 gets the given outline level and is collapsed and hidden, column 2 gets level 2 and width
// 10, and row 5 gets the height 0.1 + 0.2, which as a double is 0.30000000000000004.
plexa::SheetListRef outlined_book(uint32_t row_level) {
    auto list = plexa::SheetListRef::make();
    plexa::SheetRef sheet = list->add_sheet("Outline", "visible");
    plexa::RowDimension& row = sheet->row_dimensions.touch(3);
    row.level = row_level;
    row.collapsed = true;
    row.hidden = true;
    plexa::ColumnDimension& col = sheet->column_dimensions.touch(2);
    col.level = 2;
    col.width = 10;
    plexa::RowDimension& tall = sheet->row_dimensions.touch(5);
    tall.height = 0.1 + 0.2;
    return list;
}

}  // namespace

TEST(xlsx_rows_and_columns_keep_outline_levels_and_collapsed_flags) {
    // Writes under TMPDIR when it is set, otherwise under /tmp.
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/plexa-native-outline.xlsx";
    plexa::xlsx::save_to_path(*outlined_book(7), {}, path);
    std::string xml = sheet_xml(path);
    // The file is removed before the checks, so a failing check leaves nothing behind.
    std::remove(path.c_str());
    // Row 3 is expected with ht 20 and customHeight even though no height was set on it.
    CHECK(
        xml.find(
            R"(<row r="3" ht="20" customHeight="1" hidden="1" outlineLevel="7" collapsed="1"/>)") !=
        xml.npos);
    CHECK(xml.find(R"(<col min="2" max="2" width="10" customWidth="1" outlineLevel="2"/>)") !=
          xml.npos);
    // The height is written with all 17 significant digits, not rounded to 0.3.
    CHECK(xml.find(R"(<row r="5" ht="0.30000000000000004" customHeight="1"/>)") != xml.npos);
    // Prints the whole sheet XML when level 7 is missing, to show what was written.
    if (xml.find("outlineLevel=\"7\"") == xml.npos) std::fprintf(stderr, "%s\n", xml.c_str());
}

TEST(xlsx_outline_levels_deeper_than_the_format_are_refused) {
    std::string message;
    try {
        // The directory does not exist, yet a LimitError is expected, so the depth check must run
        // before the file is opened.
        plexa::xlsx::save_to_path(*outlined_book(8), {}, "/nonexistent/never-written.xlsx");
    } catch (const plexa::xlsx::LimitError& e) {
        message = e.what();
    }
    CHECK_EQ(message, std::string("sheet 'Outline' row 3: outline level 8 is deeper than 7, the "
                                  "most an .xlsx file holds"));
}
