// Claims on the receiving object: every instance of the module's classes counts the calls that
// work on it, so a call that changes it cannot overlap one that reads it.
#pragma once

#include <cstdint>

#include "bindings/kit/refs.hpp"

namespace plexa::py {

// Head of every instance of the module's classes: the claim counter of the calling conventions
// (> 0: shared claims held, -1: an exclusive claim held).
struct Object {
    PyObject_HEAD
    int32_t claims;
};

enum class Claim : uint8_t { Shared, Exclusive };

class ClaimGuard {
  public:
    ClaimGuard() noexcept = default;
    bool acquire(PyObject* self, Claim kind) noexcept;
    ~ClaimGuard() {
        if (!obj_) return;
        if (kind_ == Claim::Exclusive)
            obj_->claims = 0;
        else
            --obj_->claims;
    }
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;

  private:
    Object* obj_ = nullptr;
    Claim kind_ = Claim::Shared;
};

}  // namespace plexa::py
