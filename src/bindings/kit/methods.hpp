// Method tables: the methods and class methods of a class, each bound through one parameter
// table, and the module's own method descriptor type that calls them (bindings/kit/methods.cpp).
#pragma once

#include <array>
#include <span>

#include "bindings/kit/binding.hpp"
#include "bindings/kit/claims.hpp"

namespace plexa::py {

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

// A method descriptor of `owner` that calls `def` (which lives as long as the class); nullptr
// with an exception set on failure.
PyObject* new_method_descriptor(const MethodDef* def, PyTypeObject* owner);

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
    return Binding<Impl>::template call<Params>(Callee{reinterpret_cast<PyTypeObject*>(type), Name},
                                                type, args, nargs, kwnames);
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

}  // namespace plexa::py
