// Allocating and freeing instances of the module's classes (bindings/kit/instances.cpp).
#pragma once

#include "bindings/kit/claims.hpp"

namespace plexa::py {

// A new instance of `type` with its claim counter at zero (the caller fills the record fields).
PyObject* alloc_instance(PyTypeObject* type) noexcept;
// Frees an instance of one of the module's classes (after its record references are dropped).
void free_instance(PyObject* self) noexcept;

}  // namespace plexa::py
