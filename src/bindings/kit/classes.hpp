// Classes, methods and properties of the module: claims on the receiving object, the module's own
// method descriptors, property slots, class creation on first use, and module attributes.
#pragma once

#include <cstdint>
#include <span>

#include "bindings/kit/binding.hpp"

namespace plexa::py {

// ---- claims ----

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

// ---- methods ----

using MethodFn = PyObject* (*)(const Callee& who, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames) noexcept;

struct MethodDef {
    const char* name;
    MethodFn fn;
    std::span<const Param> params;
    Claim claim = Claim::Shared;
};

// A method whose implementation is PyObject* Impl(PyObject* self, A...), with one parameter per
// entry of `Params`.
template <auto Impl, const auto& Params>
constexpr MethodDef method(const char* name, Claim claim = Claim::Shared) {
    return {name, &Binding<Impl>::template call<Params>, Params, claim};
}

// ---- class methods ----

using ClassMethodFn = PyObject* (*)(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames);

// A method called on the class (a classmethod): PyObject* Impl(PyObject* type, A...).
struct ClassMethodDef {
    const char* name;
    ClassMethodFn fn;
    std::span<const Param> params;
};

template <auto Impl, const auto& Params, const char* Name>
PyObject* class_method_call(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept {
    return Binding<Impl>::template call<Params>(
        Callee{reinterpret_cast<PyTypeObject*>(type), Name}, type, args, nargs, kwnames);
}

template <auto Impl, const auto& Params, const char* Name>
constexpr ClassMethodDef class_method() {
    return {Name, class_method_call<Impl, Params, Name>, Params};
}

// One method or property table from several (a class that shares a family of members with
// another).
template <typename T, size_t N, size_t M>
constexpr std::array<T, N + M> join(const std::array<T, N>& a, const std::array<T, M>& b) {
    std::array<T, N + M> all{};
    for (size_t i = 0; i < N; ++i) all[i] = a[i];
    for (size_t i = 0; i < M; ++i) all[N + i] = b[i];
    return all;
}

// ---- properties ----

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

// ---- classes ----

struct ClassDef {
    const char* name;  // "plexa.Book"
    int basicsize = 0;
    destructor dealloc = nullptr;
    newfunc tp_new = nullptr;                    // a constructor<...> when the class has one
    std::span<const Param> ctor_params = {};     // its parameters, for the text signature
    std::span<const MethodDef> methods = {};  // one named __reduce__ makes the class picklable
    std::span<const ClassMethodDef> class_methods = {};
    std::span<const PropertyDef> properties = {};
    reprfunc repr = nullptr;                     // a repr_slot<...>
    bool subclassable = false;
    traverseproc traverse = nullptr;  // garbage-collector support when set
    inquiry clear = nullptr;
};

// The class of `def`, made on first use and kept for the life of the process; a failed attempt
// leaves `slot` empty, so the next use tries again. nullptr with an exception set on failure.
PyTypeObject* lazy_class(PyTypeObject*& slot, const ClassDef& def);

// A repr slot that turns C++ exceptions into Python ones.
template <GetFn F>
PyObject* repr_slot(PyObject* self) noexcept {
    return entry_point([&] { return F(self); }, static_cast<PyObject*>(nullptr));
}

// A new instance of `type` with its claim counter at zero (the caller fills the record fields).
PyObject* alloc_instance(PyTypeObject* type) noexcept;
// Frees an instance of one of the module's classes (after its record references are dropped).
void free_instance(PyObject* self) noexcept;

// ---- modules ----

// Appends `name` to the module's __all__ (made on first use), then sets the attribute; steals
// `value` (nullptr means a failure is pending).
bool add(PyObject* module, const char* name, PyObject* value);

}  // namespace plexa::py
