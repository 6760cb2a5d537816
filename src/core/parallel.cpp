#include "core/parallel.hpp"

namespace plexa {

void run_pool_on_calling_thread() {
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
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
