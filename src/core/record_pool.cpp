#include "core/record_pool.hpp"

#include <algorithm>
#include <new>
#include <thread>

#include "core/pages.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PLEXA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define PLEXA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define PLEXA_POISON(p, n) ((void)(p), (void)(n))
#define PLEXA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace plexa {

namespace {

constexpr size_t kSmallPageBlocks = 2;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void RecordPool::SpinLock::lock() noexcept PLEXA_NO_THREAD_SAFETY_ANALYSIS {
    for (int spins = 0; word_.exchange(true, std::memory_order_acquire); ++spins) {
        // Another thread holds it for a few instructions; after a while, let it run.
        while (word_.load(std::memory_order_relaxed)) {
            if (spins++ > 64)
                std::this_thread::yield();
            else
                cpu_relax();
        }
    }
}

RecordPool::Block* RecordPool::new_block(bool huge) {
    void* m;
    if (spare_) {
        m = spare_;
        spare_ = spare_->next;
        --spares_;
    } else {
        m = map_aligned(kBlockSize, kBlockSize);
        if (!m) throw std::bad_alloc();
        // A small program keeps to small pages: a huge page is resident whole once touched.
        if (huge) advise_huge_pages(m, kBlockSize);
    }
    static_assert(sizeof(Block) <= Block::kHead);
    Block* b = new (m) Block;
    b->capacity = uint32_t((kBlockSize - Block::kHead) / record_size_);
    b->record_size = uint32_t(record_size_);
    ++blocks_;
    return b;
}

RecordPool::Run RecordPool::take_block(bool huge) {
    Block* b;
    {
        SpinGuard g(busy_);
        b = new_block(huge);
    }
    b->carved = b->capacity;  // all handed out: the pool itself never carves from it
    b->live = b->capacity;
    return {b->first(), b->capacity};
}

void RecordPool::give_block(char* first) noexcept {
    Block* b = block_of(first);
    void** words = b->side.exchange(nullptr, std::memory_order_relaxed);
    delete[] words;
    {
        SpinGuard g(busy_);
        --blocks_;
        if (keep_spare(b)) return;
    }
    unmap(b, kBlockSize);
}

bool RecordPool::keep_spare(Block* b) noexcept {
    if (b == carving_) carving_ = nullptr;
    if (spares_ == kSpareBlocks) return false;
    PLEXA_UNPOISON(b, kBlockSize);
    b->next = spare_;
    spare_ = b;
    ++spares_;
    return true;
}

void RecordPool::link_open(Block* b) noexcept {
    b->prev = nullptr;
    b->next = open_;
    if (open_) open_->prev = b;
    open_ = b;
    b->open = true;
}

void RecordPool::unlink_open(Block* b) noexcept {
    if (b->prev)
        b->prev->next = b->next;
    else
        open_ = b->next;
    if (b->next) b->next->prev = b->prev;
    b->prev = b->next = nullptr;
    b->open = false;
}

void* RecordPool::allocate() {
    SpinGuard g(busy_);
    return take_one();
}

void* RecordPool::take_one() {
    Block* b = open_;
    if (!b) {
        b = new_block(blocks_ >= kSmallPageBlocks);
        link_open(b);
    }
    void* p;
    if (b->free) {
        p = b->free;
        PLEXA_UNPOISON(p, record_size_);
        b->free = *static_cast<void**>(p);
    } else {
        p = b->first() + size_t(b->carved++) * record_size_;
    }
    ++b->live;
    if (b->full()) unlink_open(b);
    return p;
}

RecordPool::Run RecordPool::carve(size_t n) {
    SpinGuard g(busy_);
    Block* b = carving_;
    if (!b || b->carved == b->capacity) {
        b = new_block(blocks_ >= kSmallPageBlocks);
        link_open(b);
        carving_ = b;
    }
    size_t k = std::min<size_t>(std::max<size_t>(n, 1), b->capacity - b->carved);
    char* first = b->first() + size_t(b->carved) * record_size_;
    b->carved += uint32_t(k);
    b->live += uint32_t(k);
    if (b->full()) unlink_open(b);
    return {first, k};
}

void RecordPool::give_back(char* first, size_t n) noexcept {
    if (n == 0) return;
    Block* b = block_of(first);
    Emptied emptied;
    bool at_edge;
    {
        SpinGuard g(busy_);
        // At the untouched room's edge, the room simply becomes untouched again.
        at_edge = first + n * record_size_ == b->first() + size_t(b->carved) * record_size_;
        if (at_edge) {
            b->carved -= uint32_t(n);
            b->live -= uint32_t(n);
            if (!b->open) link_open(b);
            emptied = retire_if_empty(b);
        }
    }
    emptied.finish();
    // Otherwise (records were carved after it) each record is released on its own.
    if (!at_edge)
        for (size_t i = 0; i < n; ++i) release(first + i * record_size_);
}

void*& RecordPool::side_slot(void* record) {
    Block* b = block_of(record);
    void** words = b->side.load(std::memory_order_acquire);
    if (!words) {
        // Two records of one block may make room at once: one array wins, the other goes.
        void** made = new void*[b->capacity]();
        if (b->side.compare_exchange_strong(words, made, std::memory_order_acq_rel))
            words = made;
        else
            delete[] made;
    }
    return words[b->index_of(record)];
}

void RecordPool::release(void* p) noexcept {
    if (!p) return;
    Emptied emptied;
    {
        SpinGuard g(busy_);
        emptied = put_back(p);
    }
    emptied.finish();
}

RecordPool::Emptied RecordPool::put_back(void* p) noexcept {
    Block* b = block_of(p);
    *static_cast<void**>(p) = b->free;
    b->free = p;
    PLEXA_POISON(p, record_size_);
    --b->live;
    if (!b->open) link_open(b);
    return retire_if_empty(b);
}

void RecordPool::release_many(void* const* records, size_t n) noexcept {
    // Every record of a block may go in one call: each block that empties is finished after.
    constexpr size_t kLot = 256;
    for (size_t from = 0; from < n; from += kLot) {
        size_t to = std::min(n, from + kLot);
        Emptied emptied[kLot];
        size_t count = 0;
        {
            SpinGuard g(busy_);
            for (size_t i = from; i < to; ++i)
                if (Emptied e = put_back(records[i]); e.words || e.gone) emptied[count++] = e;
        }
        for (size_t i = 0; i < count; ++i) emptied[i].finish();
    }
}

RecordPool::Emptied RecordPool::retire_if_empty(Block* b) noexcept {
    Emptied out;
    if (b->live != 0) return out;
    // Every side word of an empty block is null again: its room goes now.
    out.words = b->side.exchange(nullptr, std::memory_order_relaxed);
    // An empty block goes back to the system unless it is the only one with room left.
    if (b->prev || b->next) {
        unlink_open(b);
        --blocks_;
        if (!keep_spare(b)) out.gone = b;
    }
    return out;
}

void RecordPool::Emptied::finish() noexcept {
    delete[] words;
    if (gone) {
        PLEXA_UNPOISON(gone, kBlockSize);
        unmap(gone, kBlockSize);
    }
}

size_t RecordPool::blocks() const noexcept {
    SpinGuard g(busy_);
    return blocks_;
}

size_t RecordPool::spares() const noexcept {
    SpinGuard g(busy_);
    return spares_;
}

}  // namespace plexa
