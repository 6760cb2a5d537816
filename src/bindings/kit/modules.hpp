// Module attributes (bindings/kit/modules.cpp).
#pragma once

#include "bindings/kit/refs.hpp"

namespace plexa::py {

// Appends `name` to the module's __all__ (made on first use), then sets the attribute; steals
// `value` (nullptr means a failure is pending).
bool add(PyObject* module, const char* name, PyObject* value);

}  // namespace plexa::py
