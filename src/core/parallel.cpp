#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace plexa {

namespace {
constexpr size_t kGrain = 16384;  // below this many entries a scan stays on the calling thread
}

std::vector<CellRef> filter_by_range(const std::vector<CellStore::Entry>& entries,
                                     const KeyRange& range) {
    using Hits = std::vector<const CellStore::Entry*>;
    auto scan = [&](const tbb::blocked_range<size_t>& r, Hits hits) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            if (range.contains(Coordinate::from_key(entries[i].key))) hits.push_back(&entries[i]);
        return hits;
    };
    Hits hits;
    if (entries.size() < kGrain) {
        hits = scan({0, entries.size()}, {});
    } else {
        // parallel_reduce joins left before right, so the hits keep entry order.
        hits = tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, entries.size(), kGrain), Hits{}, scan,
            [](Hits left, const Hits& right) {
                left.insert(left.end(), right.begin(), right.end());
                return left;
            });
    }
    std::vector<CellRef> out;
    out.reserve(hits.size());
    for (const auto* e : hits) out.emplace_back(e->cell);
    return out;
}

}  // namespace plexa
