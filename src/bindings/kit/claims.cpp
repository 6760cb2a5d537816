/*
 * Takes a claim on an instance's counter, failing with RuntimeError on a conflict; the guard
 * records the object only on success, so its destructor otherwise releases nothing.
 */
#include "bindings/kit/claims.hpp"

namespace plexa::py {

bool ClaimGuard::acquire(PyObject* self, Claim kind) noexcept {
    Object* o = reinterpret_cast<Object*>(self);
    if (kind == Claim::Exclusive) {
        if (o->claims != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return false;
        }
        o->claims = -1;
    } else {
        if (o->claims < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return false;
        }
        ++o->claims;
    }
    obj_ = o;
    kind_ = kind;
    return true;
}

}  // namespace plexa::py
