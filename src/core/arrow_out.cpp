/*
 * Turns a sheet's cells into a typed, columnar table and hands it out through the Arrow C Data
 * Interface. build_table holds a read guard on the sheet while a Builder works through fixed
 * steps. It names the columns from the header row, resolves the requested columns and dtypes, and
 * cuts the data rows into pieces of 4096. It scans each piece's value kinds on the worker pool to
 * type every column, then allocates the shared buffers, fills the pieces in parallel and joins
 * their strings. The export functions wrap a shared TableRef in holder structs, so each exported
 * schema, array or stream keeps the table's buffers alive until its release callback runs.
 */
#include "core/arrow_out.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/coordinate.hpp"
#include "core/pool.hpp"

namespace plexa::arrow {

// Searches the five names in turn. On a match it writes `out` and returns true; an unknown name,
// "null" among them, leaves `out` untouched and returns false.
bool out_type_named(std::string_view name, OutType& out) noexcept {
    static constexpr std::pair<std::string_view, OutType> kNames[] = {
        {"int64", OutType::Int64},        {"float64", OutType::Float64}, {"bool", OutType::Bool},
        {"datetime", OutType::Timestamp}, {"string", OutType::String},
    };
    for (const auto& [n, t] : kNames)
        if (n == name) return out = t, true;
    return false;
}

// Gives the Arrow format strings: "l" is int64, "g" float64, "b" a bit-packed boolean, "tsu:" a
// microsecond timestamp without a time zone, and "u"/"U" UTF-8 with 32- or 64-bit offsets. Any
// other type falls through to "n", the null type.
const char* format_of(OutType type, bool large_offsets) noexcept {
    switch (type) {
        case OutType::Int64:
            return "l";
        case OutType::Float64:
            return "g";
        case OutType::Bool:
            return "b";
        case OutType::Timestamp:
            return "tsu:";
        case OutType::String:
            return large_offsets ? "U" : "u";
        case OutType::Null:
            break;
    }
    return "n";
}

// Splits the spec at commas, trims spaces and expands each part into keys by number, inclusive at
// both ends: "a:c, F" gives A, B, C, F. Duplicates are kept here; choose_columns drops them later.
// An empty spec or a trailing comma yields an empty part, and that part throws.
std::vector<ColumnKey> parse_column_letters(std::string_view spec) {
    std::vector<ColumnKey> keys;
    // Accepts one to three ASCII letters in either case. Anything else, a number of 0, or a number
    // above 16384 throws an Error of kind Value naming the whole part.
    auto number_of = [&](std::string_view part, std::string_view letters) {
        std::string upper(letters);
        bool letters_only = !upper.empty() && upper.size() <= 3;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            letters_only = letters_only && c >= 'A' && c <= 'Z';
        }
        uint16_t n = letters_only ? letter_to_column_number(upper) : 0;
        if (n == 0 || n > 16384)
            throw Error(Error::Value, "columns: '" + std::string(part) +
                                          "' is not a column's letters or a range of them "
                                          "(such as \"A:C,F\")");
        return n;
    };
    size_t start = 0;
    while (start <= spec.size()) {
        size_t comma = spec.find(',', start);
        if (comma == std::string_view::npos) comma = spec.size();
        std::string_view part = spec.substr(start, comma - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        size_t colon = part.find(':');
        // With no colon, substr(0, npos) is the whole part, and the single column becomes both
        // ends of the range.
        uint16_t first = number_of(part, part.substr(0, colon));
        uint16_t last =
            colon == std::string_view::npos ? first : number_of(part, part.substr(colon + 1));
        if (last < first)
            throw Error(Error::Value, "columns: '" + std::string(part) + "' runs backwards");
        // The counter is 32-bit, so `n <= last` cannot wrap even at the top of the 16-bit range.
        for (uint32_t n = first; n <= last; ++n)
            keys.push_back({uint16_t(n), {}, column_number_to_letter(uint16_t(n)), false});
        // After the last part `comma` equals the size, so `start` passes it and the loop ends.
        start = comma + 1;
    }
    return keys;
}

namespace {

// Rows are read in pieces of this many: a multiple of 8, so that the pieces' bits of a bitmap
// never share a byte, and long enough that a piece's set-up is lost in its reading.
constexpr uint32_t kPieceRows = 4096;

using Entries = CellStore::Entries;

// The first entry at or after `row` (entries in row-major order); the end for a row beyond the
// last possible one.
size_t first_entry_from(const Entries& entries, uint64_t row) {
    // No sheet row exceeds 32 bits, so such a row lies past every entry. The binary search below
    // needs the entries sorted by key, where column 0 of a row gives that row's lowest key.
    if (row > UINT32_MAX) return entries.size();
    uint64_t key = Coordinate{uint32_t(row), 0}.key();
    return size_t(std::partition_point(entries.begin(), entries.end(),
                                       [key](const CellStore::Entry& e) { return e.key < key; }) -
                  entries.begin());
}

// Gives the same names out_type_named accepts, plus "null". It is used in misfit messages.
const char* type_name(OutType t) noexcept {
    switch (t) {
        case OutType::Int64:
            return "int64";
        case OutType::Float64:
            return "float64";
        case OutType::Bool:
            return "bool";
        case OutType::Timestamp:
            return "datetime";
        case OutType::String:
            return "string";
        case OutType::Null:
            break;
    }
    return "null";
}

const char* kind_name(Kind k) noexcept {
    switch (k) {
        case Kind::Text:
            return "text";
        case Kind::Number:
            return "number";
        case Kind::Integer:
            return "integer";
        case Kind::Bool:
            return "boolean";
        case Kind::DateTime:
            return "date-time";
        case Kind::Empty:
            break;
    }
    return "empty";
}

// Builds the message for a value that does not fit its column's type. A text form longer than 40
// characters is cut to 37 plus "...", so the quoted part never exceeds 40.
std::string misfit(Coordinate at, const CellValue& v, OutType t) {
    std::string shown = text_form(v);
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return "cell " + letter_coordinate(at.row, at.column) + ": " + kind_name(v.kind()) + " '" +
           shown + "' does not fit " + type_name(t);
}

// The type the column's kinds call for when none is fixed: one kind keeps its type, integers
// with numbers are numbers, and any other mix is text.
OutType natural_type(unsigned kinds) noexcept {
    // Each kind is one bit of the mask that scan_kinds gathers.
    auto bit = [](Kind k) { return 1u << unsigned(k); };
    if (kinds == 0) return OutType::Null;
    if (kinds == bit(Kind::Integer)) return OutType::Int64;
    // Reached once Integer alone has been handled, so any mask made only of Integer and Number
    // bits becomes Float64. Integer|Number gives Float64, while Integer|Bool falls through to
    // String.
    if ((kinds & ~(bit(Kind::Integer) | bit(Kind::Number))) == 0) return OutType::Float64;
    if (kinds == bit(Kind::Bool)) return OutType::Bool;
    if (kinds == bit(Kind::DateTime)) return OutType::Timestamp;
    return OutType::String;
}

// The whole string must be consumed: "12" parses, but "12 " and "" do not. std::from_chars also
// refuses a leading '+' or whitespace.
template <typename T>
bool parse_whole(std::string_view s, T& out) noexcept {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// A bool gives 0 or 1, and text must be a whole decimal integer. A number must be whole and within
// range: 3.0 gives 3, 3.5 fails, and 2^63 fails. NaN fails the range test, because every
// comparison with it is false, and `||` stops there before the cast.
bool as_int64(const CellValue& v, int64_t& out) noexcept {
    switch (v.kind()) {
        case Kind::Integer:
            return out = v.as_integer(), true;
        case Kind::Bool:
            return out = v.as_bool(), true;
        case Kind::Number: {
            double d = v.as_number();
            // Whole numbers inside the int64 range (2^63 itself is outside).
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) ||
                d != double(int64_t(d)))
                return false;
            return out = int64_t(d), true;
        }
        case Kind::Text:
            return parse_whole(v.as_text(), out);
        default:
            return false;
    }
}

// Integers beyond 2^53 may round on conversion to double. Text is read by std::from_chars, so
// forms such as "1e3" or "inf" are accepted.
bool as_float64(const CellValue& v, double& out) noexcept {
    switch (v.kind()) {
        case Kind::Integer:
            return out = v.as_integer(), true;
        case Kind::Number:
            return out = v.as_number(), true;
        case Kind::Bool:
            return out = v.as_bool(), true;
        case Kind::Text:
            return parse_whole(v.as_text(), out);
        default:
            return false;
    }
}

// Only 0 and 1 convert from integers and numbers. Text must be "true" or "false" in any ASCII
// case, since OR-ing 0x20 maps 'T' to 't'.
bool as_bool(const CellValue& v, bool& out) noexcept {
    switch (v.kind()) {
        case Kind::Bool:
            return out = v.as_bool(), true;
        case Kind::Integer:
            if (v.as_integer() != 0 && v.as_integer() != 1) return false;
            return out = v.as_integer() == 1, true;
        case Kind::Number:
            if (v.as_number() != 0 && v.as_number() != 1) return false;
            return out = v.as_number() == 1, true;
        case Kind::Text: {
            std::string_view t = v.as_text();
            auto same = [t](std::string_view word) {
                return t.size() == word.size() &&
                       std::equal(t.begin(), t.end(), word.begin(),
                                  [](char a, char b) { return (a | 0x20) == b; });
            };
            if (same("true")) return out = true, true;
            if (same("false")) return out = false, true;
            return false;
        }
        default:
            return false;
    }
}

// Microseconds since 1970-01-01 00:00 (the nanoseconds truncated); false beyond int64.
bool micros_of(const DateTime& dt, int64_t& out) noexcept {
    using namespace std::chrono;
    // Counts days from the civil date through std::chrono, then checks both steps for int64
    // overflow. Example: 1970-01-02 00:00:01 gives 1 day, so 86,400,000,000 + 1,000,000 =
    // 86,401,000,000 µs.
    int64_t days =
        sys_days(year{dt.year} / month{dt.month} / day{dt.day}).time_since_epoch().count();
    int64_t seconds = int64_t(dt.hour) * 3600 + int64_t(dt.minute) * 60 + dt.second;
    int64_t us;
    if (__builtin_mul_overflow(days, int64_t(86'400'000'000), &us) ||
        __builtin_add_overflow(us, seconds * 1'000'000 + dt.nanosecond / 1000, &us))
        return false;
    return out = us, true;
}

// A date-time converts directly. Text is tried first as a JSON date-time and then through
// parse_value, and only a DateTime result counts. Numbers and other kinds are refused.
bool as_timestamp(const CellValue& v, int64_t& out) {
    if (v.kind() == Kind::DateTime) return micros_of(v.as_datetime(), out);
    if (v.kind() != Kind::Text) return false;
    DateTime dt;
    if (parse_json_datetime(v.as_text(), dt)) return micros_of(dt, out);
    CellValue parsed = parse_value(v.as_text());
    return parsed.kind() == Kind::DateTime && micros_of(parsed.as_datetime(), out);
}

// One column's share of a piece of rows: its strings (bytes and the end of each row's), and the
// count of values written.
struct PieceColumn {
    std::string bytes;
    // Offsets into `bytes`, relative to this piece. After fill_piece pads them there is exactly
    // one per row of the piece.
    std::vector<int64_t> ends;  // strings: one a row of the piece
    // Non-null values written; finish subtracts their sum from the row count to get null_count.
    int64_t values = 0;
};

struct PieceResult {
    std::vector<PieceColumn> columns;
    // The piece stops at its first misfit, so this is the earliest misfit within the piece.
    std::optional<std::pair<uint64_t, std::string>> error;  // the first misfit: key and message
};

// Holds references to the sheet and the request, so both must outlive build(). build() fills every
// member below and is meant to run once per Builder.
class Builder {
  public:
    Builder(const SheetData& sheet, const TableRequest& request, RecordReads reads)
        : sheet_(sheet), request_(request), reads_(reads) {}

    TableRef build() {
        const CellStore& store = sheet_.cells;
        const Entries& entries = store.entries();
        uint32_t max_col = store.max_column();
        uint32_t max_row = store.max_row();
        std::vector<std::string> names = column_names(entries, max_col);
        choose_columns(names, max_col);

        // The first data row follows the header row (or is row 1) plus skip_rows. Example:
        // header_row 1, skip_rows 2 and max_row 10 give first 4 and count 7, and n_rows = 5 cuts
        // that to 5.
        uint64_t first =
            uint64_t(request_.header_row ? *request_.header_row + 1ull : 1ull) + request_.skip_rows;
        uint64_t count = max_row >= first ? max_row - first + 1 : 0;
        if (request_.n_rows) count = std::min<uint64_t>(count, *request_.n_rows);
        // A first row beyond 32 bits can only come with a count of 0, so clamping it changes no
        // rows.
        first_row_ = uint32_t(std::min<uint64_t>(first, UINT32_MAX));
        rows_ = count;

        auto table = TableRef::make();
        table->rows = int64_t(rows_);
        table->columns.resize(taken_.size());
        // Example: 10000 rows make 3 pieces. The 4 boundaries are the first entries of rows first,
        // first+4096, first+8192 and first+10000; the last excludes rows cut off by n_rows.
        size_t pieces = size_t((rows_ + kPieceRows - 1) / kPieceRows);
        piece_begin_.resize(pieces + 1);
        for (size_t p = 0; p <= pieces; ++p)
            piece_begin_[p] = first_entry_from(
                entries, first_row_ + std::min<uint64_t>(rows_, uint64_t(p) * kPieceRows));

        // The kinds each column holds decide its type, unless one is fixed.
        std::vector<std::vector<unsigned>> kinds(pieces, std::vector<unsigned>(taken_.size()));
        // Each piece gets its own masks, so workers never write the same word; the masks are OR-ed
        // afterwards.
        for_each_index(pieces, [&](size_t p) { scan_kinds(entries, p, kinds[p]); });
        for (size_t j = 0; j < taken_.size(); ++j) {
            OutColumn& col = table->columns[j];
            col.name = names[taken_[j] - 1];
            // A fixed type is kept even if the cells cannot convert; fill_piece reports those
            // cells as misfits.
            if (fixed_[j]) {
                col.type = *fixed_[j];
            } else {
                unsigned all = 0;
                for (size_t p = 0; p < pieces; ++p) all |= kinds[p][j];
                col.type = natural_type(all);
            }
            // Buffers are sized before filling, because pieces write straight into the shared
            // column buffers.
            allocate(col);
        }

        std::vector<PieceResult> results(pieces);
        // Pieces cover disjoint rows, and 4096 is a multiple of 8, so no two pieces touch the same
        // bitmap byte.
        for_each_index(pieces, [&](size_t p) { fill_piece(entries, p, *table, results[p]); });
        // Every piece runs to completion before any error is raised. Checking in piece order
        // throws the earliest misfit in row-major order.
        for (PieceResult& r : results)
            if (r.error) throw Error(Error::Value, r.error->second);
        finish(*table, results);
        return table;
    }

  private:
    // Reads the value under the cell's ReadGuard in the chosen RecordReads mode; `use` must not
    // keep the reference past its call.
    void read(const CellData& cell, auto&& use) const {
        ReadGuard g(cell.lock, reads_);
        use(cell.value);
    }

    // Names from the header row's text forms (empty ones "Unnamed: <position from 0>"), made
    // unique by appending ".1", ".2", ...; or "column_<number>" without a header row.
    std::vector<std::string> column_names(const Entries& entries, uint32_t max_col) const {
        // Indexed by column number minus one. Columns with no header cell stay empty and become
        // "Unnamed" below.
        std::vector<std::string> names(max_col);
        if (!request_.header_row) {
            for (uint32_t c = 1; c <= max_col; ++c) names[c - 1] = "column_" + std::to_string(c);
            return names;
        }
        uint32_t row = *request_.header_row;
        // Walks the header row's entries from its first key until the row changes; column 0 has no
        // slot in `names`.
        for (size_t i = first_entry_from(entries, row); i < entries.size(); ++i) {
            Coordinate at = Coordinate::from_key(entries[i].key);
            if (at.row != row) break;
            if (at.column == 0) continue;
            read(*entries[i].cell,
                 [&](const CellValue& v) { names[at.column - 1] = text_form(v); });
        }
        // Appends ".1", ".2" and so on until the name is free. Example: "a", "a.1", "a" gives "a",
        // "a.1", "a.1.1". The third "a" tries "a.1", finds it taken, and appends again.
        std::unordered_map<std::string, size_t> counts;
        for (uint32_t c = 1; c <= max_col; ++c) {
            std::string name = std::move(names[c - 1]);
            if (name.empty()) name = "Unnamed: " + std::to_string(c - 1);
            size_t seen = counts[name];
            while (seen > 0) {
                counts[name] = seen + 1;
                name.push_back('.');
                name.append(std::to_string(seen));
                seen = counts[name];
            }
            counts[name] = seen + 1;
            names[c - 1] = std::move(name);
        }
        return names;
    }

    // Returns a 1-based sheet column. Names are unique after column_names, so find has one match
    // at most. Without a header row the names are "column_<n>", and those still resolve.
    uint16_t resolve(const ColumnKey& key, const std::vector<std::string>& names,
                     uint32_t max_col) const {
        if (key.by_name) {
            auto it = std::find(names.begin(), names.end(), key.name);
            if (it == names.end())
                throw Error(Error::Value, "no column named " + key.shown +
                                              (request_.header_row ? " in the header row"
                                                                   : " (the sheet has no header)"));
            return uint16_t(it - names.begin() + 1);
        }
        if (key.number == 0 || key.number > max_col)
            throw Error(
                Error::Value,
                "no column " + key.shown + " in the sheet (its columns end at " +
                    (max_col ? column_number_to_letter(uint16_t(max_col)) : std::string("none")) +
                    ")");
        return key.number;
    }

    // slot_ covers columns 0 to max_col. A column named twice keeps its first position. A dtype
    // must name a taken column, and when two dtype keys resolve to the same column the later one
    // wins.
    void choose_columns(const std::vector<std::string>& names, uint32_t max_col) {
        slot_.assign(max_col + 1, -1);
        auto take = [&](uint16_t c) {
            if (slot_[c] >= 0) return;
            slot_[c] = int32_t(taken_.size());
            taken_.push_back(c);
        };
        if (request_.columns)
            for (const ColumnKey& key : *request_.columns) take(resolve(key, names, max_col));
        else
            for (uint32_t c = 1; c <= max_col; ++c) take(uint16_t(c));
        fixed_.assign(taken_.size(), std::nullopt);
        for (const auto& [key, type] : request_.dtypes) {
            uint16_t c = resolve(key, names, max_col);
            if (slot_[c] < 0)
                throw Error(Error::Value,
                            "dtypes: column " + key.shown + " is not among the columns taken");
            fixed_[size_t(slot_[c])] = type;
        }
    }

    // The entries of piece p, calling visit(entry, row index, column slot) for the taken ones.
    template <typename Visit>
    void each_in_piece(const Entries& entries, size_t p, Visit&& visit) const {
        // Skips entries of columns beyond max_col and columns not taken. The boundaries keep every
        // row within [first_row_, first_row_ + rows_), so the row index cannot underflow.
        for (size_t i = piece_begin_[p]; i < piece_begin_[p + 1]; ++i) {
            Coordinate at = Coordinate::from_key(entries[i].key);
            if (at.column >= slot_.size() || slot_[at.column] < 0) continue;
            visit(entries[i], at, uint64_t(at.row - first_row_), size_t(slot_[at.column]));
        }
    }

    // Sets one bit per non-empty kind seen in the column within this piece.
    void scan_kinds(const Entries& entries, size_t p, std::vector<unsigned>& kinds) const {
        each_in_piece(entries, p, [&](const CellStore::Entry& e, Coordinate, uint64_t, size_t j) {
            read(*e.cell, [&](const CellValue& v) {
                if (v.kind() != Kind::Empty) kinds[j] |= 1u << unsigned(v.kind());
            });
        });
    }

    // Zero-filled buffers leave absent rows invalid, false or 0. Example: 10 rows give a 2-byte
    // bitmap and 80 bytes of int64 data. Null columns get no buffers, and string offsets are
    // filled later by finish.
    void allocate(OutColumn& col) const {
        size_t bitmap = size_t((rows_ + 7) / 8);
        if (col.type == OutType::Null) return;
        col.validity.assign(bitmap, 0);
        switch (col.type) {
            case OutType::Bool:
                col.data.assign(bitmap, 0);
                break;
            case OutType::String:
                col.offsets.resize(size_t(rows_) + 1);
                break;
            default:
                col.data.assign(size_t(rows_) * 8, 0);
        }
    }

    void fill_piece(const Entries& entries, size_t p, Table& table, PieceResult& out) const {
        uint64_t piece_first = uint64_t(p) * kPieceRows;
        // The last piece may be shorter: with 10000 rows, piece 2 holds 1808.
        size_t piece_rows = size_t(std::min<uint64_t>(kPieceRows, rows_ - piece_first));
        out.columns.resize(taken_.size());
        for (size_t j = 0; j < taken_.size(); ++j)
            if (table.columns[j].type == OutType::String) out.columns[j].ends.reserve(piece_rows);
        each_in_piece(entries, p,
                      [&](const CellStore::Entry& e, Coordinate at, uint64_t i, size_t j) {
                          // Once this piece has a misfit, its remaining cells are skipped.
                          if (out.error) return;
                          OutColumn& col = table.columns[j];
                          PieceColumn& mine = out.columns[j];
                          bool fits = true, present = true;
                          read(*e.cell, [&](const CellValue& v) {
                              // A Null column saw no value when it was typed; one written since is
                              // left out.
                              if (v.kind() == Kind::Empty || col.type == OutType::Null) {
                                  present = false;
                                  return;
                              }
                              uint8_t* slot = col.data.data() + i * 8;
                              switch (col.type) {
                                  case OutType::Int64: {
                                      int64_t x;
                                      if ((fits = as_int64(v, x))) std::memcpy(slot, &x, 8);
                                      break;
                                  }
                                  case OutType::Float64: {
                                      double x;
                                      if ((fits = as_float64(v, x))) std::memcpy(slot, &x, 8);
                                      break;
                                  }
                                  case OutType::Timestamp: {
                                      int64_t x;
                                      if ((fits = as_timestamp(v, x))) std::memcpy(slot, &x, 8);
                                      break;
                                  }
                                  case OutType::Bool: {
                                      bool x;
                                      // Only true sets a bit; false keeps the zero written by
                                      // allocate.
                                      if ((fits = as_bool(v, x)) && x)
                                          col.data[i / 8] |= uint8_t(1u << (i % 8));
                                      break;
                                  }
                                  case OutType::String: {
                                      // Rows of the piece before this one that had no value end
                                      // where it starts.
                                      size_t local = size_t(i - piece_first);
                                      // Example: the first value of a piece at local row 3, "ab",
                                      // makes `ends` [0, 0, 0] and then [0, 0, 0, 2].
                                      mine.ends.resize(local, int64_t(mine.bytes.size()));
                                      if (v.kind() == Kind::Text)
                                          mine.bytes.append(v.as_text());
                                      else
                                          append_text_form(v, mine.bytes);
                                      mine.ends.push_back(int64_t(mine.bytes.size()));
                                      break;
                                  }
                                  case OutType::Null:
                                      break;
                              }
                              // The misfit's cell stays invalid and is not counted, because `fits`
                              // is false.
                              if (!fits) out.error.emplace(e.key, misfit(at, v, col.type));
                          });
                          if (fits && present) {
                              col.validity[i / 8] |= uint8_t(1u << (i % 8));
                              ++mine.values;
                          }
                      });
        // Pads the rows after the piece's last value so every row has an end, which finish relies
        // on.
        for (size_t j = 0; j < taken_.size(); ++j)
            if (table.columns[j].type == OutType::String)
                out.columns[j].ends.resize(piece_rows, int64_t(out.columns[j].bytes.size()));
    }

    // Joins the pieces' strings, counts the nulls, and drops bitmaps that mark no null.
    void finish(Table& table, std::vector<PieceResult>& results) const {
        // A Null column counts no values, so its null_count equals the row count. A column with no
        // nulls drops its bitmap, and export passes null for it.
        for (size_t j = 0; j < taken_.size(); ++j) {
            OutColumn& col = table.columns[j];
            int64_t values = 0;
            for (PieceResult& r : results) values += r.columns[j].values;
            col.null_count = int64_t(rows_) - values;
            if (col.null_count == 0) col.validity = {};
            if (col.type != OutType::String) continue;
            size_t total = 0;
            for (PieceResult& r : results) total += r.columns[j].bytes.size();
            col.data.resize(total);
            // Each piece's ends are shifted by the bytes of the pieces before it. Example: piece 0
            // "ab" with ends [2, 2] and piece 1 "c" with ends [1] give data "abc" and offsets [0,
            // 2, 2, 3].
            size_t at = 0, row = 0;
            col.offsets[0] = 0;
            for (PieceResult& r : results) {
                PieceColumn& piece = r.columns[j];
                if (!piece.bytes.empty())
                    std::memcpy(col.data.data() + at, piece.bytes.data(), piece.bytes.size());
                for (int64_t end : piece.ends) col.offsets[++row] = int64_t(at) + end;
                at += piece.bytes.size();
                // Frees the piece's memory once it has been copied.
                piece = {};
            }
            // Above INT32_MAX bytes the 64-bit offsets stay, giving format "U". Otherwise they are
            // narrowed to 32 bits and the wide copy is freed.
            col.large_offsets = total > size_t(std::numeric_limits<int32_t>::max());
            if (!col.large_offsets) {
                col.narrow_offsets.assign(col.offsets.begin(), col.offsets.end());
                col.offsets = {};
            }
        }
    }

    const SheetData& sheet_;
    const TableRequest& request_;
    RecordReads reads_;
    std::vector<int32_t> slot_;    // sheet column -> position among the taken, or -1
    std::vector<uint16_t> taken_;  // the taken columns, in order
    // A type per taken slot from dtypes, or none when the column's kinds decide.
    std::vector<std::optional<OutType>> fixed_;
    // Entry index where each piece starts, plus one past the last.
    std::vector<size_t> piece_begin_;
    // Sheet row of table row 0.
    uint32_t first_row_ = 1;
    uint64_t rows_ = 0;
};

// ---- export: structs that keep the table alive until released ----

struct SchemaHolder {
    // child_list points into `children`, so `children` must not be resized once filled.
    TableRef table;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_list;
};

// Each child holds its own TableRef, so a consumer can move a child out and release it apart from
// its parent. Its name string lives in the table.
void release_child_schema(ArrowSchema* s) noexcept {
    delete static_cast<TableRef*>(s->private_data);
    s->release = nullptr;
}

// Releases the children still held; a moved-out child already has a null release and is skipped. A
// null release marks the parent released.
void release_schema(ArrowSchema* s) noexcept {
    auto* holder = static_cast<SchemaHolder*>(s->private_data);
    for (ArrowSchema& c : holder->children)
        if (c.release) c.release(&c);
    delete holder;
    s->release = nullptr;
}

struct ArrayHolder {
    TableRef table;
    // Up to three buffer pointers. A struct array uses only the first, which stays null because
    // the struct has no validity.
    const void* buffers[3] = {};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_list;
};

void release_array(ArrowArray* a) noexcept {
    auto* holder = static_cast<ArrayHolder*>(a->private_data);
    for (ArrowArray& c : holder->children)
        if (c.release) c.release(&c);
    delete holder;
    a->release = nullptr;
}

// A byte for the data buffer of a column of empty strings: some consumers refuse a null one.
const uint8_t kNoBytes[1] = {0};

// The buffers point into the table's vectors, and the holder's TableRef keeps them valid. A Null
// column exports no buffers.
void export_column(const TableRef& table, const OutColumn& col, ArrowArray& out) {
    auto holder = std::make_unique<ArrayHolder>();
    holder->table = table;
    const void* validity = col.validity.empty() ? nullptr : col.validity.data();
    out = ArrowArray{};
    out.length = table->rows;
    out.null_count = col.null_count;
    switch (col.type) {
        case OutType::Null:
            out.n_buffers = 0;
            break;
        case OutType::String:
            holder->buffers[0] = validity;
            // Picks the offset width that format_of declares in the schema.
            holder->buffers[1] = col.large_offsets ? static_cast<const void*>(col.offsets.data())
                                                   : col.narrow_offsets.data();
            holder->buffers[2] = col.data.empty() ? kNoBytes : col.data.data();
            out.n_buffers = 3;
            break;
        default:
            holder->buffers[0] = validity;
            holder->buffers[1] = col.data.empty() ? kNoBytes : col.data.data();
            out.n_buffers = 2;
    }
    out.buffers = holder->buffers;
    out.release = release_array;
    out.private_data = holder.release();
}

// Builds a struct array whose children are the columns. Each child's release is nulled first, so
// that on a throw only the children already exported are released, and the unique_ptr frees the
// holder.
void export_batch(const TableRef& table, ArrowArray* out) {
    auto holder = std::make_unique<ArrayHolder>();
    holder->table = table;
    size_t n = table->columns.size();
    holder->children.resize(n);
    holder->child_list.resize(n);
    ArrowArray* kids = holder->children.data();
    for (size_t j = 0; j < n; ++j) {
        holder->child_list[j] = &kids[j];
        kids[j].release = nullptr;
    }
    try {
        for (size_t j = 0; j < n; ++j) export_column(table, table->columns[j], kids[j]);
    } catch (...) {
        for (size_t j = 0; j < n; ++j)
            if (kids[j].release) kids[j].release(&kids[j]);
        throw;
    }
    *out = ArrowArray{};
    out->length = table->rows;
    out->n_buffers = 1;
    out->buffers = holder->buffers;  // a struct's one buffer, its validity: none
    out->n_children = int64_t(n);
    out->children = holder->child_list.data();
    out->release = release_array;
    out->private_data = holder.release();
}

// One batch holds the whole table; `done` is set once it has been handed out.
struct StreamState {
    TableRef table;
    bool done = false;
};

// Any exception becomes ENOMEM, because the stream callbacks report errno codes rather than throw.
int stream_schema(ArrowArrayStream* s, ArrowSchema* out) noexcept {
    try {
        export_schema(static_cast<StreamState*>(s->private_data)->table, out);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

// The first successful call exports the whole table. Later calls write a released array, which
// ends the stream. A failed export leaves `done` false, so the next call tries again.
int stream_next(ArrowArrayStream* s, ArrowArray* out) noexcept {
    auto* state = static_cast<StreamState*>(s->private_data);
    if (state->done) {
        *out = ArrowArray{};  // released: the end of the stream
        return 0;
    }
    try {
        export_batch(state->table, out);
    } catch (...) {
        return ENOMEM;
    }
    state->done = true;
    return 0;
}

// No error message is kept, so none is returned.
const char* stream_error(ArrowArrayStream*) noexcept { return nullptr; }

void release_stream(ArrowArrayStream* s) noexcept {
    delete static_cast<StreamState*>(s->private_data);
    s->release = nullptr;
}

}  // namespace

// The sorted read guard is held for the whole build, across both pool passes. The two overloads
// differ only in the RecordReads mode each cell's ReadGuard uses.
TableRef build_table(const SheetData& sheet, const TableRequest& request) {
    SortedReadGuard g(sheet);
    return Builder(sheet, request, RecordReads::Locked).build();
}

TableRef build_table(const SheetData& sheet, const TableRequest& request, StableReads) {
    SortedReadGuard g(sheet);
    return Builder(sheet, request, RecordReads::Stable).build();
}

// Exports a struct schema ("+s", empty name) with one nullable child per column. Each child holds
// a new TableRef copy. If an allocation throws partway, the children already made are released and
// the holder is freed.
void export_schema(const TableRef& table, ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->table = table;
    size_t n = table->columns.size();
    holder->children.resize(n);
    holder->child_list.resize(n);
    for (size_t j = 0; j < n; ++j) {
        holder->child_list[j] = &holder->children[j];
        holder->children[j].release = nullptr;
    }
    try {
        for (size_t j = 0; j < n; ++j) {
            const OutColumn& col = table->columns[j];
            ArrowSchema& c = holder->children[j];
            c = ArrowSchema{};
            c.format = format_of(col.type, col.large_offsets);
            c.name = col.name.c_str();
            c.flags = ARROW_FLAG_NULLABLE;
            c.private_data = new TableRef(table);
            c.release = release_child_schema;
        }
    } catch (...) {
        for (ArrowSchema& c : holder->children)
            if (c.release) c.release(&c);
        throw;
    }
    *out = ArrowSchema{};
    out->format = "+s";
    out->name = "";
    out->n_children = int64_t(n);
    out->children = holder->child_list.data();
    out->release = release_schema;
    out->private_data = holder.release();
}

// The stream owns a TableRef, so the table outlives the caller's handle until the stream is
// released.
void export_stream(const TableRef& table, ArrowArrayStream* out) {
    auto state = std::make_unique<StreamState>();
    state->table = table;
    *out = ArrowArrayStream{};
    out->get_schema = stream_schema;
    out->get_next = stream_next;
    out->get_last_error = stream_error;
    out->release = release_stream;
    out->private_data = state.release();
}

}  // namespace plexa::arrow
