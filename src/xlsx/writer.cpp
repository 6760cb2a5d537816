#include "xlsx/writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string_view>
#include <unordered_map>

#include "core/unicode.hpp"

namespace plexa::xlsx {

namespace {

// ---- the format's limits, checked before anything is written ----

std::string quoted(std::string_view s) {
    std::string q(1, '\'');
    q += s;
    q += '\'';
    return q;
}

[[noreturn]] void refuse(const SheetData& sheet, const std::string& what) {
    throw LimitError("sheet " + quoted(sheet.name) + " " + what);
}

bool in_rows(uint32_t row) noexcept { return row >= 1 && row <= kMaxRows; }
bool in_columns(uint32_t column) noexcept { return column >= 1 && column <= kMaxColumns; }

void check_place(const SheetData& sheet, const char* what, uint32_t row, uint32_t column) {
    if (in_rows(row) && in_columns(column)) return;
    refuse(sheet, std::string(what) + " " + cell_reference(row, column) +
                      ": an .xlsx file holds rows 1..1048576 and columns 1..16384");
}

void check_length(const SheetData& sheet, const std::string& where, const char* what,
                  std::string_view text, size_t most) {
    if (text.size() <= most) return;  // never more characters than bytes
    size_t n = character_count(text);
    if (n > most)
        refuse(sheet, where + ": " + what + " of " + std::to_string(n) +
                          " characters is longer than " + std::to_string(most) +
                          ", the most an .xlsx file holds");
}

void check_name(const SheetData& sheet) {
    std::string_view name = sheet.name;
    size_t n = character_count(name);
    bool ok = n >= 1 && n <= kMaxSheetName && name.find_first_of("[]:*?/\\") == name.npos &&
              name.front() != '\'' && name.back() != '\'';
    if (!ok)
        throw LimitError("sheet name " + quoted(name) +
                         " cannot be saved: an .xlsx sheet name has 1 to 31 characters, none of "
                         "[]:*?/\\, and does not begin or end with an apostrophe");
}

void check_state(const SheetData& sheet) {
    const std::string& s = sheet.sheet_state;
    if (s != "visible" && s != "hidden" && s != "veryHidden")
        refuse(sheet, "has the state " + quoted(s) +
                          "; an .xlsx file holds 'visible', 'hidden' or 'veryHidden'");
}

void check_level(const SheetData& sheet, const char* what, uint32_t number, uint32_t level) {
    if (level > kMaxOutlineLevel)
        refuse(sheet, std::string(what) + " " + std::to_string(number) + ": outline level " +
                          std::to_string(level) + " is deeper than 7, the most an .xlsx file holds");
}

// A merged range with its corners in order.
struct Rect {
    uint32_t top, bottom, left, right;
};

Rect rect_of(const MergeRange& m) noexcept {
    return {std::min(m.start_row, m.end_row), std::max(m.start_row, m.end_row),
            std::min<uint32_t>(m.start_col, m.end_col), std::max<uint32_t>(m.start_col, m.end_col)};
}

std::string reference(const Rect& r) {
    return range_reference(r.top, r.left, r.bottom, r.right);
}

// Ranges by their top row; each is compared with the earlier ones that reach down to it.
void check_merges(const SheetData& sheet) {
    std::vector<size_t> order(sheet.merge_cells.size());
    std::vector<Rect> rects;
    rects.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        const Rect r = rects.emplace_back(rect_of(sheet.merge_cells[i]));
        check_place(sheet, "merged range corner", r.top, r.left);
        check_place(sheet, "merged range corner", r.bottom, r.right);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rects[a].top < rects[b].top; });
    std::vector<size_t> open;
    for (size_t i : order) {
        const Rect& r = rects[i];
        std::erase_if(open, [&](size_t j) { return rects[j].bottom < r.top; });
        for (size_t j : open) {
            const Rect& o = rects[j];
            if (o.left <= r.right && r.left <= o.right) {
                auto [first, second] = std::minmax(i, j);
                refuse(sheet, "merged ranges " + reference(rects[first]) + " and " +
                                  reference(rects[second]) +
                                  " overlap, which an .xlsx file does not allow");
            }
        }
        open.push_back(i);
    }
}

// Checks every limit of one sheet; returns about how many bytes its cells take in the file.
uint64_t check_sheet(const SheetData& sheet) {
    check_name(sheet);
    check_state(sheet);
    check_merges(sheet);
    uint64_t bytes = 0;
    for (const auto& e : sheet.cells.entries()) {
        Coordinate at = Coordinate::from_key(e.key);
        check_place(sheet, "cell", at.row, at.column);
        SharedGuard g(e.cell->lock);
        const CellData& c = *e.cell;
        bytes += 40;
        if (c.value.kind() == Kind::Text) {
            std::string_view text = c.value.as_text();
            bytes += text.size();
            check_length(sheet, "cell " + cell_reference(at.row, at.column), "text", text,
                         kMaxText);
        }
        if (auto* f = c.formula()) {
            bytes += (*f)->size();
            check_length(sheet, "cell " + cell_reference(at.row, at.column), "formula", **f,
                         kMaxFormula);
        }
    }
    for (const auto& [num, d] : sheet.row_dimensions.rows) {
        if (!in_rows(num))
            refuse(sheet, "row " + std::to_string(num) +
                              ": an .xlsx file holds rows 1..1048576");
        check_level(sheet, "row", num, d.level);
    }
    for (const auto& [num, d] : sheet.column_dimensions.columns) {
        if (!in_columns(num))
            refuse(sheet, "column " + std::to_string(num) +
                              ": an .xlsx file holds columns 1..16384");
        check_level(sheet, "column", num, d.level);
    }
    for (const CommentRef& c : sheet.comments) {
        check_place(sheet, "comment at", c->coordinate.row, c->coordinate.column);
        SharedGuard g(c->lock);
        std::string where = "comment at " + cell_reference(c->coordinate.row, c->coordinate.column);
        check_length(sheet, where, "text", c->text, kMaxText);
        check_length(sheet, where, "author", c->author, kMaxText);
    }
    return bytes;
}

// ---- formats ----

lxw_format* make_format(lxw_workbook* book, const FormatSpec& s) {
    lxw_format* f = workbook_add_format(book);
    if (!f) throw std::bad_alloc();
    if (s.bold.value_or(false)) format_set_bold(f);
    if (s.italic.value_or(false)) format_set_italic(f);
    if (s.underline) format_set_underline(f, *s.underline);
    if (s.font_name) format_set_font_name(f, s.font_name->c_str());
    if (s.font_size) format_set_font_size(f, *s.font_size);
    if (s.font_color) format_set_font_color(f, *s.font_color);
    if (s.bg_color) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, *s.bg_color);
    }
    if (s.num_format) format_set_num_format(f, s.num_format->c_str());
    if (s.num_format_index) format_set_num_format_index(f, *s.num_format_index);
    if (s.align) format_set_align(f, *s.align);
    if (s.valign) format_set_align(f, *s.valign);
    if (s.text_wrap.value_or(false)) format_set_text_wrap(f);
    if (s.border) format_set_border(f, *s.border);
    if (s.border_color) format_set_border_color(f, *s.border_color);
    if (s.indent) format_set_indent(f, *s.indent);
    if (s.rotation) format_set_rotation(f, *s.rotation);
    if (s.locked && !*s.locked) format_set_unlocked(f);
    if (s.hidden.value_or(false)) format_set_hidden(f);
    return f;
}

constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// The formats of the style ids, made in the workbook as cells first need them.
class Formats {
  public:
    Formats(lxw_workbook* book, const StyleTable& styles) : book_(book) {
        for (const auto& [id, spec] : styles) specs_.insert_or_assign(id, Entry{spec});
    }
    // The format of `style` (null: the default), and its date-time form for date serials.
    lxw_format* plain(const std::optional<std::string>* style) { return pick(style, false); }
    lxw_format* date(const std::optional<std::string>* style) { return pick(style, true); }

  private:
    struct Entry {
        FormatSpec spec;
        lxw_format* plain = nullptr;
        lxw_format* date = nullptr;
    };
    lxw_format* pick(const std::optional<std::string>* style, bool date) {
        Entry* e = nullptr;
        if (style) {
            auto it = specs_.find(std::string_view(**style));
            if (it != specs_.end()) e = &it->second;
        }
        if (!e) {
            if (!date) return nullptr;
            if (!default_date_) default_date_ = make_format(book_, date_spec(FormatSpec{}));
            return default_date_;
        }
        lxw_format*& slot = date ? e->date : e->plain;
        if (!slot) slot = make_format(book_, date ? date_spec(e->spec) : e->spec);
        return slot;
    }
    // A style without a number format shows a date serial as a date-time.
    static FormatSpec date_spec(FormatSpec s) {
        if (!s.num_format && !s.num_format_index) s.num_format = kDateTimeFormat;
        return s;
    }
    lxw_workbook* book_;
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> specs_;
    lxw_format* default_date_ = nullptr;
};

// ---- writing ----

void check_call(lxw_error err) {
    if (err == LXW_NO_ERROR) return;
    if (err == LXW_ERROR_MEMORY_MALLOC_FAILED) throw std::bad_alloc();
    throw std::runtime_error(std::string("the .xlsx library failed: ") + lxw_strerror(err));
}

// The library converts a width in characters to the file's width by rounding to whole pixels
// (7 a character, at the default font) and adding 5 pixels of padding, in steps of 1/256.
double library_width(double user) noexcept {
    if (user <= 0) return 0;
    if (user < 1) return std::trunc(double(uint16_t(user * 12 + 0.5)) / 7 * 256) / 256;
    return std::trunc(double(uint16_t(user * 7 + 0.5) + 5) / 7 * 256) / 256;
}

// The width to hand the library so that the file says `width` (what readers report), as near as
// the format's whole pixels allow.
double user_width(double width) {
    double best = 0, best_gap = std::abs(library_width(0) - width);
    auto consider = [&](double user) {
        double gap = std::abs(library_width(user) - width);
        if (gap < best_gap) best = user, best_gap = gap;
    };
    for (int twelfths = 1; twelfths < 12; ++twelfths) consider(twelfths / 12.0);
    double pixels = std::round(width * 7) - 5;
    for (double p = pixels - 1; p <= pixels + 1; ++p)
        if (p >= 7 && p < 65000) consider(p / 7);
    return best;
}

void write_columns(lxw_worksheet* ws, const ColumnDimensions& dims) {
    uint32_t next = 1;  // the first column not yet given a width
    auto fill_to = [&](uint32_t end) {  // columns next..end-1 take the sheet's default width
        if (end > next)
            check_call(worksheet_set_column(ws, lxw_col_t(next - 1), lxw_col_t(end - 2),
                                            user_width(dims.default_width), nullptr));
    };
    for (const auto& [num, d] : dims.columns) {
        fill_to(num);
        lxw_row_col_options opts{uint8_t(d.hidden), uint8_t(d.level), uint8_t(d.collapsed)};
        check_call(worksheet_set_column_opt(ws, lxw_col_t(num - 1), lxw_col_t(num - 1),
                                            user_width(d.width), nullptr, &opts));
        next = uint32_t(num) + 1;
    }
    fill_to(kMaxColumns + 1);
}

// How many cell records ahead the writer asks the memory for.
constexpr size_t kAhead = 8;

class SheetWriter {
  public:
    SheetWriter(lxw_worksheet* ws, Formats& formats) : ws_(ws), formats_(formats) {}

    void write(const SheetData& sheet) {
        worksheet_set_default_row(ws_, sheet.row_dimensions.default_height, LXW_FALSE);
        write_columns(ws_, sheet.column_dimensions);
        // Merges and comments first: in constant-memory mode nothing may go to a row above the
        // one being written.
        for (const MergeRange& m : sheet.merge_cells) {
            Rect r = rect_of(m);
            if (r.top == r.bottom && r.left == r.right) continue;  // a single cell merges nothing
            check_call(worksheet_merge_range(ws_, r.top - 1, lxw_col_t(r.left - 1), r.bottom - 1,
                                             lxw_col_t(r.right - 1), "", nullptr));
        }
        for (const CommentRef& c : sheet.comments) {
            SharedGuard g(c->lock);
            lxw_comment_options opts{};
            text_.assign(c->author);
            if (!text_.empty()) opts.author = text_.data();
            check_call(worksheet_write_comment_opt(ws_, c->coordinate.row - 1,
                                                   lxw_col_t(c->coordinate.column - 1),
                                                   c->text.c_str(), &opts));
        }
        // Rows in order, each row's record before its cells.
        const auto& entries = sheet.cells.entries();
        auto row = sheet.row_dimensions.rows.begin(), rows_end = sheet.row_dimensions.rows.end();
        auto write_rows_to = [&](uint32_t upto) {
            for (; row != rows_end && row->first <= upto; ++row) {
                const RowDimension& d = row->second;
                lxw_row_col_options opts{uint8_t(d.hidden), uint8_t(d.level),
                                         uint8_t(d.collapsed)};
                check_call(worksheet_set_row_opt(ws_, row->first - 1, d.height, nullptr, &opts));
            }
        };
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].cell);
            Coordinate at = Coordinate::from_key(entries[i].key);
            write_rows_to(at.row);
            SharedGuard g(entries[i].cell->lock);
            write_cell(at.row - 1, lxw_col_t(at.column - 1), *entries[i].cell);
        }
        write_rows_to(kMaxRows);
    }

  private:
    const char* c_text(std::string_view s) {
        text_.assign(s);
        return text_.c_str();
    }

    // A value the format has no number for (NaN, infinities, dates outside 1900..9999) is
    // written as its text form.
    const char* text_form_of(const CellValue& v) {
        text_.clear();
        append_text_form(v, text_);
        return text_.c_str();
    }

    void write_cell(lxw_row_t r, lxw_col_t c, const CellData& cell) {
        const CellValue& v = cell.value;
        auto* style = cell.style();
        if (auto* f = cell.formula()) return write_formula(r, c, **f, v, style);
        lxw_format* plain = formats_.plain(style);
        switch (v.kind()) {
            case Kind::Empty:
                check_call(worksheet_write_blank(ws_, r, c, plain));
                break;
            case Kind::Text:
                check_call(worksheet_write_string(ws_, r, c, c_text(v.as_text()), plain));
                break;
            case Kind::Number:
                if (std::isfinite(v.as_number()))
                    check_call(worksheet_write_number(ws_, r, c, v.as_number(), plain));
                else
                    check_call(worksheet_write_string(ws_, r, c, text_form_of(v), plain));
                break;
            case Kind::Integer:
                check_call(worksheet_write_number(ws_, r, c, v.as_integer(), plain));
                break;
            case Kind::Bool:
                check_call(worksheet_write_boolean(ws_, r, c, v.as_bool(), plain));
                break;
            case Kind::DateTime:
                if (auto serial = date_serial(v.as_datetime()))
                    check_call(worksheet_write_number(ws_, r, c, *serial, formats_.date(style)));
                else
                    check_call(worksheet_write_string(ws_, r, c, text_form_of(v), plain));
                break;
        }
    }

    // The cell's value is the formula's cached result: a number where it is one, else text.
    void write_formula(lxw_row_t r, lxw_col_t c, const std::string& formula, const CellValue& v,
                       const std::optional<std::string>* style) {
        std::optional<double> number;
        lxw_format* format = formats_.plain(style);
        if (v.kind() == Kind::Number && std::isfinite(v.as_number())) number = v.as_number();
        if (v.kind() == Kind::Integer) number = v.as_integer();
        if (v.kind() == Kind::DateTime && (number = date_serial(v.as_datetime())))
            format = formats_.date(style);
        if (number) {
            check_call(worksheet_write_formula_num(ws_, r, c, formula.c_str(), format, *number));
            return;
        }
        check_call(worksheet_write_formula_str(ws_, r, c, formula.c_str(), format,
                                               text_form_of(v)));
    }

    lxw_worksheet* ws_;
    Formats& formats_;
    std::string text_;
};

// Every sheet of the list locked shared, in list order, for the whole save.
class SheetsLocked {
  public:
    explicit SheetsLocked(const SheetList& list) : list_guard_(list.lock) {
        sheets_.reserve(list.sheets.size());
        for (const SheetRef& s : list.sheets) {
            s->lock_shared_for(SheetData::Sorted);
            sheets_.push_back(s.get());
        }
    }
    ~SheetsLocked() { unlock(); }
    SheetsLocked(const SheetsLocked&) = delete;
    SheetsLocked& operator=(const SheetsLocked&) = delete;
    void unlock() noexcept {
        for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it) (*it)->lock.unlock_shared();
        sheets_.clear();
    }
    const std::vector<const SheetData*>& sheets() const noexcept { return sheets_; }

  private:
    SharedGuard list_guard_;
    std::vector<const SheetData*> sheets_;
};

// Every check of the whole book; returns whether the file may pass 4 GB (and needs ZIP64).
bool check_book(const std::vector<const SheetData*>& sheets) {
    if (sheets.empty())
        throw LimitError("a book without sheets cannot be saved: an .xlsx file holds at least one");
    std::unordered_map<std::string, const SheetData*> upper_names;
    bool any_visible = false;
    uint64_t bytes = 0;
    for (const SheetData* s : sheets) {
        bytes += check_sheet(*s);
        any_visible |= s->sheet_state == "visible";
        auto [it, fresh] = upper_names.try_emplace(to_upper_full(s->name), s);
        if (!fresh)
            throw LimitError("sheet names " + quoted(it->second->name) + " and " + quoted(s->name) +
                             " differ only in case, which an .xlsx file does not allow");
    }
    if (!any_visible)
        throw LimitError("a book without a visible sheet cannot be saved: an .xlsx file shows at "
                         "least one");
    return bytes > (uint64_t(3) << 30);
}

// An unfinished workbook is freed without writing anything; the library's free leaves the
// constant-memory row files open, so they are closed here.
struct WorkbookCloser {
    lxw_workbook* book;
    std::vector<lxw_worksheet*> worksheets;
    ~WorkbookCloser() {
        if (!book) return;
        for (lxw_worksheet* ws : worksheets)
            if (ws->optimize_tmpfile) fclose(ws->optimize_tmpfile);
        lxw_workbook_free(book);
    }
};

// Writes the checked book to `file` (which exists and is empty); FileError names `shown`.
void write_book(SheetsLocked& locked, bool zip64, const StyleTable& styles,
                const std::string& file, const std::string& shown) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = zip64;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmp = tmpdir && *tmpdir ? tmpdir : "";
    if (!tmp.empty()) options.tmpdir = tmp.data();
    WorkbookCloser closer{workbook_new_opt(file.c_str(), &options), {}};
    if (!closer.book) throw FileError(errno ? errno : ENOMEM, shown, "cannot start the file");
    lxw_workbook* book = closer.book;
    Formats formats(book, styles);

    const auto& sheets = locked.sheets();
    std::vector<lxw_worksheet*>& worksheets = closer.worksheets;
    worksheets.reserve(sheets.size());
    for (const SheetData* s : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(book, s->name.c_str());
        if (!ws) throw std::bad_alloc();
        worksheets.push_back(ws);
        SheetWriter(ws, formats).write(*s);
    }
    // The format has no "veryHidden" in this library: such sheets are written hidden.
    size_t first_visible = sheets.size();
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (sheets[i]->sheet_state != "visible")
            worksheet_hide(worksheets[i]);
        else if (first_visible == sheets.size())
            first_visible = i;
    }
    worksheet_activate(worksheets[first_visible]);
    if (first_visible > 0) worksheet_set_first_sheet(worksheets[first_visible]);
    // The rows are copied into the library's own files: the records may go on meanwhile.
    locked.unlock();

    errno = 0;
    lxw_error err = workbook_close(book);
    closer.book = nullptr;  // closed (and freed) whatever the outcome
    if (err == LXW_ERROR_MEMORY_MALLOC_FAILED) throw std::bad_alloc();
    if (err != LXW_NO_ERROR) throw FileError(errno ? errno : EIO, shown, lxw_strerror(err));
}

// A new, empty file named after `pattern` with random letters in place of its trailing X's,
// made with the permissions a new file gets (not mkstemp's 0600, which a rename would keep).
std::string create_unique(const std::string& pattern, const std::string& shown) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    size_t x = pattern.find_last_not_of('X') + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern;
        for (size_t i = x; i < name.size(); ++i) name[i] = kLetters[random() % 62];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) throw FileError(errno, shown, std::strerror(errno));
    }
    throw FileError(EEXIST, shown, "cannot make a temporary file");
}

// Removes a temporary file unless it was kept.
struct Removal {
    std::string name;
    bool keep = false;
    ~Removal() {
        if (!keep) ::unlink(name.c_str());
    }
};

}  // namespace

void save_to_path(const SheetList& list, const StyleTable& styles, const std::string& path) {
    SheetsLocked locked(list);
    bool zip64 = check_book(locked.sheets());
    size_t slash = path.rfind('/');
    std::string dir = slash == path.npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == path.npos ? path : path.substr(slash + 1);
    Removal temp{create_unique(dir + "." + base + ".XXXXXX.tmp", path)};
    write_book(locked, zip64, styles, temp.name, path);
    if (::rename(temp.name.c_str(), path.c_str()) != 0)
        throw FileError(errno, path, std::strerror(errno));
    temp.keep = true;
}

UnlinkedFile save_to_temporary(const SheetList& list, const StyleTable& styles) {
    SheetsLocked locked(list);
    bool zip64 = check_book(locked.sheets());
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    Removal temp{create_unique(dir + "/plexa-save-XXXXXX.xlsx", dir)};
    write_book(locked, zip64, styles, temp.name, temp.name);
    int fd = ::open(temp.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(errno, temp.name, std::strerror(errno));
    return UnlinkedFile(fd);  // `temp` unlinks the name; the open file stays readable
}

UnlinkedFile::~UnlinkedFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t UnlinkedFile::read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw FileError(errno, "", std::strerror(errno));
    }
}

}  // namespace plexa::xlsx
