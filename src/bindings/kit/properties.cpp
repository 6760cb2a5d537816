/*
 * Turns PropertyDef entries into a getset table whose getter and setter are two shared functions.
 * Each gets its PropertyDef back as the closure, takes a claim on the instance, and runs the
 * definition's function through entry_point.
 */
#include "bindings/kit/properties.hpp"

namespace plexa::py {

namespace {

PyObject* property_get(PyObject* self, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    ClaimGuard claim;
    if (!claim.acquire(self, Claim::Shared)) return nullptr;
    return entry_point([&] { return def->get(self); }, static_cast<PyObject*>(nullptr));
}

int property_set(PyObject* self, PyObject* value, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    // A null value comes from del obj.attr, which no property here supports.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    ClaimGuard claim;
    if (!claim.acquire(self, def->set_claim)) return -1;
    return entry_point([&] { return def->set(self, value); }, -1);
}

}  // namespace

PyGetSetDef* new_getset_table(std::span<const PropertyDef> properties) {
    // The trailing () zeroes every entry, so the extra last entry is the null terminator.
    auto* getset = new PyGetSetDef[properties.size() + 1]();
    for (size_t i = 0; i < properties.size(); ++i) {
        const PropertyDef& p = properties[i];
        getset[i] = {p.name, property_get, p.set ? property_set : nullptr, nullptr,
                     const_cast<PropertyDef*>(&p)};
    }
    return getset;
}

}  // namespace plexa::py
