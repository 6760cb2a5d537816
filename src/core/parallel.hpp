// Data-parallel scans over positions 0..n on the process-wide worker pool: the lowest passing
// position, and every passing position (or a value made from it) in order. The range filter of
// a sheet's listing is built on them.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/cell_store.hpp"

namespace plexa {

// The first exception thrown by any piece of a parallel section, kept for the calling thread. An
// exception must never leave a piece: oneTBB does not unwind a reduction's joins cleanly, so a
// throwing piece records its exception here, later pieces are skipped, and the caller rethrows it
// once the pool is done with every piece.
class PieceFailure {
  public:
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
    // Runs `piece`; an exception is recorded (the first one wins) instead of escaping.
    template <typename Piece>
    void guard(Piece&& piece) noexcept {
        if (failed()) return;
        try {
            piece();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }
    // On the calling thread, after the parallel section: rethrows what a piece threw.
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

  private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Runs fn(i) for every i in [0, n) on the pool, pieces of at least `grain` positions (the whole
// range on the calling thread when it is no longer than one piece). The first exception thrown by
// any fn is rethrown here after every piece has ended; pieces not yet started are skipped.
template <typename Fn>
void for_each_index(size_t n, Fn&& fn, size_t grain = 1) {
    grain = std::max<size_t>(grain, 1);
    if (n <= grain) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    PieceFailure failure;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          failure.guard([&] {
                              for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
                          });
                      });
    failure.rethrow();
}

// Pieces of work handed to the pool while the calling thread goes on with its own. wait() returns
// once every piece has ended and rethrows the first exception one threw; a group dropped without
// wait() still waits for its pieces (and drops their exceptions), so nothing it handed out outlives
// it.
class TaskGroup {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { group_.wait(); }

    template <typename Fn>
    void run(Fn&& fn) {
        group_.run([this, fn = std::forward<Fn>(fn)] { failure_.guard(fn); });
    }
    void wait() {
        group_.wait();
        failure_.rethrow();
    }

  private:
    PieceFailure failure_;
    tbb::task_group group_;
};

// Up to this many positions a scan stays on the calling thread: handing pieces to the pool costs
// more than a short scan. Tests pass a smaller grain to force many pieces.
inline constexpr size_t kScanGrain = 2048;

// The lowest position in [0, n) that passes `test`, whatever order the workers test in. Pieces
// share the lowest match found so far: a piece that starts beyond it is skipped and a scan stops
// once it reaches it. `test(i)` runs on worker threads (the first `grain` positions on the
// caller's).
template <typename Test>
std::optional<size_t> find_first(size_t n, Test&& test, size_t grain = kScanGrain) {
    grain = std::max<size_t>(grain, 1);
    if (n <= grain) {
        for (size_t i = 0; i < n; ++i)
            if (test(i)) return i;
        return std::nullopt;
    }
    // The first piece is scanned here before the pool is woken: a match near the start is then
    // found in the time of a short scan, not of a hand-over to the workers.
    for (size_t i = 0; i < grain; ++i)
        if (test(i)) return i;
    std::atomic<size_t> lowest{n};
    tbb::parallel_for(
        tbb::blocked_range<size_t>(grain, n, grain),
        [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                size_t known = lowest.load(std::memory_order_relaxed);
                if (i >= known) return;
                if (!test(i)) continue;
                while (i < known &&
                       !lowest.compare_exchange_weak(known, i, std::memory_order_relaxed)) {
                }
                return;
            }
        },
        tbb::auto_partitioner());
    size_t found = lowest.load(std::memory_order_relaxed);
    return found < n ? std::optional<size_t>(found) : std::nullopt;
}

// What `emit(i, out)` appends for each position in [0, n), in position order. Each piece
// collects into its own vector and the pieces are joined left to right, so nothing is sorted.
template <typename T, typename Emit>
std::vector<T> collect_in_order(size_t n, Emit&& emit, size_t grain = kScanGrain) {
    // The body form of parallel_reduce: a body sees its subranges left to right and join()
    // appends the right neighbour's results (the functional form would copy per subrange).
    struct Body {
        Emit& emit;
        std::vector<T> out;
        explicit Body(Emit& e) : emit(e) {}
        Body(Body& other, tbb::split) : emit(other.emit) {}
        void operator()(const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) emit(i, out);
        }
        void join(Body& right) {
            if (out.empty())
                out = std::move(right.out);
            else
                out.insert(out.end(), std::make_move_iterator(right.out.begin()),
                           std::make_move_iterator(right.out.end()));
        }
    };
    Body body(emit);
    grain = std::max<size_t>(grain, 1);
    if (n <= grain)
        body(tbb::blocked_range<size_t>(0, n));
    else
        tbb::parallel_reduce(tbb::blocked_range<size_t>(0, n, grain), body,
                             tbb::auto_partitioner());
    return std::move(body.out);
}

// Every position in [0, n) that passes `test`, ascending.
template <typename Test>
std::vector<size_t> find_all(size_t n, Test&& test, size_t grain = kScanGrain) {
    return collect_in_order<size_t>(
        n,
        [&](size_t i, std::vector<size_t>& out) {
            if (test(i)) out.push_back(i);
        },
        grain);
}

// The values `map(i)` gives (an optional), in position order; positions that give none are left
// out.
template <typename T, typename Map>
std::vector<T> find_all_mapped(size_t n, Map&& map, size_t grain = kScanGrain) {
    return collect_in_order<T>(
        n,
        [&](size_t i, std::vector<T>& out) {
            if (std::optional<T> v = map(i)) out.push_back(std::move(*v));
        },
        grain);
}

// Inclusive bounds on row and column.
struct KeyRange {
    uint32_t start_row, end_row;
    uint16_t start_col, end_col;
    bool contains(Coordinate c) const noexcept {
        return c.row >= start_row && c.row <= end_row && c.column >= start_col &&
               c.column <= end_col;
    }
};

// The cells whose keys lie in `range`, in entry order. Reads keys only.
std::vector<CellRef> filter_by_range(const std::vector<CellStore::Entry>& entries,
                                     const KeyRange& range);

}  // namespace plexa
