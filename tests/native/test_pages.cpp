// Large arrays kept for reuse: one taken again for a smaller array is cut to that size, so that
// giving it back leaves nothing of it mapped.
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "core/pages.hpp"

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Whether the page at `p` is mapped (mincore answers ENOMEM for an unmapped page).
bool mapped(const void* p) {
    unsigned char resident = 0;
    errno = 0;
    return mincore(const_cast<void*>(p), 4096, &resident) == 0 || errno != ENOMEM;
}

}  // namespace

TEST(large_array_reused_for_a_smaller_one_is_cut_to_its_size) {
    // Sizes no other test keeps, so that the kept room taken back is this one.
    const size_t large = 26 * kMiB, smaller = 14 * kMiB;
    const size_t before = plexa::large_spare_bytes();
    char* again = nullptr;
    {
        plexa::KeepLargeArrays keep;
        auto* block = static_cast<char*>(plexa::take_large(large));
        block[large - 1] = 1;
        plexa::give_large(block, large);
        CHECK_EQ(plexa::large_spare_bytes(), before + large);

        again = static_cast<char*>(plexa::take_large(smaller));
        CHECK(again == block);
        CHECK_EQ(plexa::large_spare_bytes(), before);
        again[smaller - 1] = 1;  // every byte asked for is there
        CHECK(mapped(again + smaller - 4096));
        CHECK(!mapped(again + smaller));  // the tail went back to the system
        CHECK(!mapped(again + large - 4096));

        // Given back as the size it was taken for, it is kept as that size.
        plexa::give_large(again, smaller);
        CHECK_EQ(plexa::large_spare_bytes(), before + smaller);
        CHECK(plexa::take_large(smaller) == again);
        CHECK_EQ(plexa::large_spare_bytes(), before);
    }
    // Given back while nothing keeps arrays, all of it goes.
    plexa::give_large(again, smaller);
    CHECK(!mapped(again));
    CHECK_EQ(plexa::large_spare_bytes(), before);
}
