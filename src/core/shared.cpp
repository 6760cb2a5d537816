/*
 * Provides the futex system calls behind RwLock: one sleeps only while the lock word still holds
 * the expected value, and the other wakes every sleeper.
 */
#include "core/shared.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace plexa {

// The futex reads the atomic as a plain 32-bit word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void RwLock::futex_wait(uint32_t expected) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void RwLock::futex_wake_all() noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace plexa
