// The shared cell record behind Cell handles and a sheet's cell store.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_value.hpp"
#include "core/coordinate.hpp"
#include "core/record_pool.hpp"
#include "core/shared.hpp"

namespace plexa {

// A cell's link: a URL or a place in the book ("#Sheet!A1"), checked by link_target_fault
// (core/sheet_view.hpp), with an optional tooltip (empty: none). Never changed once made, so
// copies of a cell share it.
struct Hyperlink {
    std::string target;
    std::string tooltip;
};

// Texts that most cells never carry live out of line, in the record pool's side word, so the
// common record stays at 32 bytes.
struct CellExtras {
    std::optional<std::string> formula;
    std::optional<std::string> style;
    std::optional<std::string> hidden_value;
    std::string data_type;  // a data type text that is not one of the one-letter codes
    std::shared_ptr<const Hyperlink> link;
};

// Every accessor below expects the caller to hold `lock` (shared to read, exclusive to write).
class CellData : public Counted {
  public:
    explicit CellData(Coordinate at, CellValue v = {}) noexcept
        : value(std::move(v)), code(data_type_code(value.kind())), column(at.column), row(at.row) {}

    // Records live in a process-wide pool (core/record_pool.hpp): no allocator header each, and
    // only ever on the heap, since the pool keeps their out-of-line texts.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* at) noexcept { return at; }  // for CellArena
    static void operator delete(void* p) noexcept;

    Coordinate coordinate() const noexcept { return {row, column}; }
    // Row and column deletion move a cell (see CellStore::delete_rows).
    void set_coordinate(Coordinate at) noexcept {
        row = at.row;
        column = at.column;
    }

    // Setting a value clears the formula and stores the code of the new kind.
    void set_value(CellValue v) noexcept {
        value = std::move(v);
        if (CellExtras* x = extras()) x->formula.reset();
        code = data_type_code(value.kind());
    }
    // The new text is made before anything changes, so a failed copy keeps the old one.
    void set_formula(std::string_view f) {
        std::string text(f);
        ensure_extras().formula = std::move(text);
        code = 'f';
    }
    void set_style(std::string_view s) {
        std::string text(s);
        ensure_extras().style = std::move(text);
    }
    void set_hidden_value(std::string_view s) {
        std::string text(s);
        ensure_extras().hidden_value = std::move(text);
    }
    void set_hyperlink(std::shared_ptr<const Hyperlink> link) {
        ensure_extras().link = std::move(link);
    }
    void set_data_type_code(char c) noexcept { code = c; }
    // Writes the value in place (`fill` sets it with CellValue::set_*) and its data type code: for
    // a record that has no formula yet (one just made).
    template <typename Fill>
    void fill_value(Fill&& fill) {
        fill(value);
        code = data_type_code(value.kind());
    }
    void set_data_type_text(std::string_view t);

    const std::optional<std::string>* formula() const noexcept {
        const CellExtras* x = extras();
        return x && x->formula ? &x->formula : nullptr;
    }
    const std::optional<std::string>* style() const noexcept {
        const CellExtras* x = extras();
        return x && x->style ? &x->style : nullptr;
    }
    const std::optional<std::string>* hidden_value() const noexcept {
        const CellExtras* x = extras();
        return x && x->hidden_value ? &x->hidden_value : nullptr;
    }
    // The cell's link, or null; shared, so that a caller may keep it past the lock.
    std::shared_ptr<const Hyperlink> hyperlink() const noexcept {
        const CellExtras* x = extras();
        return x ? x->link : nullptr;
    }
    std::string_view data_type() const noexcept {
        if (code != 0) return {&code, 1};
        const CellExtras* x = extras();
        return x ? std::string_view(x->data_type) : std::string_view();
    }
    // The out-of-line texts, or null when the cell never had any.
    CellExtras* extras() const noexcept { return static_cast<CellExtras*>(RecordPool::side(this)); }
    // A formula is present and the data type is exactly "f".
    bool is_formula() const noexcept { return code == 'f' && formula() != nullptr; }

    // A new record with the same fields.
    Ref<CellData> copy() const;

    mutable RwLock lock;
    [[no_unique_address]] CellValue value;  // its tail padding holds the fields below

  private:
    friend class Ref<CellData>;
    friend class CellArena;
    friend class CellReleaser;
    ~CellData();
    CellExtras& ensure_extras();

    char code;  // 's', 'n', 'b', 'd', 'f'; 0 when the data type is a longer text in extras
    uint16_t column;
    uint32_t row;
};

using CellRef = Ref<CellData>;

// Records made many at once by one thread (a worker reading host cells, a piece of bulk input):
// their room is carved from the pool side by side, a run at a time (one lock for each run rather
// than one a record, and stores that follow each other through memory). Room left over goes back
// when the batch ends. Not for sharing between threads.
class CellBatch {
  public:
    // `expected`: about how many records the batch makes, taken as the first run.
    explicit CellBatch(size_t expected = 0) noexcept : want_(expected) {}
    CellBatch(const CellBatch&) = delete;
    CellBatch& operator=(const CellBatch&) = delete;
    ~CellBatch();

    CellRef make(Coordinate at, CellValue value) {
        return CellRef::adopt(made(new (room()) CellData(at, std::move(value))));
    }
    // A record whose value `fill` writes in place (with CellValue::set_*), its one reference
    // left to the caller (for CellRef::adopt later): no value is made elsewhere to be copied in.
    // Should `fill` throw, the record goes again.
    template <typename Fill>
    CellData* make_counted_with(Coordinate at, Fill&& fill) {
        CellRef cell = CellRef::adopt(made(new (room()) CellData(at)));
        cell->fill_value(std::forward<Fill>(fill));
        return cell.leak();
    }

  private:
    // Room for the next record.
    void* room() {
        if (next_ == end_) next_run();
        return std::exchange(next_, next_ + sizeof(CellData));
    }
    static CellData* made(CellData* cell) noexcept {
        cell->retain_unshared();
        return cell;
    }
    static constexpr size_t kLot = 64, kMaxLot = 4096;
    void next_run();
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t want_;
};

// Drops references to many records, freeing those whose last reference it was in lots, one pool
// lock for each lot: a large store's teardown, where no other reference can be taken but from
// another one (see Counted::release_ref_from_owner). Not for sharing between threads.
class CellReleaser {
  public:
    CellReleaser() = default;
    CellReleaser(const CellReleaser&) = delete;
    CellReleaser& operator=(const CellReleaser&) = delete;
    ~CellReleaser() { flush(); }

    void drop(CellData* cell) noexcept {
        if (!cell->release_ref_from_owner()) return;
        cell->~CellData();
        gone_[count_++] = cell;
        if (count_ == kLot) flush();
    }

  private:
    static constexpr size_t kLot = 256;
    void flush() noexcept;
    void* gone_[kLot];
    size_t count_ = 0;
};

// Records made for one short use (the cells of a list read for one search), where nearly all die
// together: carved from whole blocks of the record pool, cheaper than one allocation each. Each
// record starts with a reference that the arena holds, so references taken meanwhile never free
// it; the arena destroys them all at once, so a record that must outlive it is copied out first.
class CellArena {
  public:
    CellArena() = default;
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;
    ~CellArena() { clear(); }

    CellData& make(Coordinate at, CellValue value);
    bool owns(const CellData* cell) const noexcept;
    // Destroys every record made here (no other reference to them may remain).
    void clear() noexcept;

  private:
    struct Block {
        char* first;
        size_t capacity;  // records
        size_t used;
        CellData* at(size_t i) const noexcept {
            return reinterpret_cast<CellData*>(first + i * sizeof(CellData));
        }
    };
    std::vector<Block> blocks_;
};

}  // namespace plexa
