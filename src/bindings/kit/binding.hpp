// Argument binding: one parameter table per callable describes its parameters; one template binds
// the interpreter's arguments to them with the interpreter's messages, converts each to the C++
// type the implementation function declares for it, and calls that function. The same table
// renders the text signature, so parser, messages and introspection cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/kit/convert.hpp"

namespace plexa::py {

struct Param {
    enum Kind : uint8_t {
        Required,
        Optional,     // may be left out or None: the implementation gets an empty optional
        Defaulted,    // may be left out (an empty optional; `default_text` shows the default);
                      // None is converted like any other object
        VarKeywords,  // **name: the keywords that no parameter takes, as a dict
    };
    const char* name;
    Kind kind = Required;
    const char* default_text = nullptr;
    bool positional_only = false;
    bool keyword_only = false;  // this and every later parameter: after a "*" in the signature
};

inline constexpr std::array<Param, 0> kNoParams{};

// Who is called, as the binding messages name it ("Book.add_sheet()", "version()").
struct Callee {
    PyTypeObject* owner;  // the class of a method; nullptr for functions and constructors
    const char* name;     // the method's name, or the whole name ("version", "Book.__new__")
};

// The keywords collected by a **kwargs parameter.
struct KwArgs {
    PyRef dict;
};

// Binds vectorcall arguments to `params`: `out` receives one borrowed object per parameter, or
// nullptr where it was left out; a VarKeywords parameter's dict goes to `collected`.
bool bind(const Callee& who, std::span<const Param> params, PyObject* const* args,
          Py_ssize_t nargs, PyObject* kwnames, PyObject** out, PyRef& collected);

// "($self, name, sheet_state=\"visible\")"; without "$self, " for functions and constructors.
std::string text_signature(std::span<const Param> params, bool method);

namespace detail {

template <typename T>
struct optional_of {
    using type = void;
};
template <typename T>
struct optional_of<std::optional<T>> {
    using type = T;
};

template <typename T>
bool convert_param(const Param& p, PyObject* o, T& out) {
    if (o == nullptr) return true;  // left out: keeps its default
    using Inner = typename optional_of<T>::type;
    bool ok;
    if constexpr (!std::is_void_v<Inner>) {
        if (p.kind == Param::Optional && o == Py_None) return true;
        Inner v{};
        ok = convert(o, v);
        if (ok) out = std::move(v);
    } else {
        ok = convert(o, out);
    }
    if (!ok) prefix_argument_error(p.name);
    return ok;
}

inline bool convert_param(const Param&, PyObject*, KwArgs&) { return true; }

constexpr bool plain(std::span<const Param> params) {
    for (const Param& p : params)
        if (p.kind == Param::VarKeywords || p.positional_only || p.keyword_only) return false;
    return true;
}

}  // namespace detail

template <auto Impl>
struct Binding;

// An implementation function takes the receiver and one C++ value per parameter.
template <typename Self, typename... A, PyObject* (*Impl)(Self, A...)>
struct Binding<Impl> {
    template <const auto& Params>
    static PyObject* call(const Callee& who, Self self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
        static_assert(std::size(Params) == sizeof...(A),
                      "the parameter table and the implementation function disagree");
        return entry_point(
            [&]() -> PyObject* {
                constexpr size_t n = sizeof...(A);
                constexpr bool plain = detail::plain(Params);
                PyObject* raw[n > 0 ? n : 1];
                PyRef collected;
                if (plain && kwnames == nullptr && size_t(nargs) == n) {
                    for (size_t i = 0; i < n; ++i) raw[i] = args[i];
                } else if (!bind(who, Params, args, nargs, kwnames, raw, collected)) {
                    return nullptr;
                }
                std::tuple<std::remove_cvref_t<A>...> values;
                bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
                    return (detail::convert_param(Params[I], raw[I], std::get<I>(values)) && ...);
                }(std::index_sequence_for<A...>{});
                if (!ok) return nullptr;
                if constexpr ((std::is_same_v<std::remove_cvref_t<A>, KwArgs> || ...))
                    std::get<n - 1>(values).dict = std::move(collected);
                return std::apply(
                    [&](auto&... v) { return Impl(self, std::move(v)...); }, values);
            },
            nullptr);
    }
};

// ---- module functions ----

using FunctionFn = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);

struct FunctionDef {
    const char* name;
    FunctionFn fn;
    std::span<const Param> params;
    const char* doc = nullptr;  // text after the signature
};

template <auto Impl, const auto& Params, const char* Name>
PyObject* function_call(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    return Binding<Impl>::template call<Params>(Callee{nullptr, Name}, module, args, nargs,
                                                kwnames);
}

template <auto Impl, const auto& Params, const char* Name>
constexpr FunctionDef function(const char* doc = nullptr) {
    return {Name, function_call<Impl, Params, Name>, Params, doc};
}

// Adds the functions to `module` (appending each name to its __all__ first), each reporting
// `module_name` as its module.
bool add_functions(PyObject* module, std::span<const FunctionDef> defs, const char* module_name);

// ---- constructors (tp_new) ----

// The constructor's tuple and dict in the vectorcall layout.
struct VectorArgs {
    std::vector<PyObject*> args;
    PyRef kwnames;
    bool from(PyObject* tuple, PyObject* dict);
};

template <auto Impl, const auto& Params, const char* Name>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return entry_point(
        [&]() -> PyObject* {
            VectorArgs v;
            if (!v.from(args, kwargs)) return nullptr;
            return Binding<Impl>::template call<Params>(
                Callee{nullptr, Name}, type, v.args.data(), PyTuple_GET_SIZE(args),
                v.kwnames.get());
        },
        nullptr);
}

}  // namespace plexa::py
