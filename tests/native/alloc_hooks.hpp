// The core test program allocates through its own operator new and delete (alloc_hooks.cpp), so a
// test can make the n-th allocation fail, count allocations, and see blocks that were never freed.
#pragma once

#include <atomic>

namespace alloc_hooks {

// constinit: a constant initialiser, so other files reach the variables directly and not through
// the TLS wrapper, around whose null check GCC 12's UBSan instrumentation misreads a flag.

// Allocations this thread may still make before operator new throws; negative: no limit.
extern thread_local constinit long allocations_left;
// Allocations this thread has made.
extern thread_local constinit long thread_allocations;
// Blocks allocated and not yet freed, by every thread: a leak shows as a count that stays up.
extern std::atomic<long> live_blocks;

}  // namespace alloc_hooks
