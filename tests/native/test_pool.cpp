// The generic scans: lowest position and ordered collection whatever the worker order, on the
// calling thread and split into many pieces.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/pool.hpp"

using plexa::find_all;
using plexa::find_all_mapped;
using plexa::find_first;

namespace {

std::string show(std::optional<size_t> p) { return p ? std::to_string(*p) : "none"; }

}  // namespace

TEST(find_first_lowest_position_with_many_pieces) {
    // Several matches, the first of them well inside; a grain of 1 lets every idle worker split
    // off pieces down to single positions, so later matches are often found first.
    const size_t n = 20000;
    auto hit = [](size_t i) { return i == 7001 || i == 7002 || i == 12000 || i == 19999; };
    for (int round = 0; round < 300; ++round) {
        std::optional<size_t> found = find_first(n, hit, 1);
        CHECK_EQ(show(found), "7001");
        if (!found || *found != 7001) break;
    }
    CHECK_EQ(show(find_first(n, hit)), "7001");  // default grain: pool above it
    CHECK_EQ(show(find_first(n, [](size_t) { return false; }, 1)), "none");
    CHECK_EQ(show(find_first(n, [](size_t) { return true; }, 1)), "0");
    CHECK_EQ(show(find_first(n, [n](size_t i) { return i == n - 1; }, 1)), "19999");
    CHECK_EQ(show(find_first(0, [](size_t) { return true; }, 1)), "none");
}

TEST(find_first_stops_early) {
    // On the calling thread nothing after the match is tested.
    std::atomic<size_t> tested{0};
    auto at_ten = [&](size_t i) {
        ++tested;
        return i >= 10;
    };
    CHECK_EQ(show(find_first(1000, at_ten, 1000)), "10");
    CHECK_EQ(tested.load(), size_t(11));
    // On the pool, once a match at the very start is known no piece goes on testing: at most
    // the test each worker had already begun when it was published.
    std::atomic<bool> known{false};
    std::atomic<size_t> late{0};
    auto at_zero = [&](size_t i) {
        if (known.load()) ++late;
        if (i != 0) return false;
        known = true;
        return true;
    };
    for (int round = 0; round < 20; ++round) {
        known = false;
        CHECK_EQ(show(find_first(1'000'000, at_zero, 1024)), "0");
    }
    CHECK(late.load() <= 20 * 8);
}

TEST(find_all_keeps_position_order) {
    const size_t n = 50000;
    auto sevens = [](size_t i) { return i % 7 == 3; };
    std::vector<size_t> want;
    for (size_t i = 0; i < n; ++i)
        if (sevens(i)) want.push_back(i);
    for (size_t grain : {size_t(1), size_t(64), plexa::kScanGrain, n}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> got = find_all(n, sevens, grain);
            CHECK(got == want);
            if (got != want) break;
        }
    }
    CHECK(find_all(0, sevens, 1).empty());
    CHECK(find_all(n, [](size_t) { return false; }, 1).empty());
}

TEST(find_all_mapped_keeps_position_order) {
    const size_t n = 30000;
    auto tens = [](size_t i) -> std::optional<std::string> {
        if (i % 10 != 0) return std::nullopt;
        return std::to_string(i);
    };
    std::vector<std::string> want;
    for (size_t i = 0; i < n; i += 10) want.push_back(std::to_string(i));
    for (size_t grain : {size_t(1), size_t(1000), n}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::string> got = find_all_mapped<std::string>(n, tens, grain);
            CHECK(got == want);
            if (got != want) break;
        }
    }
}

TEST(find_scans_pass_on_exceptions) {
    bool thrown = false;
    try {
        find_all(
            100000, [](size_t i) -> bool { return i == 5000 ? throw std::bad_alloc() : false; },
            16);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    CHECK(thrown);
}
