// Cell records made on the worker pool while the calling thread goes on converting values (bulk
// input from Python, where the conversion must stay on the thread that holds the interpreter).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/cell_store.hpp"

namespace plexa {

// Values are staged in chunks; each full chunk's records are made by a worker. finish() puts all
// the records, in the order the values came, into a FreshCells. A maker dropped unfinished waits
// for its workers and keeps nothing.
class RecordMaker {
  public:
    RecordMaker();
    RecordMaker(const RecordMaker&) = delete;
    RecordMaker& operator=(const RecordMaker&) = delete;
    ~RecordMaker();

    void add(Coordinate at, CellValue value) {
        stage_.push_back({at, std::move(value)});
        if (stage_.size() == kChunk) submit();
    }
    // Waits for the workers (rethrowing what one threw) and appends every record to `out`.
    void finish(FreshCells& out);

    struct Staged {
        Coordinate at;
        CellValue value;
    };

  private:
    // Some 256 KiB of staged values: a worker's chunk stays in cache between the two threads.
    static constexpr size_t kChunk = 8192;
    void submit();

    std::vector<Staged> stage_;
    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace plexa
