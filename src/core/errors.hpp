// The errors the core and the file formats throw, with no dependency of their own, so that the
// binding kit translates them to Python exceptions without pulling in what throws them.
#pragma once

#include <stdexcept>

namespace plexa {

// The worker pool could not start: the system refused a worker thread (or the pool's own memory).
struct PoolUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace plexa
