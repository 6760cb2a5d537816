// The one owner of the process-wide worker pool (oneTBB): loops over positions 0..n, the lowest
// passing position, every passing position (or a value made from it) in order, a task group and
// per-thread values. Nothing else includes a oneTBB header, and the pool knows nothing of cells:
// each caller keeps its own grain sizes beside it, with their reasons.
//
// Every parallel section is exception-safe: an exception never leaves a piece on a worker (a
// throwing piece records it, later pieces are skipped) and reaches the calling thread once the
// pool is done with every piece. What escapes the pool's own calls is the pool failing to start:
// memory, or a worker thread the system would not make; that becomes an Error of kind Resources.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace plexa {

// Runs a call into oneTBB whose pieces never throw, so that what escapes it is the pool's own
// failure.
template <typename Call>
void pool_call(Call&& call) {
    try {
        call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(Error::Resources, std::string("cannot start the worker pool: ") + e.what());
    }
}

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

// Runs piece(begin, end) over pieces of [0, n) of at least `grain` positions on the pool (the
// whole range on the calling thread when it is no longer than one piece). The first exception
// thrown by any piece is rethrown here after every piece has ended; pieces not yet started then
// are skipped.
template <typename Piece>
void for_each_piece(size_t n, size_t grain, Piece&& piece) {
    grain = std::max<size_t>(grain, 1);
    if (n <= grain) {
        if (n) piece(size_t(0), n);
        return;
    }
    PieceFailure failure;
    pool_call([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                          [&](const tbb::blocked_range<size_t>& r) {
                              failure.guard([&] { piece(r.begin(), r.end()); });
                          });
    });
    failure.rethrow();
}

// Runs fn(i) for every i in [0, n) on the pool, as for_each_piece does.
template <typename Fn>
void for_each_index(size_t n, Fn&& fn, size_t grain = 1) {
    for_each_piece(n, grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i) fn(i);
    });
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
    ~TaskGroup() { wait_quietly(); }

    template <typename Fn>
    void run(Fn&& fn) {
        pool_call([&] { group_.run([this, fn = std::forward<Fn>(fn)] { failure_.guard(fn); }); });
    }
    void wait() {
        group_.wait();
        failure_.rethrow();
    }
    void wait_quietly() noexcept { group_.wait(); }

  private:
    PieceFailure failure_;
    tbb::task_group group_;
};

// One T per thread that asks, made on its first local(); each() visits them all (no thread may be
// calling local() meanwhile).
template <typename T>
class PerThread {
  public:
    T& local() { return values_.local(); }
    template <typename Visit>
    void each(Visit&& visit) {
        for (T& v : values_) visit(v);
    }
    template <typename Test>
    bool any(Test&& test) const {
        for (const T& v : values_)
            if (test(v)) return true;
        return false;
    }
    void clear() noexcept { values_.clear(); }

  private:
    tbb::enumerable_thread_specific<T> values_;
};

// For the ThreadSanitizer build: every parallel section from now on runs on the calling thread
// (oneTBB's hand-offs are invisible to a sanitizer that only sees the module's own code).
void run_pool_on_calling_thread();

// How many threads a parallel section may use (the workers the pool may run, with the caller).
size_t worker_count();

// Items made, worked on and taken in order, with at most `in_flight` alive at once (memory stays
// bounded whatever their number): `next(item)` fills the next item on one thread at a time and
// returns false when there are no more; `make(item)` runs on the pool; `link(item)` then runs
// in item order, one at a time (to hand something from each item to the next); `pack(item)` on
// the pool again; `take(item)` in item order, one at a time. Exceptions as for_each_piece: the
// first is rethrown here once every item in flight has ended, and no item starts after it.
template <typename Item, typename Next, typename Make, typename Link, typename Pack, typename Take>
void ordered_pipeline(size_t in_flight, Next&& next, Make&& make, Link&& link, Pack&& pack,
                      Take&& take) {
    PieceFailure failure;
    using Owned = Item*;
    auto stage = [&](auto& fn) {
        return [&](Owned item) -> Owned {
            if (item) failure.guard([&] { fn(*item); });
            return item;
        };
    };
    pool_call([&] {
        tbb::parallel_pipeline(
            std::max<size_t>(in_flight, 1),
            tbb::make_filter<void, Owned>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& fc) -> Owned {
                                              Owned item = nullptr;
                                              failure.guard([&] {
                                                  auto made = std::make_unique<Item>();
                                                  if (next(*made)) item = made.release();
                                              });
                                              if (!item) fc.stop();
                                              return item;
                                          }) &
                tbb::make_filter<Owned, Owned>(tbb::filter_mode::parallel, stage(make)) &
                tbb::make_filter<Owned, Owned>(tbb::filter_mode::serial_in_order, stage(link)) &
                tbb::make_filter<Owned, Owned>(tbb::filter_mode::parallel, stage(pack)) &
                tbb::make_filter<Owned, void>(tbb::filter_mode::serial_in_order, [&](Owned item) {
                    std::unique_ptr<Item> owned(item);
                    failure.guard([&] { take(*owned); });
                }));
    });
    failure.rethrow();
}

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
    PieceFailure failure;
    auto scan = [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            size_t known = lowest.load(std::memory_order_relaxed);
            if (i >= known) return;
            if (!test(i)) continue;
            while (i < known &&
                   !lowest.compare_exchange_weak(known, i, std::memory_order_relaxed)) {
            }
            return;
        }
    };
    pool_call([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(grain, n, grain),
            [&](const tbb::blocked_range<size_t>& r) { failure.guard([&] { scan(r); }); },
            tbb::auto_partitioner());
    });
    failure.rethrow();
    size_t found = lowest.load(std::memory_order_relaxed);
    return found < n ? std::optional<size_t>(found) : std::nullopt;
}

// What `emit(i, out)` appends for each position in [0, n), in position order. Each piece of
// `grain` positions collects into its own vector, made before the pool starts, and the pieces are
// joined in order on the calling thread once the pool is done: nothing is sorted, and nothing
// that can fail runs between pieces on the pool.
template <typename T, typename Emit>
std::vector<T> collect_in_order(size_t n, Emit&& emit, size_t grain = kScanGrain) {
    grain = std::max<size_t>(grain, 1);
    std::vector<T> out;
    if (n <= grain) {
        for (size_t i = 0; i < n; ++i) emit(i, out);
        return out;
    }
    std::vector<std::vector<T>> pieces((n - 1) / grain + 1);
    for_each_index(pieces.size(), [&](size_t p) {
        size_t end = std::min(n, (p + 1) * grain);
        for (size_t i = p * grain; i < end; ++i) emit(i, pieces[p]);
    });
    size_t total = 0;
    for (const std::vector<T>& piece : pieces) total += piece.size();
    out.reserve(total);
    for (std::vector<T>& piece : pieces)
        out.insert(out.end(), std::make_move_iterator(piece.begin()),
                   std::make_move_iterator(piece.end()));
    return out;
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

}  // namespace plexa
