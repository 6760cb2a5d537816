// The export's output buffer: grows by half with realloc (which moves large blocks by remapping
// pages rather than copying), so a document never needs more than about 1.5 times its size while
// it is written, and the finished text can be trimmed to its exact size.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace plexa {

// Large output is written once front to back: huge pages save most of the page faults.
inline void advise_huge_pages(void* p, size_t n) noexcept {
    constexpr uintptr_t kPage = 4096;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

class JsonBuffer {
public:
    JsonBuffer() = default;
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;
    ~JsonBuffer() { std::free(data_); }

    void reserve(size_t n) {
        if (n > cap_) grow_to(n);
    }
    JsonBuffer& operator+=(char c) {
        if (size_ == cap_) grow_to(size_ + 1);
        data_[size_++] = c;
        return *this;
    }
    JsonBuffer& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    void append(const char* p, size_t n) {
        if (cap_ - size_ < n) grow_to(size_ + n);
        std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void append(const char* begin, const char* end) { append(begin, size_t(end - begin)); }

    // Shrinks the storage to the text's exact size.
    void trim() {
        if (size_ == cap_ || size_ == 0) return;
        if (char* p = static_cast<char*>(std::realloc(data_, size_))) {
            data_ = p;
            cap_ = size_;
        }
    }

    std::string_view view() const noexcept { return {data_, size_}; }
    size_t size() const noexcept { return size_; }

    // A reusable string for the value formatters, which write into std::string.
    std::string scratch;
    // Set by the writers of texts that carry bytes above 0x7F (nothing else can).
    bool non_ascii = false;

private:
    void grow_to(size_t need) {
        size_t cap = cap_ < 128 ? 128 : cap_ + cap_ / 2;
        if (cap < need) cap = need;
        char* p = static_cast<char*>(std::realloc(data_, cap));
        if (!p) throw std::bad_alloc();
        data_ = p;
        cap_ = cap;
        if (cap >= kHugeThreshold) advise_huge_pages(data_, cap);
    }

    static constexpr size_t kHugeThreshold = size_t(8) << 20;

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace plexa
