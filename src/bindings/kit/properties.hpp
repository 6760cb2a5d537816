// Properties: a getter and an optional setter per attribute, each run under the claim it needs
// and with C++ exceptions turned into Python ones (bindings/kit/properties.cpp).
#pragma once

#include <span>

#include "bindings/kit/claims.hpp"
#include "bindings/kit/convert.hpp"

namespace plexa::py {

using GetFn = PyObject* (*)(PyObject* self);
using SetFn = int (*)(PyObject* self, PyObject* value);  // value is never NULL

struct PropertyDef {
    const char* name;
    GetFn get;
    SetFn set = nullptr;
    Claim set_claim = Claim::Shared;
};

// A property setter: converts the value to T (a TypeError names the argument "val"), then runs
// Body(self, T&).
template <typename T, auto Body>
int setter(PyObject* self, PyObject* value) {
    T v{};
    if (!convert(value, v)) {
        prefix_argument_error("val");
        return -1;
    }
    Body(self, v);
    return 0;
}

// The interpreter's getset table of `properties`, ended by an empty entry, allocated with new[];
// the entries point at the definitions, which must live as long as the class.
PyGetSetDef* new_getset_table(std::span<const PropertyDef> properties);

}  // namespace plexa::py
