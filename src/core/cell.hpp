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
#include "core/shared.hpp"

namespace plexa {

// Texts that most cells never carry live out of line, so the common record stays at 40 bytes.
struct CellExtras {
    std::optional<std::string> formula;
    std::optional<std::string> style;
    std::optional<std::string> hidden_value;
    std::string data_type;  // a data type text that is not one of the one-letter codes
};

// Every accessor below expects the caller to hold `lock` (shared to read, exclusive to write).
class CellData : public Counted {
  public:
    explicit CellData(Coordinate at, CellValue v = {}) noexcept
        : value(std::move(v)), code(data_type_code(value.kind())), column(at.column), row(at.row) {}

    Coordinate coordinate() const noexcept { return {row, column}; }
    // Row and column deletion move a cell (see CellStore::delete_rows).
    void set_coordinate(Coordinate at) noexcept {
        row = at.row;
        column = at.column;
    }

    // Setting a value clears the formula and stores the code of the new kind.
    void set_value(CellValue v) noexcept {
        value = std::move(v);
        if (extras) extras->formula.reset();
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
    void set_data_type_code(char c) noexcept { code = c; }
    void set_data_type_text(std::string_view t);

    const std::optional<std::string>* formula() const noexcept {
        return extras && extras->formula ? &extras->formula : nullptr;
    }
    const std::optional<std::string>* style() const noexcept {
        return extras && extras->style ? &extras->style : nullptr;
    }
    const std::optional<std::string>* hidden_value() const noexcept {
        return extras && extras->hidden_value ? &extras->hidden_value : nullptr;
    }
    std::string_view data_type() const noexcept {
        if (code != 0) return {&code, 1};
        return extras ? std::string_view(extras->data_type) : std::string_view();
    }
    // A formula is present and the data type is exactly "f".
    bool is_formula() const noexcept { return code == 'f' && formula() != nullptr; }

    // A new record with the same fields.
    Ref<CellData> copy() const;

    mutable RwLock lock;
    [[no_unique_address]] CellValue value;  // its tail padding holds the fields below

  private:
    CellExtras& ensure_extras() {
        if (!extras) extras = std::make_unique<CellExtras>();
        return *extras;
    }

    char code;  // 's', 'n', 'b', 'd', 'f'; 0 when the data type is a longer text in extras
    uint16_t column;
    uint32_t row;
    std::unique_ptr<CellExtras> extras;
};

using CellRef = Ref<CellData>;

// Records made in blocks for one short use (the cells of a list read for one search), where
// nearly all die together: cheaper than one allocation each. Each record starts with a reference
// that the arena holds, so references taken meanwhile never free it; the arena destroys them all
// at once, so a record that must outlive it is copied out first.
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
        std::unique_ptr<std::byte[]> bytes;
        size_t capacity = 0;  // records
        size_t used = 0;
        CellData* at(size_t i) const noexcept {
            return reinterpret_cast<CellData*>(bytes.get()) + i;
        }
    };
    std::vector<Block> blocks_;
};

}  // namespace plexa
