/*
 * Parses the JSON text with simdjson's DOM parser and rebuilds the sheet list, checking the
 * document's shape strictly as it goes. Importer walks from the document to its sheets and then to
 * each sheet's merges, cells, row and column dimensions and comments. Each object is read through
 * for_each_field with a Keys set that rejects unknown or repeated keys and reports missing ones,
 * and each array is read through for_each_item. Path is the state they share: every level pushes a
 * segment before reading and pops it after, so a fail() at any depth throws an Error of kind Value
 * prefixed with the location. The first fault ends the import by that exception, so no partly
 * built list is returned.
 */
#include "core/json_import.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace plexa {

namespace {

namespace dom = simdjson::dom;
using simdjson::error_code;

// Where the reader is in the document, kept as segments and written out only for a message.
class Path {
  public:
    void key(std::string_view k) { segs_.push_back({k, 0, Seg::Key}); }
    void index(size_t i) { segs_.push_back({{}, i, Seg::Index}); }
    void member(std::string_view k) { segs_.push_back({k, 0, Seg::Member}); }
    // Rewrites the last segment in place, so an array walk pushes one Index segment and updates it
    // per item; the last segment must exist and be an Index.
    void set_index(size_t i) noexcept { segs_.back().index = i; }
    void pop() noexcept { segs_.pop_back(); }

    // Example: key "sheets", index 2, key "cells", index 17, key "row" gives
    // "sheets[2].cells[17].row", and a member segment for key 5 adds ["5"].
    std::string text() const {
        std::string t;
        for (const Seg& s : segs_) {
            switch (s.kind) {
                case Seg::Key:
                    if (!t.empty()) t += '.';
                    t += s.key;
                    break;
                case Seg::Index:
                    t += '[' + std::to_string(s.index) + ']';
                    break;
                case Seg::Member:
                    t += "[\"";
                    t += s.key;
                    t += "\"]";
                    break;
            }
        }
        // An empty path means the fault lies in the document as a whole, for example text that
        // does not parse.
        return t.empty() ? "document" : t;
    }

  private:
    struct Seg {
        // Key segments view the static name tables and Member segments view the parsed document,
        // so text() is only meaningful while the parser that run() owns is alive.
        std::string_view key;
        size_t index;
        enum Kind : uint8_t { Key, Index, Member } kind;
    };
    std::vector<Seg> segs_;
};

// The keys of one object: which were seen, so that a repeated, unknown or missing key is caught.
template <size_t N>
class Keys {
  public:
    // Only a reference to `names` is kept, so the array must outlive this object; every caller
    // here passes one of the constexpr tables below.
    explicit Keys(const std::array<std::string_view, N>& names) : names_(names) {}
    // The position of `key` among the names, or N when it is not one of them.
    size_t find(std::string_view key) const noexcept {
        for (size_t i = 0; i < N; ++i)
            if (names_[i] == key) return i;
        return N;
    }
    // The seen set is one bit per position in a 32-bit mask, so N must stay at most 32; the
    // largest table here has 7 names.
    bool seen(size_t i) const noexcept { return seen_ >> i & 1; }
    void mark(size_t i) noexcept { seen_ |= uint32_t(1) << i; }
    std::string_view name(size_t i) const noexcept { return names_[i]; }

  private:
    const std::array<std::string_view, N>& names_;
    uint32_t seen_ = 0;
};

// A key's position in its table is the case number that the switch statements use, and also its
// bit in an optional mask. Reordering a table means changing both, for example cell()'s mask bits
// 3, 5 and 6 for formula, style_id and hidden_value.
constexpr std::array<std::string_view, 1> kDocumentKeys = {"sheets"};
constexpr std::array<std::string_view, 7> kSheetKeys = {
    "name",           "sheet_state",       "merge_cells", "cells",
    "row_dimensions", "column_dimensions", "comments"};
constexpr std::array<std::string_view, 7> kCellKeys = {
    "row", "column", "value", "formula", "data_type", "style_id", "hidden_value"};
constexpr std::array<std::string_view, 2> kRowDimsKeys = {"rows", "default_height"};
constexpr std::array<std::string_view, 2> kColumnDimsKeys = {"columns", "default_width"};
constexpr std::array<std::string_view, 5> kRowKeys = {"row_num", "height", "hidden", "collapsed",
                                                      "level"};
constexpr std::array<std::string_view, 5> kColumnKeys = {"col_num", "width", "hidden", "collapsed",
                                                         "level"};
constexpr std::array<std::string_view, 4> kCommentKeys = {"row", "column", "author", "text"};

// These double as failure messages: kRowRange is reused for a record's "level", kColumnRange for
// every column number.
constexpr const char* kRowRange = "expected an integer from 0 to 4294967295";
constexpr const char* kColumnRange = "expected an integer from 0 to 65535";

// A cell's value as read, before its data type says what a string or null stands for.
struct RawValue {
    enum Kind : uint8_t { Null, Bool, Integer, Number, String } kind = Null;
    bool boolean = false;
    CellValue number;
    // A view into the parser's memory, valid only while run() is still on the stack.
    std::string_view text;
};

class Importer {
  public:
    // simdjson::padded_string copies the text into a buffer with the trailing padding the parser
    // requires, so `text` itself needs none.
    SheetListRef run(std::string_view text) {
        // The parser picks the fastest kernel this processor runs (the on-demand front end would
        // be fixed at the build's baseline instruction set).
        simdjson::padded_string padded(text.data(), text.size());
        dom::parser parser;
        dom::element doc;
        // A parse failure fails with the empty path, giving a message such as "document: not valid
        // JSON (...)".
        check(parser.parse(padded).get(doc));
        SheetListRef list = SheetListRef::make();
        Keys keys(kDocumentKeys);
        // "sheets" is the one key and is required; sheets are adopted in array order.
        for_each_field(object(doc), keys, [&](size_t, dom::element v) {
            for_each_item(array(v),
                          [&](dom::element sheet_value) { list->adopt(sheet(sheet_value)); });
        });
        return list;
    }

  private:
    // Throws with the path as it stands at the call, so callers push a segment first when the
    // fault belongs to a child.
    [[noreturn]] void fail(std::string_view what) const {
        throw Error(Error::Value, path_.text() + ": " + std::string(what));
    }
    void check(error_code e) const {
        if (e) fail(std::string("not valid JSON (") + simdjson::error_message(e) + ")");
    }
    // A type mismatch says what was expected; anything else is broken JSON.
    void expect(error_code e, std::string_view expected) const {
        // fail() never returns, so no case falls through into the next.
        switch (e) {
            case simdjson::SUCCESS:
                return;
            case simdjson::INCORRECT_TYPE:
            case simdjson::NUMBER_OUT_OF_RANGE:
            case simdjson::NUMBER_ERROR:
                fail(expected);
            default:
                check(e);
        }
    }

    dom::object object(dom::element v) {
        dom::object o;
        expect(v.get_object().get(o), "expected an object");
        return o;
    }
    dom::array array(dom::element v) {
        dom::array a;
        expect(v.get_array().get(a), "expected an array");
        return a;
    }
    std::string_view string(dom::element v) {
        std::string_view s;
        expect(v.get_string().get(s), "expected a string");
        return s;
    }
    bool boolean(dom::element v) {
        bool b;
        expect(v.get_bool().get(b), "expected true or false");
        return b;
    }
    // Any error that expect maps, and any value above max, yields the same `expected` text; for
    // example 70000 as a column gives kColumnRange.
    uint64_t unsigned_int(dom::element v, uint64_t max, const char* expected) {
        uint64_t n;
        expect(v.get_uint64().get(n), expected);
        if (n > max) fail(expected);
        return n;
    }
    // The narrowing cast loses nothing because unsigned_int already rejected values above
    // UINT32_MAX.
    uint32_t row_number(dom::element v) { return uint32_t(unsigned_int(v, UINT32_MAX, kRowRange)); }
    uint16_t column_number(dom::element v) {
        return uint16_t(unsigned_int(v, UINT16_MAX, kColumnRange));
    }
    // A size: a number, or null for one that is not finite (the export writes those as null).
    double size(dom::element v) {
        if (v.is_null()) return std::nan("");
        double d;
        expect(v.get_double().get(d), "expected a number or null");
        return d;
    }

    // Calls body(position, value) for each field of `o` under its key, each key once; then
    // checks that every key of `keys` was there, except those `optional` allows.
    template <size_t N, typename Body>
    void for_each_field(dom::object o, Keys<N>& keys, Body&& body, uint32_t optional = 0) {
        for (dom::key_value_pair field : o) {
            std::string_view key = field.key;
            size_t i = keys.find(key);
            // These two checks fail before the key is pushed, so the path names the enclosing
            // object, as in "sheets[0]: unknown key \"x\"".
            if (i == N) fail("unknown key \"" + std::string(key) + "\"");
            if (keys.seen(i)) fail("repeated key \"" + std::string(key) + "\"");
            keys.mark(i);
            path_.key(keys.name(i));
            body(i, field.value);
            path_.pop();
        }
        // Runs after all fields, so a missing key is reported at the object's own path; bit i of
        // `optional` exempts position i, and cell() passes 104, exempting positions 3, 5 and 6.
        for (size_t i = 0; i < N; ++i)
            if (!keys.seen(i) && !(optional >> i & 1))
                fail("missing key \"" + std::string(keys.name(i)) + "\"");
    }

    template <typename Body>
    void for_each_item(dom::array a, Body&& body) {
        size_t n = 0;
        // The index segment is pushed even for an empty array and popped after, keeping push and
        // pop balanced.
        path_.index(0);
        for (dom::element item : a) {
            path_.set_index(n++);
            body(item);
        }
        path_.pop();
    }

    // Parts go into locals and the sheet is built only after the loop, because the keys may arrive
    // in any order; all seven sheet keys are required.
    SheetRef sheet(dom::element v) {
        std::string name, state;
        std::vector<MergeRange> merges;
        std::vector<CellRef> cells;
        RowDimensions rows;
        ColumnDimensions columns;
        std::vector<CommentRef> comments;
        Keys keys(kSheetKeys);
        for_each_field(object(v), keys, [&](size_t i, dom::element f) {
            switch (i) {
                case 0:
                    name = string(f);
                    break;
                case 1:
                    state = string(f);
                    break;
                case 2:
                    for_each_item(array(f), [&](dom::element r) { merges.push_back(merge(r)); });
                    break;
                case 3:
                    read_cells(array(f), cells);
                    break;
                case 4:
                    row_dimensions(object(f), rows);
                    break;
                case 5:
                    column_dimensions(object(f), columns);
                    break;
                default:
                    for_each_item(array(f),
                                  [&](dom::element c) { comments.push_back(comment(c)); });
                    break;
            }
        });
        SheetRef s =
            SheetRef::make(std::move(name), std::move(state), std::move(merges), std::move(cells));
        s->row_dimensions = std::move(rows);
        s->column_dimensions = std::move(columns);
        s->comments = std::move(comments);
        return s;
    }

    // Four elements exactly: a fifth fails at its own index, and fewer fail after the loop at the
    // merge's own path, as with [1,2,3] at "merge_cells[0]".
    MergeRange merge(dom::element v) {
        MergeRange r{};
        size_t n = 0;
        for_each_item(array(v), [&](dom::element x) {
            switch (n++) {
                case 0:
                    r.start_row = row_number(x);
                    break;
                case 1:
                    r.end_row = row_number(x);
                    break;
                case 2:
                    r.start_col = column_number(x);
                    break;
                case 3:
                    r.end_col = column_number(x);
                    break;
                default:
                    fail("expected 4 numbers: start row, end row, start column, end column");
            }
        });
        if (n != 4) fail("expected 4 numbers: start row, end row, start column, end column");
        return r;
    }

    // Walks the array directly rather than through for_each_item, so that the position n can also
    // count the cells for the ordering test below.
    void read_cells(dom::array a, std::vector<CellRef>& cells) {
        // Every cell of this array is made through this one batch, which cell() passes on to
        // records.make.
        CellBatch records;
        std::unordered_set<uint64_t> keys_seen;
        uint64_t last_key = 0;
        bool ascending = true;
        size_t n = 0;
        path_.index(0);
        cells.reserve(a.size());
        for (dom::element item : a) {
            path_.set_index(n);
            CellRef c = cell(item, records);
            // The export writes cells in row-major order; only a document in another order
            // needs the set to find a repeated place.
            uint64_t key = c->coordinate().key();
            // While keys strictly increase no two can be equal, so no set is kept. At the first
            // key that is not greater, the set is filled with every earlier cell and used from
            // then on. Trace 5, 9, 7, 9: at 7 the set becomes {5, 9} and 7 is added, then the
            // second 9 fails. With 5, 9, 9 the repeat is caught at once, because 9 is already
            // among the earlier keys.
            if (ascending && n > 0 && key <= last_key) {
                ascending = false;
                for (const CellRef& earlier : cells) keys_seen.insert(earlier->coordinate().key());
            }
            if (!ascending && !keys_seen.insert(key).second)
                fail("a second cell at the same row and column");
            last_key = key;
            cells.push_back(std::move(c));
            ++n;
        }
        path_.pop();
    }

    // Row, column, value and data_type are required; the value is resolved only after the loop,
    // because data_type may follow value in the object.
    CellRef cell(dom::element v, CellBatch& records) {
        uint32_t row = 0;
        uint16_t column = 0;
        RawValue raw;
        std::optional<std::string_view> formula, style, hidden;
        std::string_view data_type;
        Keys keys(kCellKeys);
        constexpr uint32_t kOptional = 1 << 3 | 1 << 5 | 1 << 6;
        for_each_field(
            object(v), keys,
            [&](size_t i, dom::element f) {
                switch (i) {
                    case 0:
                        row = row_number(f);
                        break;
                    case 1:
                        column = column_number(f);
                        break;
                    case 2:
                        raw = raw_value(f);
                        break;
                    case 3:
                        formula = string(f);
                        break;
                    case 4:
                        data_type = string(f);
                        break;
                    case 5:
                        style = string(f);
                        break;
                    default:
                        hidden = string(f);
                        break;
                }
            },
            kOptional);

        CellValue value;
        switch (raw.kind) {
            case RawValue::Null:
                // Null stands for a NaN number only under "n"; under any other type the
                // default-constructed CellValue is kept.
                if (data_type == "n") value = CellValue::number(std::nan(""));
                break;
            case RawValue::Bool:
                value = CellValue::boolean(raw.boolean);
                break;
            case RawValue::Integer:
            case RawValue::Number:
                value = std::move(raw.number);
                break;
            case RawValue::String:
                if (data_type == "d") {
                    DateTime dt;
                    if (!parse_json_datetime(raw.text, dt)) {
                        // for_each_field has already popped "value", so it is pushed again to aim
                        // the message at it; no pop is needed because fail() throws.
                        path_.key("value");
                        fail(
                            "expected a date-time such as \"2024-03-01T09:30:00\" (the data "
                            "type is \"d\")");
                    }
                    value = CellValue::datetime(dt);
                } else {
                    value = CellValue::text(raw.text);
                }
                break;
        }
        CellRef c = records.make({row, column}, std::move(value));
        if (formula) c->set_formula(*formula);
        // The data type text is set on every cell as given, whatever kind the value took.
        c->set_data_type_text(data_type);
        if (style) c->set_style(*style);
        if (hidden) c->set_hidden_value(*hidden);
        return c;
    }

    // The element's own type selects the branch, so each value_unsafe() call reads a type already
    // known to match.
    RawValue raw_value(dom::element v) {
        RawValue raw;
        bool ok = true;
        switch (v.type()) {
            case dom::element_type::NULL_VALUE:
                break;
            case dom::element_type::BOOL:
                raw.kind = RawValue::Bool;
                raw.boolean = boolean(v);
                break;
            case dom::element_type::STRING:
                raw.kind = RawValue::String;
                raw.text = string(v);
                break;
            case dom::element_type::INT64:
                raw.kind = RawValue::Number;
                // Both integer element types are recorded as Number; a false result from
                // integer_value fails after the switch, with the path at "value".
                ok = integer_value(int64_t(v.get_int64().value_unsafe()), raw.number);
                break;
            case dom::element_type::UINT64:
                raw.kind = RawValue::Number;
                ok = integer_value(uint64_t(v.get_uint64().value_unsafe()), raw.number);
                break;
            case dom::element_type::DOUBLE:
                raw.kind = RawValue::Number;
                raw.number = CellValue::number(v.get_double().value_unsafe());
                break;
            // Arrays and objects land here.
            default:
                fail("expected a string, number, true, false or null");
        }
        if (!ok) fail("the integer fits neither 32 bits nor a double exactly");
        return raw;
    }

    // A member key of "rows" or "columns": the record's number in decimal.
    uint64_t member_number(std::string_view key, uint64_t max, const char* what) {
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
        if (key.empty() || ec != std::errc() || end != key.data() + key.size() || n > max ||
            (key.size() > 1 && key[0] == '0'))
            fail(what);
        return n;
    }

    // The shared shape of "row_dimensions" and "column_dimensions".
    template <typename Map, typename Record, size_t N>
    void dimensions(dom::object o, const std::array<std::string_view, 2>& names,
                    const std::array<std::string_view, N>& record_names, uint64_t max,
                    const char* range, const char* key_range, Map& map, double& default_size) {
        // Position 1 is the default size, which is required, while position 0 ("rows" or
        // "columns") is exempted by the mask 1 passed at the end.
        Keys keys(names);
        for_each_field(
            o, keys,
            [&](size_t i, dom::element f) {
                if (i == 1) {
                    default_size = size(f);
                    return;
                }
                for (dom::key_value_pair field : object(f)) {
                    std::string_view key = field.key;
                    // Pushed before the key is parsed, so a bad key is reported as, for example,
                    // row_dimensions.rows["07"].
                    path_.member(key);
                    uint64_t num = member_number(key, max, key_range);
                    // A member number already in the map fails here, before its record is read.
                    if (map.count(typename Map::key_type(num)))
                        fail("a second record for this number");
                    // Zero-initialized, then filled from all five record keys, which are all
                    // required because no optional mask is passed.
                    Record r{};
                    Keys rk(record_names);
                    for_each_field(object(field.value), rk, [&](size_t k, dom::element x) {
                        switch (k) {
                            case 0:
                                // The record's own number must equal its member key; for example
                                // member "4" with row_num 5 fails.
                                if (unsigned_int(x, max, range) != num)
                                    fail("does not match the number of its key");
                                break;
                            case 1:
                                set_size(r, size(x));
                                break;
                            case 2:
                                r.hidden = boolean(x);
                                break;
                            case 3:
                                r.collapsed = boolean(x);
                                break;
                            default:
                                // The level takes the row range for columns too.
                                r.level = uint32_t(unsigned_int(x, UINT32_MAX, kRowRange));
                                break;
                        }
                    });
                    // The number comes first in the export, but a record may list it anywhere.
                    set_number(r, num);
                    map.emplace(typename Map::key_type(num), r);
                    path_.pop();
                }
            },
            1);  // "rows" / "columns" only when there are records
    }
    // These overloads pick the field by record type, so one dimensions template serves both rows
    // and columns.
    static void set_size(RowDimension& r, double d) noexcept { r.height = d; }
    static void set_size(ColumnDimension& r, double d) noexcept { r.width = d; }
    static void set_number(RowDimension& r, uint64_t n) noexcept { r.row_num = uint32_t(n); }
    static void set_number(ColumnDimension& r, uint64_t n) noexcept { r.col_num = uint16_t(n); }

    void row_dimensions(dom::object o, RowDimensions& d) {
        dimensions<decltype(d.rows), RowDimension>(
            o, kRowDimsKeys, kRowKeys, UINT32_MAX, kRowRange,
            "expected a row number from 0 to 4294967295 as the key", d.rows, d.default_height);
    }
    void column_dimensions(dom::object o, ColumnDimensions& d) {
        dimensions<decltype(d.columns), ColumnDimension>(
            o, kColumnDimsKeys, kColumnKeys, UINT16_MAX, kColumnRange,
            "expected a column number from 0 to 65535 as the key", d.columns, d.default_width);
    }

    // All four comment keys are required.
    CommentRef comment(dom::element v) {
        uint32_t row = 0;
        uint16_t column = 0;
        std::string author, text;
        Keys keys(kCommentKeys);
        for_each_field(object(v), keys, [&](size_t i, dom::element f) {
            switch (i) {
                case 0:
                    row = row_number(f);
                    break;
                case 1:
                    column = column_number(f);
                    break;
                case 2:
                    author = string(f);
                    break;
                default:
                    text = string(f);
                    break;
            }
        });
        return CommentRef::make(Coordinate{row, column}, std::move(author), std::move(text));
    }

    Path path_;
};

}  // namespace

// Each call builds a fresh Importer, so the path starts empty and no state carries over between
// imports.
SheetListRef import_json(std::string_view text) { return Importer().run(text); }

}  // namespace plexa
