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
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/kit/convert.hpp"

namespace plexa::py {

// The value a parameter takes when it is left out: an int, a bool or a str. The binding gives
// it to the implementation function, and the text signature shows it, so it is written once.
struct Default {
    enum Kind : uint8_t { None, Int, Bool, Str };
    Kind kind = None;
    int64_t integer = 0;
    bool flag = false;
    const char* text = nullptr;  // shown in double quotes: no quotes or backslashes inside

    constexpr Default() noexcept = default;
    constexpr Default(int v) noexcept : kind(Int), integer(v) {}
    constexpr Default(bool v) noexcept : kind(Bool), flag(v) {}
    constexpr Default(const char* v) noexcept : kind(Str), text(v) {}
};

struct Param {
    enum Kind : uint8_t {
        Required,
        Optional,     // may be left out or None: the implementation gets an empty optional
        Defaulted,    // may be left out: the implementation gets `default_value`; None is
                      // converted like any other object
        VarKeywords,  // **name: the keywords that no parameter takes, as a dict
    };
    const char* name;
    Kind kind = Required;
    Default default_value = {};
    bool positional_only = false;
    bool keyword_only = false;  // this and every later parameter: after a "*" in the signature
};

// A parameter that takes `value` when left out.
constexpr Param defaulted(const char* name, Default value) noexcept {
    return {.name = name, .kind = Param::Defaulted, .default_value = value};
}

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
bool bind(const Callee& who, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, PyObject** out, PyRef& collected);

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
constexpr bool is_optional = !std::is_void_v<typename optional_of<T>::type>;

// Whether a left-out parameter's default can be given as a T: a bool for bool, an int in range
// for the other integers, an int for a float, a str for text.
template <typename T>
constexpr bool default_fits(const Default& d) {
    if constexpr (is_optional<T>)  // a default that None can replace
        return default_fits<typename optional_of<T>::type>(d);
    else if constexpr (std::is_same_v<T, bool>)
        return d.kind == Default::Bool;
    else if constexpr (std::is_integral_v<T>)
        return d.kind == Default::Int && std::in_range<T>(d.integer);
    else if constexpr (std::is_floating_point_v<T>)
        return d.kind == Default::Int;
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
        return d.kind == Default::Str && d.text != nullptr;
    else
        return false;
}

template <typename T>
void take_default(const Default& d, T& out) {
    if constexpr (is_optional<T>) {
        typename optional_of<T>::type v{};
        take_default(d, v);
        out = v;
    } else if constexpr (std::is_same_v<T, bool>)
        out = d.flag;
    else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>)
        out = T(d.integer);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
        out = d.text;
}

template <typename T>
bool convert_param(const Param& p, PyObject* o, T& out) {
    using Inner = typename optional_of<T>::type;
    if (o == nullptr) {  // left out: an empty optional, or the table's default
        if (p.kind == Param::Defaulted) take_default(p.default_value, out);
        return true;
    }
    bool ok;
    if constexpr (!std::is_void_v<Inner>) {
        // None leaves an optional empty, also where leaving the argument out gives a default.
        if (o == Py_None) return true;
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

// What is wrong with a parameter table for an implementation function taking A..., found at
// compile time (see the static_asserts in Binding::call, and examples in binding.cpp).
enum class TableFault : uint8_t {
    None,
    Count,             // not one parameter per argument
    NotOptional,       // an Optional parameter's argument is not a std::optional
    OptionalRequired,  // a Required parameter's argument is a std::optional
    DefaultMismatch,   // a Defaulted parameter's default is not a value of its argument's type
    KwArgsMismatch,    // **kwargs and KwArgs do not go together
    KwArgsNotLast,
    PositionalOnlyNotFirst,
    KeywordOnlyNotLast,
    RequiredAfterDefault,  // a required positional parameter after one that may be left out
};

namespace detail {

template <typename A>
constexpr TableFault param_fault(const Param& p) {
    using T = std::remove_cvref_t<A>;
    if ((p.kind == Param::VarKeywords) != std::is_same_v<T, KwArgs>)
        return TableFault::KwArgsMismatch;
    switch (p.kind) {
        case Param::Required:
            return is_optional<T> ? TableFault::OptionalRequired : TableFault::None;
        case Param::Optional:
            return is_optional<T> ? TableFault::None : TableFault::NotOptional;
        case Param::Defaulted:
            return default_fits<T>(p.default_value) ? TableFault::None
                                                    : TableFault::DefaultMismatch;
        case Param::VarKeywords:
            break;
    }
    return TableFault::None;
}

constexpr TableFault layout_fault(std::span<const Param> params) {
    bool past_positional_only = false, past_keyword_only = false, may_skip = false;
    for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (p.kind == Param::VarKeywords) {
            if (i + 1 != params.size()) return TableFault::KwArgsNotLast;
            continue;
        }
        if (p.positional_only && past_positional_only) return TableFault::PositionalOnlyNotFirst;
        past_positional_only = past_positional_only || !p.positional_only;
        if (!p.keyword_only && past_keyword_only) return TableFault::KeywordOnlyNotLast;
        past_keyword_only = past_keyword_only || p.keyword_only;
        if (p.keyword_only) continue;
        if (p.kind == Param::Required && may_skip) return TableFault::RequiredAfterDefault;
        may_skip = may_skip || p.kind != Param::Required;
    }
    return TableFault::None;
}

}  // namespace detail

template <typename... A>
constexpr TableFault table_fault(std::span<const Param> params) {
    if (params.size() != sizeof...(A)) return TableFault::Count;
    TableFault fault = TableFault::None;
    size_t i = 0;
    ((fault = fault == TableFault::None ? detail::param_fault<A>(params[i]) : fault, ++i), ...);
    if (fault != TableFault::None) return fault;
    return detail::layout_fault(params);
}

template <auto Impl>
struct Binding;

// An implementation function takes the receiver and one C++ value per parameter.
template <typename Self, typename... A, PyObject* (*Impl)(Self, A...)>
struct Binding<Impl> {
    template <const auto& Params>
    static PyObject* call(const Callee& who, Self self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
        constexpr TableFault fault = table_fault<A...>(Params);
        static_assert(fault != TableFault::Count,
                      "the parameter table and the implementation function disagree");
        static_assert(fault != TableFault::NotOptional,
                      "an optional parameter takes a std::optional argument");
        static_assert(fault != TableFault::OptionalRequired,
                      "a required parameter takes an argument that is not a std::optional");
        static_assert(fault != TableFault::DefaultMismatch,
                      "a defaulted parameter's default is a value of its argument's type");
        static_assert(fault != TableFault::KwArgsMismatch, "**kwargs and KwArgs go together");
        static_assert(fault != TableFault::KwArgsNotLast, "**kwargs comes last");
        static_assert(fault != TableFault::PositionalOnlyNotFirst,
                      "positional-only parameters come first");
        static_assert(fault != TableFault::KeywordOnlyNotLast, "keyword-only parameters come last");
        static_assert(fault != TableFault::RequiredAfterDefault,
                      "a required positional parameter follows no optional one");
        return entry_point(
            [&]() -> PyObject* {
                constexpr size_t n = sizeof...(A);
                constexpr bool plain = detail::plain(Params);
                PyObject* raw[n > 0 ? n : 1];
                PyRef collected;
                if (plain && kwnames == nullptr && size_t(nargs) == n) {
                    for (size_t i = 0; i < n; ++i) raw[i] = args[i];
                } else if (!py::bind(who, Params, args, nargs, kwnames, raw, collected)) {
                    return nullptr;
                }
                std::tuple<std::remove_cvref_t<A>...> values;
                bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
                    return (detail::convert_param(Params[I], raw[I], std::get<I>(values)) && ...);
                }(std::index_sequence_for<A...>{});
                if (!ok) return nullptr;
                if constexpr ((std::is_same_v<std::remove_cvref_t<A>, KwArgs> || ...))
                    std::get<n - 1>(values).dict = std::move(collected);
                return std::apply([&](auto&... v) { return Impl(self, std::move(v)...); }, values);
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
            return Binding<Impl>::template call<Params>(Callee{nullptr, Name}, type, v.args.data(),
                                                        PyTuple_GET_SIZE(args), v.kwnames.get());
        },
        nullptr);
}

}  // namespace plexa::py
