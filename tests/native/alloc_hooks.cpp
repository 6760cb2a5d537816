/*
 * Replaces the global operator new and delete for the test program, so every allocation passes
 * through allocate() and every free through release(). allocate() checks and spends this thread's
 * budget, counts the allocation for the thread, and raises live_blocks; release() lowers
 * live_blocks before freeing. The nothrow and array forms call the same pair, so one budget
 * governs every form: the throwing forms throw std::bad_alloc and the nothrow forms return null.
 */
#include "alloc_hooks.hpp"

#include <cstdlib>
#include <new>

namespace alloc_hooks {

thread_local constinit long allocations_left = -1;
thread_local constinit long thread_allocations = 0;
std::atomic<long> live_blocks{0};

namespace {

// A budget of 0 throws before malloc is reached, and a positive budget is spent one per call: with
// allocations_left = 2, the third allocation throws. A zero-byte request asks malloc for 1 byte.
void* allocate(std::size_t size) {
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    ++thread_allocations;
    if (void* p = std::malloc(size ? size : 1)) {
        ++live_blocks;
        return p;
    }
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    // A null delete leaves live_blocks as it was.
    if (!p) return;
    --live_blocks;
    std::free(p);
}

}  // namespace

}  // namespace alloc_hooks

// GCC takes the malloc/free pair inside the replacements for a mismatch once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return alloc_hooks::allocate(size); }
void* operator new[](std::size_t size) { return alloc_hooks::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return alloc_hooks::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { alloc_hooks::release(p); }
void operator delete[](void* p) noexcept { alloc_hooks::release(p); }
void operator delete(void* p, std::size_t) noexcept { alloc_hooks::release(p); }
void operator delete[](void* p, std::size_t) noexcept { alloc_hooks::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { alloc_hooks::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { alloc_hooks::release(p); }
#pragma GCC diagnostic pop
