// What the written parts are made of: a growing byte buffer written through a cursor, and numbers
// as the format spells them. Texts are escapes.hpp's, cell references references.hpp's.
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

// A finite double in its shortest round-trip form (at most 24 bytes); -0 as 0.
char* put_number(char* p, double d) noexcept;

}  // namespace plexa::xlsx
