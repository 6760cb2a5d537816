/*
 * Saves a book as an xlsx archive in two stages. CheckedBook first takes the list's lock and a
 * shared lock on each sheet, checks and measures every sheet, resolves the styles, decides on
 * ZIP64 and numbers comments and tables across the book. Only then is the output opened, and
 * write_book adds each part to the zip in a fixed order. The locks stay held until the checked
 * book is destroyed, after writing. save_to_path commits the file to its path, and
 * save_to_temporary hands back an unlinked file.
 */
#include "xlsx/writer.hpp"

#include <string>
#include <vector>

#include "xlsx/parts.hpp"

namespace plexa::xlsx {

namespace {

// Whether the archive needs ZIP64 records: a zip without them holds entries and offsets below
// 4 GiB. The sheets' estimated size is measured before compression (a stored part, level 0, is
// that big in the archive) and leaves out the other parts and the estimate's error, so 3 GiB
// keeps a margin of 1 GiB; past it the few bytes of ZIP64 records cost nothing.
bool needs_zip64(const std::vector<SheetFacts>& facts) noexcept {
    // Summed in 64 bits: two sheets estimated at 2 GiB each give 4 GiB, which is over the 3 GiB
    // line (3 << 30 = 3221225472 bytes), so ZIP64 is used.
    uint64_t bytes = 0;
    for (const SheetFacts& f : facts) bytes += f.estimated_bytes;
    return bytes > (uint64_t(3) << 30);
}

// Every sheet of the list locked shared, in list order, for the whole save.
class SheetsLocked {
  public:
    // list_guard_ is constructed first, so the list is locked before any sheet. Members are
    // destroyed in reverse, so the destructor releases the sheets before the list's lock.
    explicit SheetsLocked(const SheetList& list) : list_guard_(list.lock) {
        sheets_.reserve(list.sheets.size());
        // If locking a sheet throws, the sheets already locked are released here, and list_guard_
        // is then released as a member that was already constructed.
        try {
            for (const SheetRef& s : list.sheets) {
                s->lock_shared_for(SheetData::Sorted);
                sheets_.push_back(s.get());
            }
        } catch (...) {
            unlock();
            throw;
        }
    }
    ~SheetsLocked() { unlock(); }
    SheetsLocked(const SheetsLocked&) = delete;
    SheetsLocked& operator=(const SheetsLocked&) = delete;
    void unlock() noexcept {
        // Released in the reverse of locking order, and cleared so a later call, such as the
        // destructor's, releases nothing twice.
        for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it) (*it)->lock.unlock_shared();
        sheets_.clear();
    }
    const std::vector<const SheetData*>& sheets() const noexcept { return sheets_; }

  private:
    SharedGuard list_guard_;
    std::vector<const SheetData*> sheets_;
};

// The checked book, its styles resolved: all that can refuse it is done before the file opens.
struct CheckedBook {
    // Members are initialised in declaration order, and this relies on it: facts uses the locked
    // sheets, and zip64 uses facts. Anything that refuses the book throws here, before the output
    // is opened.
    explicit CheckedBook(const SheetList& list, const StyleTable& styles)
        : locked(list),
          facts(check_and_measure_book(locked.sheets())),
          styles_part(styles),
          zip64(needs_zip64(facts)) {
        layout.sheets = locked.sheets();
        styles_part.add_dxfs(layout.sheets);
        size_t comments = 0, tables = 0;
        bool found_active = false;
        for (size_t i = 0; i < layout.sheets.size(); ++i) {
            const SheetData& s = *layout.sheets[i];
            // Comment files are numbered from 1 over sheets with comments only, with 0 meaning
            // none: sheets without, with and with comments get 0, 1 and 2.
            layout.comments.push_back(s.comments.empty() ? 0 : ++comments);
            // Tables are numbered through the whole book: sheets with 2, 0 and 3 tables get 0, 2
            // and 2 before them, which gives the files table1-2 and table3-5.
            layout.tables_before.push_back(tables);
            tables += s.rules.tables.size();
            // The first visible sheet becomes the active one.
            if (!found_active && s.sheet_state == "visible") layout.active = i, found_active = true;
        }
    }
    SheetsLocked locked;
    std::vector<SheetFacts> facts;
    StylesPart styles_part;
    bool zip64;
    BookLayout layout;
};

void write_book(const CheckedBook& book, OutputFile& out, int level) {
    ZipWriter zip(out, level, book.zip64);
    PartBuffer text;
    // One buffer is reused for each whole part: cleared, written, then added to the zip.
    auto whole = [&](const std::string& name, auto&& write) {
        text.clear();
        write(text);
        zip.add(name, text.view());
    };
    const BookLayout& layout = book.layout;
    whole("[Content_Types].xml", [&](PartBuffer& o) { write_content_types(layout, o); });
    whole("_rels/.rels", [&](PartBuffer& o) { write_package_relationships(o); });
    whole("docProps/app.xml", [&](PartBuffer& o) { write_app_properties(o); });
    whole("docProps/core.xml", [&](PartBuffer& o) { write_core_properties(o); });
    whole("xl/workbook.xml", [&](PartBuffer& o) { write_workbook(layout, o); });
    whole("xl/_rels/workbook.xml.rels",
          [&](PartBuffer& o) { write_workbook_relationships(layout, o); });
    std::string styles;
    book.styles_part.write(styles);
    zip.add("xl/styles.xml", styles);
    for (size_t i = 0; i < layout.sheets.size(); ++i) {
        const SheetData& sheet = *layout.sheets[i];
        std::string n = std::to_string(i + 1);
        const std::vector<LinkAt>& links = book.facts[i].links;
        // This sheet's table numbers start after the tables of all earlier sheets, counted from 1.
        const SheetRelations relations{layout.comments[i], layout.tables_before[i] + 1,
                                       sheet.rules.tables.size(), &links, external_links(links)};
        WorksheetPart part(sheet, book.facts[i], book.styles_part, i == layout.active, relations);
        // The sheet part goes into the zip in pieces, and the zip writer calls write_piece for
        // each piece index.
        zip.add_pieces("xl/worksheets/sheet" + n + ".xml", part.pieces(),
                       [&](size_t piece, PartBuffer& o) { part.write_piece(piece, o); });
        // A sheet with no relations needs no rels part, tables or comments.
        if (!relations.any()) continue;
        whole("xl/worksheets/_rels/sheet" + n + ".xml.rels",
              [&](PartBuffer& o) { write_sheet_relationships(relations, o); });
        for (size_t t = 0; t < relations.tables; ++t)
            whole("xl/tables/table" + std::to_string(relations.first_table + t) + ".xml",
                  [&](PartBuffer& o) {
                      write_table(sheet.rules.tables[t], relations.first_table + t, o);
                  });
        if (!relations.comments) continue;
        std::string c = std::to_string(relations.comments);
        // A sheet's comments part and its VML drawing share the same number.
        whole("xl/comments" + c + ".xml", [&](PartBuffer& o) { write_comments(sheet, o); });
        whole("xl/drawings/vmlDrawing" + c + ".vml",
              [&](PartBuffer& o) { write_vml_drawing(sheet, relations.comments, o); });
    }
    zip.finish();
}

}  // namespace

void save_to_path(const SheetList& list, const StyleTable& styles, const std::string& path,
                  int level) {
    CheckedBook book(list, styles);
    // The output opens only after the book is checked, so a refused book never opens a file.
    OutputFile out(path);
    write_book(book, out, level);
    // The commit runs only after write_book returns, so a throw while writing skips it.
    out.commit();
}

UnlinkedFile save_to_temporary(const SheetList& list, const StyleTable& styles, int level) {
    CheckedBook book(list, styles);
    OutputFile out;
    write_book(book, out, level);
    return out.finish_unlinked();
}

}  // namespace plexa::xlsx
