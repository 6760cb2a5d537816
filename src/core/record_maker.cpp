/*
 * Stages values on the calling thread, hands each full chunk to a worker that makes its records,
 * and on finish waits, then appends every chunk's records in the order the values came.
 */
#include "core/record_maker.hpp"

#include <deque>

#include "core/pool.hpp"

namespace plexa {

struct RecordMaker::Work {
    struct Chunk {
        std::vector<Staged> values;
        FreshCells made;
    };
    std::deque<Chunk> chunks;  // stable addresses while workers fill them
    TaskGroup group;           // last, so that it is gone (its pieces ended) before the chunks
};

RecordMaker::RecordMaker() : work_(std::make_unique<Work>()) { stage_.reserve(kChunk); }

RecordMaker::~RecordMaker() = default;

void RecordMaker::submit() {
    if (stage_.empty()) return;
    Work::Chunk& chunk = work_->chunks.emplace_back();
    chunk.values.swap(stage_);
    // The swap left stage_ with the new chunk's empty buffer, so room is reserved again.
    stage_.reserve(kChunk);
    work_->group.run([&chunk] {
        CellBatch records;
        chunk.made.entries.reserve(chunk.values.size());
        for (Staged& s : chunk.values) chunk.made.add(records.make(s.at, std::move(s.value)));
        // Frees the moved-from values' memory now, not when the maker goes.
        std::vector<Staged>().swap(chunk.values);
    });
}

void RecordMaker::finish(FreshCells& out) {
    submit();
    work_->group.wait();
    std::vector<FreshCells*> parts;
    parts.reserve(work_->chunks.size());
    for (Work::Chunk& c : work_->chunks) parts.push_back(&c.made);
    out.append_all(parts);
}

}  // namespace plexa
