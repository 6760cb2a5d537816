/*
 * Grows a PartBuffer's storage and writes doubles as text, with zero of either sign as a single
 * '0'.
 */
#include "xlsx/part_buffer.hpp"

#include <algorithm>
#include <charconv>
#include <new>

namespace plexa::xlsx {

void PartBuffer::grow(size_t n) {
    // The buffer at least doubles and is never under 4096 bytes: with 5000 used of 8192 and 4000
    // more needed, the new capacity is max(9000, 16384, 4096) = 16384.
    size_t capacity = std::max({size_ + n, capacity_ * 2, size_t(4096)});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

char* put_number(char* p, double d) noexcept {
    if (d == 0) {
        *p = '0';
        return p + 1;
    }
    return std::to_chars(p, p + 24, d).ptr;
}

}  // namespace plexa::xlsx
