// Intrusive reference counting and a small reader-writer lock: the two pieces every shared record
// (cell, comment, sheet, sheet list) is built from. Both are four bytes, so a cell record stays
// small.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/thread_safety.hpp"

namespace plexa {

// Base of every reference-counted record. The count starts at 0; a Ref takes the first reference.
class Counted {
  public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The same without a locked instruction, for a record that no other thread can reach yet.
    void retain_unshared() const noexcept {
        refs_.store(refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // True when this call dropped the last reference.
    bool release_ref() const noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // The same where no other reference can be taken meanwhile but from another one (a store
    // being dropped, the only way to its records): the last reference then goes without a locked
    // instruction. The load acquires what other holders did before letting theirs go.
    bool release_ref_from_owner() const noexcept {
        if (refs_.load(std::memory_order_acquire) == 1) return true;
        return release_ref();
    }

  protected:
    ~Counted() = default;

  private:
    mutable std::atomic<uint32_t> refs_{0};
};

// Owning handle to a Counted record of type T (T deletes itself through `delete`).
template <typename T>
class Ref {
  public:
    Ref() noexcept = default;
    explicit Ref(T* p) noexcept : p_(p) {
        if (p_) p_->retain();
    }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    template <typename... A>
    static Ref make(A&&... args) {
        T* p = new T(std::forward<A>(args)...);
        p->retain_unshared();
        return adopt(p);
    }
    // Hands the reference over to a raw pointer (for Python objects that keep one).
    T* leak() noexcept { return std::exchange(p_, nullptr); }
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    void reset() noexcept {
        if (p_ && p_->release_ref()) delete p_;
        p_ = nullptr;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Reader-writer lock in one 32-bit word: bit 31 marks a writer, bit 30 that someone sleeps on
// the word, the rest count readers. Sleeping and waking go straight to the futex, and an unlock
// makes a system call only when the sleeper bit is set. Writers are rare and short, so there is
// no writer preference.
class PLEXA_CAPABILITY("mutex") RwLock {
  public:
    void lock_shared() noexcept PLEXA_ACQUIRE_SHARED() PLEXA_NO_THREAD_SAFETY_ANALYSIS {
        uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (s & kWriter) {
                s = sleep_while(s);
                continue;
            }
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
    }
    void unlock_shared() noexcept PLEXA_RELEASE_SHARED() PLEXA_NO_THREAD_SAFETY_ANALYSIS {
        uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
        if ((prev & kReaders) == 1 && (prev & kSleepers)) wake_all();
    }
    void lock() noexcept PLEXA_ACQUIRE() PLEXA_NO_THREAD_SAFETY_ANALYSIS {
        uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & ~kSleepers) != 0) {
                s = sleep_while(s);
                continue;
            }
            if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
    }
    void unlock() noexcept PLEXA_RELEASE() PLEXA_NO_THREAD_SAFETY_ANALYSIS {
        uint32_t prev = state_.fetch_and(~kWriter, std::memory_order_release);
        if (prev & kSleepers) wake_all();
    }

  private:
    static constexpr uint32_t kWriter = 0x80000000u;
    static constexpr uint32_t kSleepers = 0x40000000u;
    static constexpr uint32_t kReaders = 0x3FFFFFFFu;

    // Marks a sleeper and sleeps while the word still reads `seen` (plus the mark); returns the
    // word as it is on waking.
    uint32_t sleep_while(uint32_t seen) noexcept {
        uint32_t marked = seen | kSleepers;
        if (seen != marked &&
            !state_.compare_exchange_strong(seen, marked, std::memory_order_relaxed))
            return seen;  // changed meanwhile: look again
        futex_wait(marked);
        return state_.load(std::memory_order_relaxed);
    }
    void wake_all() noexcept {
        state_.fetch_and(~kSleepers, std::memory_order_relaxed);
        futex_wake_all();
    }
    void futex_wait(uint32_t expected) noexcept;
    void futex_wake_all() noexcept;

    std::atomic<uint32_t> state_{0};
};

struct PLEXA_SCOPED_CAPABILITY SharedGuard {
    explicit SharedGuard(RwLock& l) noexcept PLEXA_ACQUIRE_SHARED(l) : lock(l) {
        lock.lock_shared();
    }
    ~SharedGuard() PLEXA_RELEASE() { lock.unlock_shared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;
    RwLock& lock;
};

// How a reader that goes through many records reads each one: under the record's shared lock, or
// without it where the caller guarantees that no thread writes those records meanwhile.
enum class RecordReads : uint8_t { Locked, Stable };

namespace py {
struct WritableView;
struct ReadableView;
struct OwnRecords;
}  // namespace py

// Leave to read records without their own locks, for a reader that goes through many of them:
// while it is used, no thread writes the records read. Only the views that guarantee this make
// one: the writable model (every writer of its records holds the interpreter lock, which its
// readers keep from start to end), read-only records (never written once made), and the records
// a call made for itself. Core code without one reads under each record's lock.
class StableReads {
  private:
    constexpr StableReads() noexcept = default;
    friend struct py::WritableView;
    friend struct py::ReadableView;
    friend struct py::OwnRecords;
};

// A shared lock taken only for RecordReads::Locked.
class ReadGuard {
  public:
    ReadGuard(RwLock& l, RecordReads reads) noexcept
        : lock_(reads == RecordReads::Locked ? &l : nullptr) {
        if (lock_) lock_->lock_shared();
    }
    ~ReadGuard() {
        if (lock_) lock_->unlock_shared();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    RwLock* lock_;
};

struct PLEXA_SCOPED_CAPABILITY ExclusiveGuard {
    explicit ExclusiveGuard(RwLock& l) noexcept PLEXA_ACQUIRE(l) : lock(l) { lock.lock(); }
    ~ExclusiveGuard() PLEXA_RELEASE() { lock.unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
    RwLock& lock;
};

}  // namespace plexa
