// Memory straight from the system, for buffers and blocks that the allocator should not carve:
// mappings aligned to their own size class, and a hint for huge pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace plexa {

// `size` bytes (a multiple of the page size) starting at a multiple of `align` (a power of two,
// at least a page); nullptr when the system refuses. Untouched pages cost no memory.
void* map_aligned(size_t size, size_t align) noexcept;
void unmap(void* p, size_t size) noexcept;

// Asks for huge pages on the whole pages inside [p, p + n); a hint, failures are harmless.
void advise_huge_pages(void* p, size_t n) noexcept;

// Room for large arrays (a big sheet's entries): mapped in whole huge pages, advised for huge
// pages. Arrays given back while a KeepLargeArrays lives on the thread (a sheet's store being
// dropped) are kept for reuse, up to kLargeSpareBytes in all, so that the next large array (a
// report built again and again) finds its pages already faulted in and cleared; any other (the
// old room of an array that grew) goes back to the system at once. A kept array taken for a
// smaller one is cut to that size, the size its taker gives back. take_large throws
// std::bad_alloc when the system refuses.
constexpr size_t kLargeArray = size_t(4) << 20;
constexpr size_t kLargeSpareBytes = size_t(64) << 20;
void* take_large(size_t bytes);
void give_large(void* p, size_t bytes) noexcept;
class KeepLargeArrays {
  public:
    KeepLargeArrays() noexcept;
    ~KeepLargeArrays();
    KeepLargeArrays(const KeepLargeArrays&) = delete;
    KeepLargeArrays& operator=(const KeepLargeArrays&) = delete;
};
// Bytes of large arrays kept for reuse, for tests.
size_t large_spare_bytes() noexcept;

// An allocator that serves arrays of kLargeArray bytes and more from take_large, smaller ones
// from operator new.
template <typename T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes < kLargeArray ? ::operator new(bytes) : take_large(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kLargeArray)
            ::operator delete(p);
        else
            give_large(p, n * sizeof(T));
    }
    friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator&) noexcept {
        return true;
    }
};

}  // namespace plexa
