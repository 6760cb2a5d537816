// Memory straight from the system, for buffers and blocks that the allocator should not carve:
// mappings aligned to their own size class, and a hint for huge pages.
#pragma once

#include <cstddef>

namespace plexa {

// `size` bytes (a multiple of the page size) starting at a multiple of `align` (a power of two,
// at least a page); nullptr when the system refuses. Untouched pages cost no memory.
void* map_aligned(size_t size, size_t align) noexcept;
void unmap(void* p, size_t size) noexcept;

// Asks for huge pages on the whole pages inside [p, p + n); a hint, failures are harmless.
void advise_huge_pages(void* p, size_t n) noexcept;

}  // namespace plexa
