// The binding kit: everything that turns C++ functions over records into Python callables with
// the module's exact calling conventions. One header for the binding files to include.
#pragma once

#include "bindings/kit/binding.hpp"
#include "bindings/kit/claims.hpp"
#include "bindings/kit/classes.hpp"
#include "bindings/kit/convert.hpp"
#include "bindings/kit/errors.hpp"
#include "bindings/kit/instances.hpp"
#include "bindings/kit/methods.hpp"
#include "bindings/kit/modules.hpp"
#include "bindings/kit/properties.hpp"
#include "bindings/kit/refs.hpp"
