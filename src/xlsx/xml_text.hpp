// What the written parts are made of: a growing byte buffer written through a cursor, and the
// XML spellings of texts, numbers and cell references as the format wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/cursor.hpp"

namespace plexa::xlsx {

// Bytes written at the end through claim()/commit(), with room that grows without being cleared.
class PartBuffer {
  public:
    PartBuffer() = default;
    PartBuffer(PartBuffer&&) noexcept = default;
    PartBuffer& operator=(PartBuffer&&) noexcept = default;

    // Room for `n` more bytes: write through the pointer, then commit() the end.
    char* claim(size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void commit(char* end) noexcept { size_ = size_t(end - data_.get()); }
    void append(std::string_view s) { commit(put(claim(s.size()), s)); }
    PartBuffer& operator+=(std::string_view s) {
        append(s);
        return *this;
    }

    std::string_view view() const noexcept { return {data_.get(), size_}; }
    const char* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }

  private:
    void grow(size_t n);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// The most bytes put_text and put_attribute write for `n` bytes of text.
constexpr size_t text_room(size_t n) noexcept { return n * 7; }

// Text as element content: &, < and > as entities, a carriage return as a character reference
// (a parser would turn it into a line feed), and the characters XML 1.0 cannot hold (controls
// other than tab and line feed, U+FFFE, U+FFFF) as _xHHHH_; an underscore that would read as
// the start of such an escape as _x005F_, so that readers decode exactly the text given.
char* put_text(char* p, std::string_view text) noexcept;
// The same for an attribute value in double quotes: quotation marks, tabs and line feeds as
// references too (a parser would turn the last two into spaces).
char* put_attribute(char* p, std::string_view text) noexcept;

// A finite double in its shortest round-trip form (at most 24 bytes); -0 as 0.
char* put_number(char* p, double d) noexcept;

// "AB12": column letters, then the row (at most 10 bytes for the format's range).
char* put_cell_ref(char* p, uint32_t row, uint32_t column) noexcept;

}  // namespace plexa::xlsx
