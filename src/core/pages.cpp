#include "core/pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace plexa {

namespace {
constexpr uintptr_t kPage = 4096;
}

void* map_aligned(size_t size, size_t align) noexcept {
    // Map enough to contain an aligned run, then give back the unaligned head and the tail.
    size_t span = size + align - kPage;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (base + align - 1) & ~(uintptr_t(align) - 1);
    if (aligned > base) munmap(m, aligned - base);
    uintptr_t tail = aligned + size;
    if (base + span > tail) munmap(reinterpret_cast<void*>(tail), base + span - tail);
    return reinterpret_cast<void*>(aligned);
}

void unmap(void* p, size_t size) noexcept { munmap(p, size); }

void advise_huge_pages(void* p, size_t n) noexcept {
    uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t large_size(size_t bytes) noexcept { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Large arrays given back, kept for reuse: a few at most, their sizes together within
// kLargeSpareBytes.
struct LargeSpares {
    struct Room {
        void* p = nullptr;
        size_t size = 0;
    };
    std::mutex mutex;
    Room rooms[8];
    size_t bytes = 0;
};

thread_local int keeping = 0;  // KeepLargeArrays alive on this thread

LargeSpares& large_spares() noexcept {
    static LargeSpares* spares = new LargeSpares;  // never destroyed: arrays may outlive statics
    return *spares;
}

}  // namespace

void* take_large(size_t bytes) {
    size_t size = large_size(bytes);
    LargeSpares& s = large_spares();
    LargeSpares::Room kept;
    {
        // The smallest kept room that holds the array, if it is not more than twice its size.
        std::lock_guard g(s.mutex);
        LargeSpares::Room* best = nullptr;
        for (auto& r : s.rooms)
            if (r.p && r.size >= size && r.size <= 2 * size && (!best || r.size < best->size))
                best = &r;
        if (best) {
            kept = *best;
            s.bytes -= best->size;
            *best = {};
        }
    }
    if (kept.p) {
        // Cut to the size asked for: the caller gives back that size, and a longer tail would stay
        // mapped for the life of the process.
        if (kept.size > size) unmap(static_cast<char*>(kept.p) + size, kept.size - size);
        return kept.p;
    }
    void* p = map_aligned(size, kHugePage);
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, size);
    return p;
}

void give_large(void* p, size_t bytes) noexcept {
    size_t size = large_size(bytes);
    LargeSpares& s = large_spares();
    if (keeping > 0) {
        std::lock_guard g(s.mutex);
        if (s.bytes + size <= kLargeSpareBytes)
            for (auto& r : s.rooms)
                if (!r.p) {
                    r = {p, size};
                    s.bytes += size;
                    return;
                }
    }
    unmap(p, size);
}

KeepLargeArrays::KeepLargeArrays() noexcept { ++keeping; }
KeepLargeArrays::~KeepLargeArrays() { --keeping; }

size_t large_spare_bytes() noexcept {
    LargeSpares& s = large_spares();
    std::lock_guard g(s.mutex);
    return s.bytes;
}

}  // namespace plexa
