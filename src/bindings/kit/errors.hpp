// How failures reach Python: the cast message, the argument prefix, the internal-failure
// exception, and the translation of C++ exceptions at every entry point.
#pragma once

#include "bindings/kit/refs.hpp"

#include <string_view>
#include <type_traits>

namespace plexa::py {

// The name of the object's type as messages show it ("int", "Sheet").
PyObject* type_name_of(PyObject* o) noexcept;

// "'<type>' object cannot be cast as '<expected>'" as a TypeError; returns false.
bool cast_error(PyObject* given, const char* expected) noexcept;
// If the pending error is a TypeError, replaces it by "argument '<name>': <message>" with the
// original as its cause; other errors pass unchanged.
void prefix_argument_error(const char* name) noexcept;

// The internal-failure exception class (derived from BaseException only), made on first use.
PyObject* internal_failure_type() noexcept;
// Raises it with `message`; returns nullptr.
PyObject* internal_failure(std::string_view message) noexcept;

// Turns the C++ exception in flight into a Python exception, the one place that does: the core's
// Error by its kind (ValueError, TypeError, OverflowError, OSError naming the path, MemoryError
// for a worker thread the system refuses), memory MemoryError, a failed system call
// RuntimeError, anything else the internal-failure exception; returns nullptr.
PyObject* translate_exception() noexcept;

// Runs `f` as an entry point of the interpreter: a C++ exception becomes a Python exception and
// the call returns `failed`.
template <typename F, typename R = std::invoke_result_t<F&>>
R entry_point(F&& f, std::type_identity_t<R> failed) noexcept {
    try {
        return f();
    } catch (...) {
        translate_exception();
        return failed;
    }
}

}  // namespace plexa::py
