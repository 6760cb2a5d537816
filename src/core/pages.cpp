#include "core/pages.hpp"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace plexa
