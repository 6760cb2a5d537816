/*
 * Checks the shared-state primitives under real threads. An RwLock must keep readers out while a
 * writer updates two counters, and a Ref must delete its counted record once, only after its last
 * copy, even when copies come and go on several threads.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/shared.hpp"

// Readers must never see a half-done write, and every thread must get through: a lost wake-up
// would hang this test rather than fail it.
TEST(rwlock_readers_and_writers_exclude_each_other) {
    plexa::RwLock lock;
    long a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // Each thread writes when (i + t) % 5 == 0, which is 4000 of its 20000 rounds, so
                // 6 threads give 24000.
                if ((i + t) % 5 == 0) {
                    plexa::ExclusiveGuard g(lock);
                    ++a;
                    ++b;
                } else {
                    plexa::SharedGuard g(lock);
                    // Both counters change together under the exclusive guard, so unequal values
                    // mean a reader ran during a write.
                    if (a != b) torn = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    CHECK(!torn);
    CHECK_EQ(a, b);
    CHECK_EQ(a, 6 * 4000L);
}

TEST(refs_release_the_record_once) {
    struct Record : plexa::Counted {
        explicit Record(std::atomic<int>& d) : deleted(d) {}
        ~Record() { ++deleted; }
        std::atomic<int>& deleted;
    };
    std::atomic<int> deleted{0};
    {
        auto r = plexa::Ref<Record>::make(deleted);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([r] {
                for (int i = 0; i < 10000; ++i) plexa::Ref<Record> copy(r);
            });
        for (auto& th : threads) th.join();
        CHECK_EQ(deleted.load(), 0);
    }
    CHECK_EQ(deleted.load(), 1);
}
