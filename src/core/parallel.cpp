/*
 * Pins the pool to one thread, reports usable parallelism, and filters entries by key range with a
 * parallel scan of their keys.
 */
#include "core/parallel.hpp"

#include <tbb/task_arena.h>

namespace plexa {

void run_pool_on_calling_thread() {
    // Static, so the limit is set on the first call and held until the process exits.
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
}

size_t worker_count() {
    // The arena's width capped by the process-wide limit: an arena of 8 under a limit of 1 gives
    // 1.
    return size_t(std::min<int64_t>(tbb::this_task_arena::max_concurrency(),
                                    int64_t(tbb::global_control::active_value(
                                        tbb::global_control::max_allowed_parallelism))));
}

std::vector<CellRef> filter_by_range(const CellStore::Entries& entries,
                                     const KeyRange& range) {
    std::vector<size_t> hits = find_all(
        entries.size(),
        [&](size_t i) { return range.contains(Coordinate::from_key(entries[i].key)); },
        kKeyScanGrain);
    std::vector<CellRef> out;
    out.reserve(hits.size());
    for (size_t i : hits) out.emplace_back(entries[i].cell);
    return out;
}

}  // namespace plexa
