// The core test program allocates through its own operator new and delete (alloc_hooks.cpp), so a
// test can make the n-th allocation fail, count allocations, and see blocks that were never freed.
#pragma once

#include <atomic>

namespace alloc_hooks {

// The counters are constinit, so other files reach them directly rather than through the
// thread_local wrapper, which the undefined-behaviour sanitizer takes for a null pointer.

// Allocations this thread may still make before operator new throws; negative: no limit.
extern constinit thread_local long allocations_left;
// Allocations this thread has made.
extern constinit thread_local long thread_allocations;
// Blocks allocated and not yet freed, by every thread: a leak shows as a count that stays up.
extern std::atomic<long> live_blocks;

}  // namespace alloc_hooks
