#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace plexa {

namespace {

constexpr size_t kGrain = 16384;  // below this many entries a scan stays on the calling thread

using Hits = std::vector<const CellStore::Entry*>;

// The body form of parallel_reduce: each body appends to its own hits, so nothing is copied per
// subrange (the functional form hands the running value in by const reference). A body sees its
// subranges left to right and join() appends the right neighbour's hits, so entry order is kept.
struct RangeScan {
    const std::vector<CellStore::Entry>& entries;
    const KeyRange& range;
    Hits hits;

    RangeScan(const std::vector<CellStore::Entry>& e, const KeyRange& r) : entries(e), range(r) {}
    RangeScan(RangeScan& other, tbb::split) : entries(other.entries), range(other.range) {}

    void operator()(const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            if (range.contains(Coordinate::from_key(entries[i].key))) hits.push_back(&entries[i]);
    }
    void join(RangeScan& right) { hits.insert(hits.end(), right.hits.begin(), right.hits.end()); }
};

}  // namespace

std::vector<CellRef> filter_by_range(const std::vector<CellStore::Entry>& entries,
                                     const KeyRange& range) {
    RangeScan scan(entries, range);
    if (entries.size() < kGrain)
        scan({0, entries.size()});
    else
        tbb::parallel_reduce(tbb::blocked_range<size_t>(0, entries.size(), kGrain), scan);
    std::vector<CellRef> out;
    out.reserve(scan.hits.size());
    for (const auto* e : scan.hits) out.emplace_back(e->cell);
    return out;
}

}  // namespace plexa
