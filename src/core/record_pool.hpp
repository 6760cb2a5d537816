// A process-wide allocator for records of one size. Records are carved from 2 MiB blocks that are
// aligned to their size, so a record carries no allocator header: its block is found from its
// address. Once the pool holds a few blocks, new ones ask for huge pages, which spares a large
// build most of its page faults. Each block keeps its own free list and count of live records, so a
// block whose records have all gone is given back to the system (one empty block is kept for the
// next record). Records may be made and freed on any thread.
//
// A block can also keep one side word per record, for data that few records carry: the block
// makes room for the words on first use, so the records that never carry one cost nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/thread_safety.hpp"

namespace plexa {

class RecordPool {
  public:
    static constexpr size_t kBlockSize = size_t(2) << 20;

    constexpr explicit RecordPool(size_t record_size) noexcept : record_size_(record_size) {}
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // Uninitialised room for one record; throws std::bad_alloc when the system has no block.
    void* allocate();
    void release(void* p) noexcept;
    // The same for many records at once, under one lock (a large store's teardown).
    void release_many(void* const* records, size_t n) noexcept;

    // Up to n records side by side, from the untouched room of a block (at least one; n at most a
    // block's worth is best), for a thread that fills many in order: the stores run one after
    // another through memory. Each record is released on its own as any other; room not used
    // goes back with give_back(). Throws std::bad_alloc.
    struct Run {
        char* first;
        size_t capacity;
    };
    Run carve(size_t n);
    // Gives back the last n records of a run from carve() that were never made.
    void give_back(char* first, size_t n) noexcept;

    // Blocks in use (holding records, or the one kept empty for the next record), for tests.
    size_t blocks() const noexcept;
    // Emptied blocks kept for reuse rather than given back to the system, for tests.
    size_t spares() const noexcept;

    // A whole block for a caller that carves and destroys its records itself (records that die
    // together): `capacity` records from `first` on, side words as for any record. Throws
    // std::bad_alloc. Its records are never release()d; give_block() returns it once they are gone.
    // `huge` asks for huge pages (for a caller that fills many blocks).
    Run take_block(bool huge);
    void give_block(char* first) noexcept;
    // Whether `record` lies in a block whose first record is `first`.
    static bool same_block(const void* record, const char* first) noexcept {
        return block_of(record) == block_of(first);
    }

    // The side word of a record of a pool: null until set. The record's owner guards it as it
    // guards the record.
    static void* side(const void* record) noexcept {
        const Block* b = block_of(record);
        void** words = b->side.load(std::memory_order_acquire);
        return words ? words[b->index_of(record)] : nullptr;
    }
    // The side word, made room for first (throws std::bad_alloc).
    static void*& side_slot(void* record);
    // The side word, left null.
    static void* take_side(void* record) noexcept {
        const Block* b = block_of(record);
        void** words = b->side.load(std::memory_order_acquire);
        if (!words) return nullptr;
        void* word = words[b->index_of(record)];
        words[b->index_of(record)] = nullptr;
        return word;
    }

  private:
    void* take_one() PLEXA_REQUIRES(busy_);  // allocate() with the lock held
    // The head of every block; the records follow it.
    struct Block {
        Block* prev = nullptr;
        Block* next = nullptr;
        void* free = nullptr;  // freed records, linked through their first bytes
        std::atomic<void**> side{nullptr};
        uint32_t carved = 0;  // records handed out from the untouched tail so far
        uint32_t live = 0;
        uint32_t capacity = 0;
        uint32_t record_size = 0;
        bool open = false;  // in the list of blocks with a free slot

        static constexpr size_t kHead = 64;
        char* first() noexcept { return reinterpret_cast<char*>(this) + kHead; }
        size_t index_of(const void* record) const noexcept {
            return size_t(static_cast<const char*>(record) - reinterpret_cast<const char*>(this) -
                          kHead) /
                   record_size;
        }
        bool full() const noexcept { return !free && carved == capacity; }
    };

    static Block* block_of(const void* record) noexcept {
        return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(record) & ~(kBlockSize - 1));
    }

    // Taken only for a few pointer moves: a test-and-set word whose release is a plain store.
    class PLEXA_CAPABILITY("mutex") SpinLock {
      public:
        void lock() noexcept PLEXA_ACQUIRE();
        void unlock() noexcept PLEXA_RELEASE() PLEXA_NO_THREAD_SAFETY_ANALYSIS {
            word_.store(false, std::memory_order_release);
        }

      private:
        std::atomic<bool> word_{false};
    };
    class PLEXA_SCOPED_CAPABILITY SpinGuard {
      public:
        explicit SpinGuard(SpinLock& l) noexcept PLEXA_ACQUIRE(l) : lock_(l) { lock_.lock(); }
        ~SpinGuard() PLEXA_RELEASE() { lock_.unlock(); }
        SpinGuard(const SpinGuard&) = delete;
        SpinGuard& operator=(const SpinGuard&) = delete;

      private:
        SpinLock& lock_;
    };

    // Emptied blocks are kept for the next new block, up to this many (32 MiB): a program that
    // reads and searches long lists again and again then has no fresh pages to fault in and
    // clear each time, and an idle one holds little.
    static constexpr size_t kSpareBlocks = 16;

    Block* new_block(bool huge) PLEXA_REQUIRES(busy_);
    // Keeps an emptied block as a spare (true), or leaves it to be unmapped (false); either way
    // the block is no longer the one runs are carved from.
    bool keep_spare(Block* b) noexcept PLEXA_REQUIRES(busy_);
    // What an emptied block leaves to do once the lock is let go.
    struct Emptied {
        void** words = nullptr;  // its side words, to free
        Block* gone = nullptr;   // the block itself, to unmap
        void finish() noexcept;
    };
    // Puts a record back on its block's free list (see retire_if_empty).
    Emptied put_back(void* p) noexcept PLEXA_REQUIRES(busy_);
    // Lets an empty block go (kept as a spare or left to unmap).
    Emptied retire_if_empty(Block* b) noexcept PLEXA_REQUIRES(busy_);
    void link_open(Block* b) noexcept PLEXA_REQUIRES(busy_);
    void unlink_open(Block* b) noexcept PLEXA_REQUIRES(busy_);

    const size_t record_size_;
    mutable SpinLock busy_;
    // blocks with a free slot, most recently reopened first
    Block* open_ PLEXA_GUARDED_BY(busy_) = nullptr;
    size_t blocks_ PLEXA_GUARDED_BY(busy_) = 0;
    Block* spare_ PLEXA_GUARDED_BY(busy_) = nullptr;  // linked through `next`
    // the block the last run came from, while it has untouched room
    Block* carving_ PLEXA_GUARDED_BY(busy_) = nullptr;
    size_t spares_ PLEXA_GUARDED_BY(busy_) = 0;
};

}  // namespace plexa
