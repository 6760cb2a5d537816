/*
 * Turns a book's sheet list into one binary snapshot and back. The bytes are a 16-byte head (four
 * magic bytes, a version, the length of the rest), then sections, each with a tag, a length and a
 * payload. Sections are written in kSections' order and only when `present` says the list has that
 * part. Values are little-endian, while counts and text lengths are varints; cells are written in
 * blocks on the pool into pieces of their own, which the Snapshot joins without copying. Reading
 * goes through In, which checks every byte it takes, caps each count by the bytes left and fails
 * with the offset of the damage.
 */
#include "core/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/pool.hpp"
#include "core/unicode.hpp"

namespace plexa {

// Grows to at least twice the capacity and never below 4096 bytes, so a run of small claims costs
// amortised constant time; a sum that wraps around is reported as out of memory.
void SnapshotBytes::grow(size_t n) {
    size_t want = std::max({size_ + n, capacity_ * 2, size_t(4096)});
    if (want < size_ + n) throw std::bad_alloc();  // wrapped around
    char* p = static_cast<char*>(std::realloc(data_.get(), want));
    if (!p) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(p);
    capacity_ = want;
}

void Snapshot::copy_to(char* out) const noexcept {
    // An empty piece may have no room at all: memcpy is not given its null pointer.
    auto copy = [&out](const SnapshotBytes& piece) {
        if (piece.size()) std::memcpy(out, piece.view().data(), piece.size());
        out += piece.size();
    };
    // Pieces first, then the tail, in the order they were written; `out` must have room for every
    // byte.
    for (const SnapshotBytes& piece : pieces_) copy(piece);
    copy(tail_);
}

void Snapshot::join(SnapshotBytes piece) {
    // The tail goes first even when empty, so that a Mark taken in it stays right.
    pieces_.reserve(pieces_.size() + 2);
    // joined_ counts the bytes moved out of the tail into pieces, the tail's included.
    joined_ += tail_.size() + piece.size();
    pieces_.push_back(std::move(tail_));
    pieces_.push_back(std::move(piece));
    // A fresh tail takes the writes that follow the joined piece.
    tail_ = SnapshotBytes();
}

namespace {

// The first four bytes of every snapshot, compared before anything else is read.
constexpr char kMagic[4] = {'P', 'X', 'B', 'K'};

// The parts of a book, each a section of its own (see snapshot.hpp on adding one).
enum class SectionTag : uint32_t { Sheets = 1, Styles = 2, View = 3, Rules = 4 };

// A cell's head byte: the value kind in the low three bits, then which texts follow the value.
constexpr uint8_t kKindBits = 0x07;
// Each flag means one optional text follows the value, in the order formula, data type, style,
// hidden value; the reader follows that order.
constexpr uint8_t kHasFormula = 0x08;
constexpr uint8_t kHasStyle = 0x10;
constexpr uint8_t kHasHidden = 0x20;
constexpr uint8_t kTypeText = 0x40;  // a data type other than the code of the value's kind
constexpr uint8_t kCellFlags = kHasFormula | kHasStyle | kHasHidden | kTypeText;

// A row or column record's flags.
constexpr uint8_t kHidden = 0x01;
// Any bits beyond these two are refused on reading.
constexpr uint8_t kCollapsed = 0x02;

// Coordinate::key() of the last row and column.
constexpr uint64_t kLastKey = uint64_t(UINT32_MAX) << 16 | UINT16_MAX;

template <typename T>
T little_endian(T v) noexcept {
    // Swapping is its own inverse, so the same call turns native values into stored ones and
    // stored values into native ones; on little-endian hosts it does nothing.
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(v));
        if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(v));
        if constexpr (sizeof(T) == 8) return T(__builtin_bswap64(v));
    }
    return v;
}

// ---- writing ----

// Most bytes a varint takes.
constexpr size_t kVarint = 10;

template <typename T>
char* put(char* p, T v) noexcept {
    v = little_endian(v);
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

char* put_double(char* p, double d) noexcept { return put(p, std::bit_cast<uint64_t>(d)); }

// Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300 is
// written as 0xAC 0x02, and a full 64-bit value takes ten bytes.
char* put_varint(char* p, uint64_t v) noexcept {
    while (v >= 0x80) {
        *p++ = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(uint8_t(v));
    return p;
}

void put_text(SnapshotBytes& out, std::string_view text) {
    // Claims room for the longest varint plus the text, then commits only what was written, so a
    // short length leaves no gap.
    char* p = put_varint(out.claim(kVarint + text.size()), text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    out.commit(p + text.size());
}

void put_count(SnapshotBytes& out, size_t n) { out.commit(put_varint(out.claim(kVarint), n)); }

template <typename Record>
char* put_dimension(char* p, const Record& r, double size) noexcept {
    // Thirteen bytes: the size as a double, one flag byte, and the level in four bytes. With a
    // row's 4-byte number or a column's 2-byte number, these are the 17 or 15 bytes claimed.
    p = put_double(p, size);
    p = put(p, uint8_t((r.hidden ? kHidden : 0) | (r.collapsed ? kCollapsed : 0)));
    return put(p, r.level);
}

// How many cell records ahead the writer asks the memory for.
constexpr size_t kAhead = 8;

// Cells a block holds at most: enough that handing a block to the pool pays, few enough that a
// 1M-cell sheet makes many.
constexpr size_t kBlockCells = 16384;

// The cells of entries [begin, end); the first key counts from 0, so that a block reads alone.
void write_block(const CellStore::Entries& entries, size_t begin, size_t end, RecordReads reads,
                 SnapshotBytes& out) {
    out.reserve((end - begin) * 16);  // about what a short text or a number takes
    uint64_t next = 0;                // the smallest key the next cell may have
    for (size_t i = begin; i < end; ++i) {
        // Asks for the record eight cells ahead, so its memory is loading while this cell is
        // written.
        if (i + kAhead < end) __builtin_prefetch(entries[i + kAhead].cell);
        const auto& e = entries[i];
        const CellData& c = *e.cell;
        // The cell's lock is taken or not as `reads` says, for as long as its fields are read.
        ReadGuard g(c.lock, reads);
        const CellValue& v = c.value;
        const Kind kind = v.kind();
        std::string_view type = c.data_type();
        const std::optional<std::string>* formula = nullptr;
        const std::optional<std::string>* style = nullptr;
        const std::optional<std::string>* hidden = nullptr;
        // Only a cell with extras can have a formula, style or hidden value; otherwise the
        // pointers stay null and none of these texts is written.
        if (c.extras()) {
            formula = c.formula();
            style = c.style();
            hidden = c.hidden_value();
        }
        // The data type is written out only when it differs from the one-letter code of the
        // value's kind, so the common case costs nothing.
        const bool type_text = type.size() != 1 || type[0] != data_type_code(kind);
        uint8_t head =
            uint8_t(uint8_t(kind) | (formula ? kHasFormula : 0) | (style ? kHasStyle : 0) |
                    (hidden ? kHasHidden : 0) | (type_text ? kTypeText : 0));
        std::string_view text = kind == Kind::Text ? v.as_text() : std::string_view();
        // The most the fixed part can take: the key's varint, the head byte, the largest value (a
        // date-time's 4 + 5 + 4 = 13 bytes), and a text value's length and bytes. The optional
        // texts claim their own room afterwards.
        char* p = out.claim(kVarint + 1 + 13 + kVarint + text.size());
        // Keys are written as gaps from one past the previous key, which needs them ascending:
        // cells at keys 65537 and 65538 are written as 65537 and 0.
        p = put_varint(p, e.key - next);
        next = e.key + 1;
        p = put(p, head);
        switch (kind) {
            case Kind::Empty:
                break;
            case Kind::Text:
                p = put_varint(p, text.size());
                if (!text.empty()) std::memcpy(p, text.data(), text.size());
                p += text.size();
                break;
            case Kind::Number:
                p = put_double(p, v.as_number());
                break;
            case Kind::Integer:
                p = put(p, v.as_integer());
                break;
            case Kind::Bool:
                p = put(p, uint8_t(v.as_bool()));
                break;
            case Kind::DateTime: {
                const DateTime& dt = v.as_datetime();
                p = put(p, dt.year);
                for (uint8_t field : {dt.month, dt.day, dt.hour, dt.minute, dt.second})
                    p = put(p, field);
                p = put(p, dt.nanosecond);
                break;
            }
        }
        out.commit(p);
        // Written in the order the head's flags are read back: formula, data type, style, hidden
        // value.
        if (formula) put_text(out, **formula);
        if (type_text) put_text(out, type);
        if (style) put_text(out, **style);
        if (hidden) put_text(out, **hidden);
    }
}

// The cells: their count, the table of blocks (cells and bytes of each), then the blocks, written
// on the pool into pieces of their own that the snapshot joins as they are.
void write_cells(const CellStore& store, RecordReads reads, Snapshot& out) {
    const auto& entries = store.entries();
    const size_t n = entries.size();
    // Rounds up: 40000 cells make three blocks, of 16384, 16384 and 7232 cells.
    const size_t blocks = (n + kBlockCells - 1) / kBlockCells;
    std::vector<SnapshotBytes> written(blocks);
    // Blocks are written in parallel, each into its own buffer, so no two tasks share output.
    for_each_index(blocks, [&](size_t b) {
        write_block(entries, b * kBlockCells, std::min(n, (b + 1) * kBlockCells), reads,
                    written[b]);
    });
    SnapshotBytes& tail = out.tail();
    // The count and the block table go into the tail ahead of the blocks, so the reader knows each
    // block's cells and byte length before it reads any of them.
    put_count(tail, n);
    put_count(tail, blocks);
    for (size_t b = 0; b < blocks; ++b) {
        char* p = put_varint(tail.claim(2 * kVarint), std::min(n - b * kBlockCells, kBlockCells));
        tail.commit(put_varint(p, written[b].size()));
    }
    // Each block becomes a piece of the snapshot as it is, without its bytes being copied into the
    // tail.
    for (SnapshotBytes& block : written) out.join(std::move(block));
}

// Expects the sheet's lock held shared with its cells in row-major order.
void write_sheet(const SheetData& s, RecordReads reads, Snapshot& snapshot) {
    // Everything before the cells goes straight into the tail; the cells then add pieces of their
    // own, which is why the whole snapshot is passed down and not one buffer.
    SnapshotBytes& out = snapshot.tail();
    put_text(out, s.name);
    put_text(out, s.sheet_state);

    put_count(out, s.merge_cells.size());
    for (const MergeRange& r : s.merge_cells) {
        // Four, four, two and two bytes.
        char* p = out.claim(12);
        p = put(p, r.start_row);
        p = put(p, r.end_row);
        p = put(p, r.start_col);
        out.commit(put(p, r.end_col));
    }

    out.commit(put_double(out.claim(8), s.row_dimensions.default_height));
    put_count(out, s.row_dimensions.rows.size());
    // The map is ordered, so records go out by rising number, as read_dimensions requires.
    for (const auto& [num, r] : s.row_dimensions.rows)
        out.commit(put_dimension(put(out.claim(17), num), r, r.height));

    out.commit(put_double(out.claim(8), s.column_dimensions.default_width));
    put_count(out, s.column_dimensions.columns.size());
    for (const auto& [num, c] : s.column_dimensions.columns)
        out.commit(put_dimension(put(out.claim(15), num), c, c.width));

    put_count(out, s.comments.size());
    for (const CommentRef& c : s.comments) {
        ReadGuard g(c->lock, reads);
        // Six bytes: a 4-byte row, then a 2-byte column.
        char* p = put(out.claim(6), c->coordinate.row);
        out.commit(put(p, c->coordinate.column));
        put_text(out, c->author);
        put_text(out, c->text);
    }

    write_cells(s.cells, reads, snapshot);
}

// Expects the list's lock held shared.
void write_sheets(const SheetList& list, RecordReads reads, Snapshot& out) {
    put_count(out.tail(), list.sheets.size());
    for (const SheetRef& s : list.sheets) {
        // Holds the sheet's lock shared with its entries sorted row-major, which the gap coding of
        // write_block relies on.
        SortedReadGuard g(*s);
        write_sheet(*s, reads, out);
    }
}

// ---- reading ----

// A bounded run of the snapshot, read front to back; every read checks that its bytes are there.
class In {
  public:
    In(const char* first, const char* begin, const char* end) noexcept
        : first_(first), p_(begin), end_(end) {}

    // Offsets count from the start of the whole snapshot, even in a reader made by `part`, so a
    // message names the byte where the damage lies.
    [[noreturn]] void fail(std::string_view what) const {
        throw Error(Error::Value, "damaged book snapshot at byte " + std::to_string(p_ - first_) +
                                      ": " + std::string(what));
    }
    size_t left() const noexcept { return size_t(end_ - p_); }
    bool at_end() const noexcept { return p_ == end_; }

    template <typename T>
    T fixed() {
        if (left() < sizeof(T)) fail("cut short");
        T v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        // Copied with memcpy because the bytes need not be aligned for T.
        return little_endian(v);
    }
    double number() { return std::bit_cast<double>(fixed<uint64_t>()); }

    uint64_t varint() {
        uint64_t v = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (p_ == end_) fail("cut short");
            uint8_t b = uint8_t(*p_++);
            // The tenth byte may carry only bit 63; a larger value or a further continuation byte
            // cannot fit in 64 bits, so a varint never runs past ten bytes.
            if (shift == 63 && b > 1) fail("a number beyond 64 bits");
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    // A count of items that take at least `least` bytes each: no more than the bytes left hold,
    // so that a damaged count never makes room for more than the document can fill.
    size_t count(size_t least) {
        uint64_t n = varint();
        // With 100 bytes left and items of at least 2 bytes, any count above 50 fails before room
        // is reserved for it.
        if (n > left() / least) fail("a count of " + std::to_string(n) + " beyond the bytes left");
        return size_t(n);
    }
    // Well-formed UTF-8, as every text of the model is.
    std::string_view text() {
        uint64_t n = varint();
        if (n > left()) fail("cut short");
        std::string_view t(p_, size_t(n));
        // Pure ASCII passes the cheap test and skips the full UTF-8 check.
        if (!ascii(t) && !is_utf8(t)) fail("a text that is not UTF-8");
        p_ += n;
        return t;
    }
    // The next `n` bytes as a reader of their own; this one moves past them.
    In part(uint64_t n) {
        if (n > left()) fail("cut short");
        // The sub-reader keeps `first_`, so its failures still give offsets from the start.
        In sub(first_, p_, p_ + n);
        p_ += n;
        return sub;
    }

  private:
    static bool ascii(std::string_view t) noexcept {
        const char* s = t.data();
        size_t n = t.size();
        uint64_t any = 0;
        // ORs the bytes together eight at a time; a high bit set in any byte marks a non-ASCII
        // byte.
        for (; n >= 8; s += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            any |= w;
        }
        for (; n; ++s, --n) any |= uint8_t(*s);
        return !(any & 0x8080808080808080ULL);
    }

    const char* first_;
    const char* p_;
    const char* end_;
};

// The fewest bytes each item takes, for In::count.
constexpr size_t kLeastSheet = 2 + 1 + 8 + 1 + 8 + 1 + 1 + 1;
// A cell takes at least its gap varint and its head byte; a comment takes at least its 6-byte
// coordinate and two one-byte text lengths.
constexpr size_t kLeastCell = 2;
constexpr size_t kLeastComment = 6 + 2;

void read_value(In& in, Kind kind, CellValue& v) {
    switch (kind) {
        case Kind::Empty:
            break;
        case Kind::Text:
            v.set_text(in.text());
            break;
        case Kind::Number:
            v.set_number(in.number());
            break;
        case Kind::Integer:
            // Four bytes read as unsigned and reinterpreted as a signed 32-bit integer.
            v.set_integer(int32_t(in.fixed<uint32_t>()));
            break;
        case Kind::Bool: {
            uint8_t b = in.fixed<uint8_t>();
            // Only 0 and 1 are booleans; any other byte means damage.
            if (b > 1) in.fail("a boolean other than 0 or 1");
            v.set_bool(b);
            break;
        }
        case Kind::DateTime: {
            DateTime dt;
            dt.year = int32_t(in.fixed<uint32_t>());
            for (uint8_t* field : {&dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second})
                *field = in.fixed<uint8_t>();
            dt.nanosecond = in.fixed<uint32_t>();
            // Each field is read at its fixed width; here they must also form a valid date and a
            // valid time, or the snapshot is refused.
            if (!is_valid_date(dt.year, dt.month, dt.day) ||
                !is_valid_time(dt.hour, dt.minute, dt.second, dt.nanosecond))
                in.fail("a date-time that is not a valid date and time");
            v.set_datetime(dt);
            break;
        }
    }
}

// The `cells` cells of one block, whose bytes `in` holds, at `out` (entries whose records are
// null, filled one by one).
void read_block(In in, size_t cells, CellStore::Entry* out) {
    CellBatch records(cells);
    uint64_t next = 0;  // the smallest key the next cell may have
    for (size_t i = 0; i < cells; ++i) {
        uint64_t gap = in.varint();
        // Compares instead of adding, so next + gap can never wrap, and no key lies past the last
        // row and column.
        if (next > kLastKey || gap > kLastKey - next)
            in.fail("a cell beyond the last row and column");
        const uint64_t key = next + gap;
        next = key + 1;
        uint8_t head = in.fixed<uint8_t>();
        // Bits outside the kind and the four flags are refused.
        if (head & ~(kKindBits | kCellFlags)) in.fail("unknown flags in a cell");
        // The three kind bits could name kinds above DateTime; those are refused.
        if ((head & kKindBits) > uint8_t(Kind::DateTime)) in.fail("an unknown value kind");
        const Kind kind = Kind(head & kKindBits);
        CellRef cell = records.make_with(Coordinate::from_key(key),
                                         [&](CellValue& v) { read_value(in, kind, v); });
        if (head & kHasFormula) cell->set_formula(in.text());
        if (head & kTypeText)
            cell->set_data_type_text(in.text());
        else
            cell->set_data_type_code(data_type_code(kind));
        if (head & kHasStyle) cell->set_style(in.text());
        if (head & kHasHidden) cell->set_hidden_value(in.text());
        // leak hands the record over to the entry.
        out[i] = {key, cell.leak()};
    }
    // A block must be used up exactly, so a byte length that disagrees with the block's cells
    // fails here.
    if (!in.at_end()) in.fail("more bytes than the cells of the block take");
}

void read_cells(In& in, FreshCells& fresh) {
    struct Block {
        size_t cells, first;  // how many, and where the first goes among the sheet's
        In bytes;
    };
    const size_t n = in.count(kLeastCell);
    // Each block takes two varints in the table, so at least two bytes.
    const size_t blocks = in.count(2);  // two varints each in the table
    std::vector<std::pair<uint64_t, uint64_t>> table(blocks);
    size_t total = 0;
    for (auto& [cells, bytes] : table) {
        cells = in.varint();
        bytes = in.varint();
        // Refuses a block with no cells or one that runs past the count; subtracting from n keeps
        // the running sum from overflowing.
        if (cells == 0 || cells > n - total) in.fail("blocks that do not hold the count of cells");
        total += size_t(cells);
    }
    // The blocks must add up to exactly n cells.
    if (total != n) in.fail("blocks that do not hold the count of cells");
    std::vector<Block> parts;
    parts.reserve(blocks);
    size_t first = 0;
    for (const auto& [cells, bytes] : table) {
        // Each cell takes at least two bytes, so a block claiming 10 cells in 15 bytes fails.
        if (cells > bytes / kLeastCell) in.fail("a block too short for its cells");
        // `part` moves `in` past the block's bytes, so every block is cut out, in order, before
        // any is read.
        parts.push_back({size_t(cells), first, in.part(bytes)});
        first += size_t(cells);
    }

    CellStore::Entry* entries = fresh.extend(n);
    for (size_t i = 0; i < n; ++i) entries[i].cell = nullptr;  // so that a failure frees the made
    // Blocks fill separate runs of entries, each starting at its `first`, in parallel.
    for_each_index(blocks, [&](size_t b) {
        read_block(parts[b].bytes, parts[b].cells, entries + parts[b].first);
    });
    // Each block's keys rise from its first; across blocks only the seams are left to check.
    for (size_t b = 1; b < blocks; ++b)
        if (entries[parts[b].first].key <= entries[parts[b].first - 1].key)
            parts[b].bytes.fail("a block whose cells do not follow those before it");
    // Every key now rises strictly across the whole sheet, so the store can take the entries as
    // already sorted.
    fresh.ascending = true;
}

template <typename Record>
void read_dimension(In& in, Record& r, double& size) {
    // Read in the order put_dimension writes: size, flags, level.
    size = in.number();
    uint8_t flags = in.fixed<uint8_t>();
    if (flags & ~(kHidden | kCollapsed)) in.fail("unknown flags in a row or column record");
    r.hidden = flags & kHidden;
    r.collapsed = flags & kCollapsed;
    r.level = in.fixed<uint32_t>();
}

// The records of one map, in increasing order of their numbers as written.
template <typename Map>
void read_dimensions(In& in, Map& map, size_t least) {
    size_t n = in.count(least);
    for (size_t i = 0; i < n; ++i) {
        auto num = in.fixed<typename Map::key_type>();
        // Numbers must rise strictly, which also refuses a repeated number, so each record can go
        // at the map's end through the hint.
        if (!map.empty() && num <= map.rbegin()->first)
            in.fail("row or column records out of order");
        // A record starts as listed; the View section may later mark it unlisted or give it a
        // style.
        auto& r = map.emplace_hint(map.end(), num, typename Map::mapped_type{num})->second;
        if constexpr (std::is_same_v<typename Map::mapped_type, RowDimension>)
            read_dimension(in, r, r.height);
        else
            read_dimension(in, r, r.width);
    }
}

SheetRef read_sheet(In& in) {
    std::string_view name = in.text();
    std::string_view state = in.text();
    // The sheet starts with table names of its own; adopt in read_sheets moves it to the book's.
    SheetRef s = SheetRef::make(std::string(name), std::string(state));

    // Each merge takes 12 bytes, as the writer claims them.
    size_t merges = in.count(12);
    s->merge_cells.reserve(merges);
    for (size_t i = 0; i < merges; ++i) {
        MergeRange r;
        r.start_row = in.fixed<uint32_t>();
        r.end_row = in.fixed<uint32_t>();
        r.start_col = in.fixed<uint16_t>();
        r.end_col = in.fixed<uint16_t>();
        s->merge_cells.push_back(r);
    }

    s->row_dimensions.default_height = in.number();
    // At least 17 and 15 bytes: the number, the 8-byte size, the flag byte and the 4-byte level.
    read_dimensions(in, s->row_dimensions.rows, 17);
    s->column_dimensions.default_width = in.number();
    read_dimensions(in, s->column_dimensions.columns, 15);

    size_t comments = in.count(kLeastComment);
    s->comments.reserve(comments);
    for (size_t i = 0; i < comments; ++i) {
        uint32_t row = in.fixed<uint32_t>();
        uint16_t column = in.fixed<uint16_t>();
        std::string author(in.text());
        std::string text(in.text());
        s->comments.push_back(
            CommentRef::make(Coordinate{row, column}, std::move(author), std::move(text)));
    }

    FreshCells fresh;
    // The cells are read into `fresh` first, already sorted, and handed to the store in one step.
    read_cells(in, fresh);
    // No other thread can reach the new sheet yet; the lock is what put_all expects all the same.
    ExclusiveGuard g(s->lock);
    s->cells.put_all(fresh);
    return s;
}

void read_sheets(In& in, SheetList& list) {
    size_t n = in.count(kLeastSheet);
    list.sheets.reserve(n);
    // adopt gives each sheet the book's table names and renames any table whose name clashes; the
    // list is new and reachable from nowhere else.
    for (size_t i = 0; i < n; ++i) list.adopt(read_sheet(in));
}

// ---- the book's cell formats ----

// A property value's kind byte: the alternative of StyleValue.
constexpr uint8_t kStyleKinds = std::variant_size_v<StyleValue>;
constexpr size_t kLeastStyle = 1 + 1;
constexpr size_t kLeastProperty = 1 + 1 + 1;

// Each style is written as its id and its property count. Each property follows as its name, the
// variant index as a kind byte, then the value: one byte for a flag, eight for an integer or a
// double, or a text.
void write_styles(const SheetList& list, RecordReads, Snapshot& snapshot) {
    SnapshotBytes& out = snapshot.tail();
    put_count(out, list.styles.size());
    for (const auto& [id, properties] : list.styles) {
        put_text(out, id);
        put_count(out, properties.size());
        for (const auto& [name, value] : properties) {
            put_text(out, name);
            out.commit(put(out.claim(1), uint8_t(value.index())));
            // Only the alternative held writes anything, so exactly one value follows each kind
            // byte.
            if (auto* b = std::get_if<bool>(&value)) out.commit(put(out.claim(1), uint8_t(*b)));
            if (auto* i = std::get_if<int64_t>(&value)) out.commit(put(out.claim(8), *i));
            if (auto* d = std::get_if<double>(&value)) out.commit(put_double(out.claim(8), *d));
            if (auto* t = std::get_if<std::string>(&value)) put_text(out, *t);
        }
    }
}

void read_styles(In& in, SheetList& list) {
    size_t n = in.count(kLeastStyle);
    list.styles.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto& [id, properties] =
            list.styles.emplace_back(std::string(in.text()), StyleProperties());
        size_t k = in.count(kLeastProperty);
        properties.reserve(k);
        for (size_t j = 0; j < k; ++j) {
            std::string name(in.text());
            // A copy taken before the kind byte, so a failure points at that byte.
            const In at = in;
            uint8_t kind = in.fixed<uint8_t>();
            StyleValue value;
            // Kinds 0 to 3 are read as bool, int64, double and text, the order of StyleValue's
            // alternatives that the writer's index() bytes follow.
            if (kind == 0) {
                uint8_t b = in.fixed<uint8_t>();
                if (b > 1) at.fail("a flag of " + std::to_string(b));
                value = b == 1;
            } else if (kind == 1) {
                value = in.fixed<int64_t>();
            } else if (kind == 2) {
                value = in.number();
            } else if (kind == 3) {
                value = std::string(in.text());
            } else {
                // Stops the build if StyleValue gains an alternative, so this reader must change
                // along with it.
                static_assert(kStyleKinds == 4);
                at.fail("a property value of kind " + std::to_string(kind));
            }
            properties.emplace_back(std::move(name), std::move(value));
        }
    }
}

// ---- validations, conditional formats and tables ----

// Each sheet that has any: its position, then its validations, formats and tables.
constexpr size_t kLeastRange = 12;

// Twelve bytes: first and last row, then first and last column.
void put_range(SnapshotBytes& out, const CellRange& r) {
    char* p = put(out.claim(kLeastRange), r.first_row);
    p = put(p, r.last_row);
    p = put(p, r.first_col);
    out.commit(put(p, r.last_col));
}

void put_bytes(SnapshotBytes& out, std::initializer_list<uint8_t> bytes) {
    char* p = out.claim(bytes.size());
    for (uint8_t b : bytes) p = put(p, b);
    out.commit(p);
}

void put_texts(SnapshotBytes& out, std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) put_text(out, t);
}

void write_rules(const SheetList& list, RecordReads, Snapshot& snapshot) {
    SnapshotBytes& out = snapshot.tail();
    // Counted first, because the count goes ahead of the sheets it counts.
    size_t with_rules = 0;
    for (const SheetRef& s : list.sheets) {
        SharedGuard g(s->lock);
        with_rules += !s->rules.empty();
    }
    put_count(out, with_rules);
    // Stops once every counted sheet is written; each sheet is locked shared on its own while its
    // rules are read.
    for (size_t i = 0; i < list.sheets.size() && with_rules; ++i) {
        const SheetData& s = *list.sheets[i];
        SharedGuard g(s.lock);
        const SheetRules& rules = s.rules;
        if (rules.empty()) continue;
        --with_rules;
        // The sheet's position in the list, which read_rules checks against the sheets already
        // read.
        put_count(out, i);
        put_count(out, rules.validations.size());
        for (const DataValidation& v : rules.validations) {
            put_range(out, v.range);
            // Each enumeration and flag as one byte.
            put_bytes(out, {uint8_t(v.kind), uint8_t(v.comparison), uint8_t(v.error_style),
                            uint8_t(v.ignore_blank), uint8_t(v.dropdown)});
            put_texts(out, {v.formula1, v.formula2, v.input_title, v.input_message, v.error_title,
                            v.error_message});
        }
        put_count(out, rules.formats.size());
        for (const ConditionalFormat& f : rules.formats) {
            put_range(out, f.range);
            put_bytes(out, {uint8_t(f.kind), uint8_t(f.comparison), uint8_t(f.text_rule),
                            uint8_t(f.has_style), uint8_t(f.percent), uint8_t(f.bottom)});
            // The rank takes four bytes, after the six flag bytes.
            out.commit(put(out.claim(4), f.rank));
            put_texts(out, {f.formula1, f.formula2, f.text, f.style, f.min_color, f.mid_color,
                            f.max_color, f.bar_color});
        }
        put_count(out, rules.tables.size());
        for (const Table& t : rules.tables) {
            put_range(out, t.range);
            put_bytes(out, {uint8_t(t.header), uint8_t(t.totals)});
            put_texts(out, {t.name, t.style});
            put_count(out, t.columns.size());
            for (const TableColumn& c : t.columns)
                put_texts(out, {c.name, c.totals_function, c.totals_label});
        }
    }
}

CellRange read_range(In& in) {
    const In at = in;
    CellRange r;
    r.first_row = in.fixed<uint32_t>();
    r.last_row = in.fixed<uint32_t>();
    r.first_col = in.fixed<uint16_t>();
    r.last_col = in.fixed<uint16_t>();
    // A range whose first row or column lies past its last is refused.
    if (r.first_row > r.last_row || r.first_col > r.last_col) at.fail("a range turned around");
    return r;
}

// A byte below `bound`: an enumeration's value or (bound 2) a flag.
template <typename E>
E read_enum(In& in, uint8_t bound) {
    const In at = in;
    uint8_t b = in.fixed<uint8_t>();
    // The byte is checked before the cast, so E never takes a value outside its first `bound`
    // values: with bound 8, a byte of 8 or more fails.
    if (b >= bound) at.fail("a choice of " + std::to_string(b) + " among " + std::to_string(bound));
    return E(b);
}

void read_texts(In& in, std::initializer_list<std::string*> texts) {
    for (std::string* t : texts) *t = std::string(in.text());
}

void read_rules(In& in, SheetList& list) {
    // At least four bytes per sheet: its index and its three counts.
    size_t n = in.count(4);
    size_t next = 0;  // sheets come in order, each once
    for (size_t k = 0; k < n; ++k) {
        const In at = in;
        uint64_t i = in.varint();
        // Indices must rise strictly and name a sheet already read, so each sheet gets rules at
        // most once, and the Sheets section must have been read first.
        if (i < next || i >= list.sheets.size()) at.fail("rules of no sheet " + std::to_string(i));
        next = size_t(i) + 1;
        SheetData& s = *list.sheets[size_t(i)];
        SheetRules& rules = s.rules;
        // A range, five bytes, and six texts of at least one byte each.
        size_t validations = in.count(kLeastRange + 5 + 6);
        for (size_t j = 0; j < validations; ++j) {
            DataValidation& v = rules.validations.emplace_back();
            v.range = read_range(in);
            v.kind = read_enum<ValidationKind>(in, kValidationKinds);
            v.comparison = read_enum<Comparison>(in, kComparisons);
            v.error_style = read_enum<ErrorStyle>(in, kErrorStyles);
            v.ignore_blank = read_enum<bool>(in, 2);
            v.dropdown = read_enum<bool>(in, 2);
            read_texts(in, {&v.formula1, &v.formula2, &v.input_title, &v.input_message,
                            &v.error_title, &v.error_message});
        }
        // A range, six flag bytes, the 4-byte rank, and eight texts.
        size_t formats = in.count(kLeastRange + 6 + 4 + 8);
        for (size_t j = 0; j < formats; ++j) {
            ConditionalFormat& f = rules.formats.emplace_back();
            f.range = read_range(in);
            f.kind = read_enum<FormatKind>(in, kFormatKinds);
            f.comparison = read_enum<Comparison>(in, kComparisons);
            f.text_rule = read_enum<TextRule>(in, kTextRules);
            f.has_style = read_enum<bool>(in, 2);
            f.percent = read_enum<bool>(in, 2);
            f.bottom = read_enum<bool>(in, 2);
            f.rank = in.fixed<uint32_t>();
            read_texts(in, {&f.formula1, &f.formula2, &f.text, &f.style, &f.min_color, &f.mid_color,
                            &f.max_color, &f.bar_color});
        }
        // A range, two flags, two texts and the column count.
        size_t tables = in.count(kLeastRange + 2 + 2 + 1);
        for (size_t j = 0; j < tables; ++j) {
            Table& t = rules.tables.emplace_back();
            t.range = read_range(in);
            t.header = read_enum<bool>(in, 2);
            t.totals = read_enum<bool>(in, 2);
            read_texts(in, {&t.name, &t.style});
            // A name that table_name_fault refuses fails the read; an accepted name the book
            // already holds is renamed by add_unique, so "Sales" read twice gives "Sales" and
            // "Sales_2".
            if (!table_name_fault(t.name).empty()) at.fail("a table named '" + t.name + "'");
            t.name = list.table_names->add_unique(t.name);
            size_t columns = in.count(3);
            // A table spanning columns 2 to 5 must bring exactly four columns.
            if (columns != size_t(t.range.last_col - t.range.first_col) + 1)
                at.fail("a table whose columns are not those of its range");
            t.columns.resize(columns);
            for (TableColumn& c : t.columns)
                read_texts(in, {&c.name, &c.totals_function, &c.totals_label});
        }
    }
}

// ---- how each sheet is shown: the view, the row and column records' styles and whether the
// export lists them, the cells' links ----

// What a sheet's view holds.
constexpr uint8_t kHasFreeze = 0x01, kHasFilter = 0x02, kHasTab = 0x04, kHasPrint = 0x08;
// What a print setup holds.
constexpr uint8_t kLandscape = 0x01, kHasPaper = 0x02, kHasFit = 0x04, kHasRepeat = 0x08,
                  kHasMargins = 0x10;
// What a row or column record adds: not listed in the export, a style.
constexpr uint8_t kUnlisted = 0x01, kHasRecordStyle = 0x02;

// Only records that are unlisted or carry a style are written, as a count followed by each
// record's number, a flag byte and any style text. The rest read back with the defaults
// read_dimensions gives them.
template <typename Map>
void write_record_extras(const Map& records, SnapshotBytes& out) {
    size_t n = 0;
    for (const auto& [num, d] : records) n += !d.listed || d.style;
    put_count(out, n);
    for (const auto& [num, d] : records) {
        if (d.listed && !d.style) continue;
        // Five bytes covers a row's 4-byte number and the flag byte; a column uses three of them.
        char* p = put(out.claim(5), num);
        out.commit(put(p, uint8_t((d.listed ? 0 : kUnlisted) | (d.style ? kHasRecordStyle : 0))));
        if (d.style) put_text(out, *d.style);
    }
}

// Expects the sheet's lock held shared.
void write_view(const SheetData& s, RecordReads reads, SnapshotBytes& out) {
    const SheetView& v = s.view;
    uint8_t flags = (v.freeze ? kHasFreeze : 0) | (v.autofilter ? kHasFilter : 0) |
                    (v.tab_color ? kHasTab : 0) | (v.print ? kHasPrint : 0);
    out.commit(put(out.claim(1), flags));
    // Row, then column: six bytes.
    if (v.freeze) out.commit(put(put(out.claim(6), v.freeze->row), v.freeze->col));
    if (const auto& r = v.autofilter) {
        // The filter is written corner by corner (first row, first column, then last row, last
        // column), unlike a CellRange's rows-then-columns order.
        char* p = put(put(out.claim(12), r->first_row), r->first_col);
        out.commit(put(put(p, r->last_row), r->last_col));
    }
    if (v.tab_color) out.commit(put(out.claim(4), *v.tab_color));
    if (const auto& ps = v.print) {
        // Room for the most a print setup can take: flags, paper, fit, two repeat rows and four
        // margins, 1 + 2 + 2 + 8 + 32 = 45 bytes.
        char* p = out.claim(1 + 2 + 2 + 8 + 32);
        p = put(p, uint8_t((ps->landscape ? kLandscape : 0) | (ps->paper ? kHasPaper : 0) |
                           (ps->fit_to_width ? kHasFit : 0) | (ps->repeat_rows ? kHasRepeat : 0) |
                           (ps->margins ? kHasMargins : 0)));
        if (ps->paper) p = put(p, *ps->paper);
        if (ps->fit_to_width) p = put(p, *ps->fit_to_width);
        if (ps->repeat_rows) p = put(put(p, ps->repeat_rows->first), ps->repeat_rows->second);
        if (const auto& m = ps->margins)
            for (double d : {m->left, m->right, m->top, m->bottom}) p = put_double(p, d);
        out.commit(p);
    }
    write_record_extras(s.row_dimensions.rows, out);
    write_record_extras(s.column_dimensions.columns, out);
    // Links are gathered first so their count can be written ahead of them.
    std::vector<std::pair<Coordinate, std::shared_ptr<const Hyperlink>>> links;
    for (const auto& e : s.cells.entries()) {
        ReadGuard g(e.cell->lock, reads);
        // The entry's key gives back the cell's coordinate.
        if (auto link = e.cell->hyperlink()) links.emplace_back(Coordinate::from_key(e.key), link);
    }
    put_count(out, links.size());
    for (const auto& [at, link] : links) {
        out.commit(put(put(out.claim(6), at.row), at.column));
        put_text(out, link->target);
        put_text(out, link->tooltip);
    }
}

// Expects the list's lock held shared.
void write_views(const SheetList& list, RecordReads reads, Snapshot& snapshot) {
    SnapshotBytes& out = snapshot.tail();
    put_count(out, list.sheets.size());
    for (const SheetRef& s : list.sheets) {
        SharedGuard g(s->lock);
        write_view(*s, reads, out);
    }
}

// Mirrors what write_view adds beyond the defaults: a view other than the default, a record that
// is unlisted or styled, or any cell with a link. A book with none of these leaves the section
// out.
bool has_view(const SheetList& list) {
    for (const SheetRef& s : list.sheets) {
        SharedGuard g(s->lock);
        if (s->view != SheetView()) return true;
        for (const auto& [num, d] : s->row_dimensions.rows)
            if (!d.listed || d.style) return true;
        for (const auto& [num, d] : s->column_dimensions.columns)
            if (!d.listed || d.style) return true;
        for (const auto& e : s->cells.entries()) {
            SharedGuard c(e.cell->lock);
            if (e.cell->hyperlink()) return true;
        }
    }
    return false;
}

template <typename Map>
void read_record_extras(In& in, Map& records, size_t least) {
    // Each record named must already exist from the Sheets section; its listed flag and style are
    // set from the flag byte.
    size_t n = in.count(least);
    for (size_t i = 0; i < n; ++i) {
        const In at = in;
        auto num = in.fixed<typename Map::key_type>();
        uint8_t flags = in.fixed<uint8_t>();
        if (flags & ~(kUnlisted | kHasRecordStyle))
            at.fail("record flags " + std::to_string(flags));
        auto it = records.find(num);
        // An extra for a number that has no record fails, instead of making a record.
        if (it == records.end()) at.fail("a style or listing for a record the sheet lacks");
        it->second.listed = !(flags & kUnlisted);
        if (flags & kHasRecordStyle) it->second.style = std::string(in.text());
    }
}

void read_view(In& in, SheetData& s) {
    const In at = in;
    uint8_t flags = in.fixed<uint8_t>();
    if (flags & ~(kHasFreeze | kHasFilter | kHasTab | kHasPrint))
        at.fail("view flags " + std::to_string(flags));
    SheetView& v = s.view;
    if (flags & kHasFreeze) {
        uint32_t row = in.fixed<uint32_t>();
        // Row before column, as the writer puts them.
        v.freeze = FrozenPane{row, in.fixed<uint16_t>()};
    }
    if (flags & kHasFilter) {
        CellRect r;
        r.first_row = in.fixed<uint32_t>();
        r.first_col = in.fixed<uint16_t>();
        // Read in the writer's corner order: first row, first column, last row, last column.
        r.last_row = in.fixed<uint32_t>();
        r.last_col = in.fixed<uint16_t>();
        v.autofilter = r;
    }
    if (flags & kHasTab) v.tab_color = in.fixed<uint32_t>();
    if (flags & kHasPrint) {
        // Marks the print flags' byte for any failure message.
        const In pat = in;
        uint8_t pf = in.fixed<uint8_t>();
        if (pf & ~(kLandscape | kHasPaper | kHasFit | kHasRepeat | kHasMargins))
            pat.fail("print flags " + std::to_string(pf));
        PrintSetup ps;
        ps.landscape = pf & kLandscape;
        if (pf & kHasPaper) ps.paper = in.fixed<uint16_t>();
        if (pf & kHasFit) ps.fit_to_width = in.fixed<uint16_t>();
        if (pf & kHasRepeat) {
            uint32_t first = in.fixed<uint32_t>();
            ps.repeat_rows = std::pair{first, in.fixed<uint32_t>()};
        }
        if (pf & kHasMargins) {
            PageMargins m;
            for (double* d : {&m.left, &m.right, &m.top, &m.bottom}) *d = in.number();
            ps.margins = m;
        }
        v.print = ps;
    }
    // At least five bytes for a row extra and three for a column extra: the number and the flag
    // byte.
    read_record_extras(in, s.row_dimensions.rows, 5);
    read_record_extras(in, s.column_dimensions.columns, 3);
    // A 6-byte coordinate and two texts of at least one byte each.
    size_t links = in.count(6 + 1 + 1);
    // Brings the cell index up to date for the finds below, then releases the lock at once; done
    // only when there are links to place.
    if (links) s.lock_shared_for(SheetData::Indexed), s.lock.unlock_shared();
    for (size_t i = 0; i < links; ++i) {
        const In lat = in;
        uint32_t row = in.fixed<uint32_t>();
        uint16_t col = in.fixed<uint16_t>();
        std::string target(in.text());
        std::string tooltip(in.text());
        CellData* cell = s.cells.find(Coordinate{row, col});
        // A link must land on a cell the Sheets section made; no cell is created here.
        if (!cell) lat.fail("a link on a cell the sheet lacks");
        // The same checks the setters use, so a snapshot cannot bring in a link the setters would
        // refuse.
        if (!link_target_fault(target).empty() || !tooltip_fault(tooltip).empty())
            lat.fail("a link that is not one a cell takes");
        cell->set_hyperlink(
            std::make_shared<const Hyperlink>(Hyperlink{std::move(target), std::move(tooltip)}));
    }
}

void read_views(In& in, SheetList& list) {
    const In at = in;
    size_t n = in.count(1);
    // One view per sheet, in the list's order.
    if (n != list.sheets.size())
        at.fail("views for " + std::to_string(n) + " sheets of " +
                std::to_string(list.sheets.size()));
    for (const SheetRef& s : list.sheets) read_view(in, *s);
}

// A part of the snapshot: its tag and the functions that write it, read it and, optionally, say
// whether the list has it; kSections fixes the order in which sections are written.
struct Section {
    SectionTag tag;
    // Called with the list's lock held shared.
    void (*write)(const SheetList&, RecordReads, Snapshot&);
    // Fills a new list, reachable from nowhere else.
    void (*read)(In&, SheetList&);
    // Whether the list has this part (nullptr: always); a part left out reads as its default.
    bool (*present)(const SheetList&) = nullptr;
};

// Sheets come first: the other sections point into the sheets by position or coordinate, and their
// readers need the sheets already read.
constexpr Section kSections[] = {
    {SectionTag::Sheets, write_sheets, read_sheets},
    {SectionTag::Styles, write_styles, read_styles,
     [](const SheetList& list) { return !list.styles.empty(); }},
    {SectionTag::View, write_views, read_views, has_view},
    {SectionTag::Rules, write_rules, read_rules,
     [](const SheetList& list) {
         return std::ranges::any_of(list.sheets, [](const SheetRef& s) {
             SharedGuard g(s->lock);
             return !s->rules.empty();
         });
     }},
};
static_assert(std::ranges::all_of(kSections, [](const Section& s) { return uint32_t(s.tag) < 32; }),
              "the reader marks the tags it has seen in 32 bits");

Snapshot write_all(const SheetList& list, RecordReads reads) {
    Snapshot out;
    // The list's lock is held shared for the whole write, as every section's writer expects.
    SharedGuard g(list.lock);
    SnapshotBytes& head = out.tail();
    char* p = head.claim(16);
    std::memcpy(p, kMagic, 4);
    // Four magic bytes, the version, and eight bytes for the length of everything after this
    // 16-byte head, filled in at the end.
    head.commit(put(put(p + 4, kSnapshotVersion), uint64_t(0)));  // the length comes last
    for (const Section& section : kSections) {
        // A part the list lacks is left out, and on reading it stays at its default.
        if (section.present && !section.present(list)) continue;
        out.tail().commit(put(out.tail().claim(4), uint32_t(section.tag)));
        // Marks where the section's length goes so it can be written after the payload, which may
        // by then have moved the length into an earlier piece.
        const Snapshot::Mark length_at = out.mark();
        // Commits eight bytes without writing them; the put below fills them in.
        out.tail().commit(out.tail().claim(8) + 8);
        const size_t start = out.size();
        section.write(list, reads, out);
        // The payload's length, counted from just after the length field.
        put(out.at(length_at), uint64_t(out.size() - start));
    }
    // Byte 8 of the head, at the start of the first piece, takes the length of everything after
    // the head.
    put(out.at(Snapshot::Mark{0, 8}), uint64_t(out.size() - 16));
    return out;
}

}  // namespace

// The two forms differ only in the RecordReads handed to every section's writer.
Snapshot write_snapshot(const SheetList& list) { return write_all(list, RecordReads::Locked); }

Snapshot write_snapshot(const SheetList& list, StableReads) {
    return write_all(list, RecordReads::Stable);
}

SheetListRef read_snapshot(std::string_view bytes) {
    // Bytes too short for the magic, or not starting with it, are refused as no snapshot at all,
    // not as a damaged one.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        throw Error(Error::Value, "not a book snapshot");
    In in(bytes.data(), bytes.data() + 4, bytes.data() + bytes.size());
    uint32_t version = in.fixed<uint32_t>();
    // Version 0 and any version above kSnapshotVersion are refused.
    if (version == 0 || version > kSnapshotVersion)
        throw Error(Error::Value, "a book snapshot of version " + std::to_string(version) +
                                      ", which this build does not read (it reads versions 1 to " +
                                      std::to_string(kSnapshotVersion) + ")");
    // The length of the rest catches a snapshot cut short between two sections.
    const In length_at = in;
    // The stored length must equal exactly the number of bytes after it.
    if (in.fixed<uint64_t>() != length_at.left() - 8)
        length_at.fail("a length that is not that of the rest");
    SheetListRef list = SheetListRef::make();
    uint32_t seen = 0;
    while (!in.at_end()) {
        const In at = in;
        uint32_t tag = in.fixed<uint32_t>();
        const Section* section = nullptr;
        // Tags are matched against kSections; an unknown tag fails instead of being skipped.
        for (const Section& s : kSections)
            if (uint32_t(s.tag) == tag) section = &s;
        if (!section) at.fail("an unknown section " + std::to_string(tag));
        // One bit per tag seen, so a section given twice fails.
        if (seen & (1u << tag)) at.fail("a second section " + std::to_string(tag));
        seen |= 1u << tag;
        // The section's reader sees only its own bytes; reading past them fails as cut short.
        In part = in.part(in.fixed<uint64_t>());
        section->read(part, *list);
        // Nor may the reader leave any of its bytes unread.
        if (!part.at_end()) part.fail("more bytes than section " + std::to_string(tag) + " holds");
    }
    return list;
}

}  // namespace plexa
