/*
 * Caps the pool at one thread and reports how many threads a section may use.
 */
#include "core/pool.hpp"

#include <tbb/task_arena.h>

#include <cstdint>

namespace plexa {

void run_pool_on_calling_thread() {
    // Static, so it is made once and the one-thread limit holds for the rest of the process.
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
}

size_t worker_count() {
    return size_t(std::min<int64_t>(
        tbb::this_task_arena::max_concurrency(),
        int64_t(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism))));
}

}  // namespace plexa
