// The binding kit: everything that turns C++ functions over records into Python callables with
// the module's exact calling conventions (binding messages, conversions, receiver checks, claims,
// text signatures, internal failures).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shared.hpp"

namespace plexa::py {

// ---- owning references --------------------------------------------------------------------

class PyRef {
  public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
    static PyRef borrow(PyObject* o) noexcept {
        Py_XINCREF(o);
        return PyRef(o);
    }
    PyRef(const PyRef& o) noexcept : o_(Py_XNewRef(o.o_)) {}
    PyRef(PyRef&& o) noexcept : o_(std::exchange(o.o_, nullptr)) {}
    PyRef& operator=(PyRef o) noexcept {
        std::swap(o_, o.o_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(o_); }
    PyObject* get() const noexcept { return o_; }
    PyObject* release() noexcept { return std::exchange(o_, nullptr); }
    explicit operator bool() const noexcept { return o_ != nullptr; }

  private:
    explicit PyRef(PyObject* o) noexcept : o_(o) {}
    PyObject* o_ = nullptr;
};

// Releases the interpreter lock for pure C++ work in its scope.
class NoGil {
  public:
    NoGil() noexcept : state_(PyEval_SaveThread()) {}
    ~NoGil() { PyEval_RestoreThread(state_); }
    NoGil(const NoGil&) = delete;
    NoGil& operator=(const NoGil&) = delete;

  private:
    PyThreadState* state_;
};

// ---- errors -------------------------------------------------------------------------------

// "'<type>' object cannot be cast as '<expected>'" as a TypeError; returns false.
bool cast_error(PyObject* given, const char* expected);
// The internal-failure exception (derived from BaseException only) with `message`.
PyObject* internal_failure(std::string_view message);
PyObject* internal_failure_type();
// Turns the C++ exception in flight into a Python exception; returns nullptr.
PyObject* translate_exception() noexcept;
// If the pending error is a TypeError, replaces it by "argument '<name>': <message>" with the
// original as its cause.
void prefix_argument_error(const char* name);

// ---- claims -------------------------------------------------------------------------------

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

// ---- argument binding ---------------------------------------------------------------------

struct Param {
    enum Kind : uint8_t {
        Required,
        Optional,   // may be left out or None: the converted value is empty
        Defaulted,  // may be left out (keeps the default); None is converted like any object
    };
    const char* name;
    Kind kind = Required;
};

struct Signature {
    const char* qualname;  // "Book.add_sheet", "Book.__new__", "version"
    std::span<const Param> params;
    int positional_only = 0;    // how many leading parameters are positional-only
    bool var_keywords = false;  // **kwargs: unknown keywords are collected
};

// Binds vectorcall arguments to the parameters with the interpreter's messages. `out` receives a
// borrowed object or nullptr (left out) per parameter; `kwargs` (if var_keywords) a new dict.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out, PyObject** kwargs = nullptr);

// ---- conversions --------------------------------------------------------------------------

// Each convert() returns false with a Python error set; a TypeError gets the argument prefix
// from the caller.
bool convert(PyObject* o, uint32_t& out);
bool convert(PyObject* o, uint16_t& out);
bool convert(PyObject* o, int32_t& out);
bool convert(PyObject* o, double& out);
bool convert(PyObject* o, bool& out);
bool convert(PyObject* o, std::string_view& out);  // valid while `o` lives
bool convert(PyObject* o, std::string& out);
inline bool convert(PyObject* o, PyObject*& out) {
    out = o;
    return true;
}

// A `list` argument (subclasses accepted), borrowed.
struct ListArg {
    PyObject* list = nullptr;
};
bool convert(PyObject* o, ListArg& out);

template <typename T>
bool convert(PyObject* o, std::optional<T>& out) {
    if (o == Py_None) {
        out.reset();
        return true;
    }
    T v{};
    if (!convert(o, v)) return false;
    out = std::move(v);
    return true;
}

namespace detail {
template <typename T>
bool convert_one(const Signature& sig, PyObject* const* raw, size_t i, T& out) {
    PyObject* o = raw[i];
    if (o == nullptr) return true;  // left out: keep the default
    if (convert(o, out)) return true;
    prefix_argument_error(sig.params[i].name);
    return false;
}
}  // namespace detail

// Binds and converts in parameter order; the first failure is raised. Out-values hold defaults.
template <typename... T>
bool parse(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           T&... out) {
    PyObject* raw[sizeof...(T) > 0 ? sizeof...(T) : 1];
    if (kwnames == nullptr && size_t(nargs) == sizeof...(T) && sig.positional_only == 0 &&
        !sig.var_keywords) {
        for (size_t i = 0; i < sizeof...(T); ++i) raw[i] = args[i];
    } else if (!bind(sig, args, nargs, kwnames, raw)) {
        return false;
    }
    size_t i = 0;
    return (detail::convert_one(sig, raw, i++, out) && ...);
}

// The same for a constructor's tuple and dict (tp_new).
template <typename... T>
bool parse_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, T&... out) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (!kwargs || PyDict_GET_SIZE(kwargs) == 0)
        return parse(sig, &PyTuple_GET_ITEM(args, 0), nargs, nullptr, out...);
    std::vector<PyObject*> all(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + nargs);
    PyRef names = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!names) return false;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        PyTuple_SET_ITEM(names.get(), i++, Py_NewRef(key));
        all.push_back(value);
    }
    return parse(sig, all.data(), nargs, names.get(), out...);
}

// ---- results ------------------------------------------------------------------------------

inline PyObject* to_py(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogatepass");
}
inline PyObject* to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(bool b) { return PyBool_FromLong(b); }
inline PyObject* to_py(uint32_t v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_py(uint16_t v) { return PyLong_FromLong(v); }
inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_py(const std::optional<std::string>& s) {
    if (!s) Py_RETURN_NONE;
    return to_py(std::string_view(*s));
}

// ---- methods ------------------------------------------------------------------------------

using FastFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);

// One method of a class. `doc` is "name($self, a, b=None)\n--\n\n" plus any docstring.
struct MethodDef {
    const char* name;
    FastFn fn;
    const char* doc;
    Claim claim = Claim::Shared;
};

// Properties: getter and optional setter. The setter's argument is named "val".
using GetFn = PyObject* (*)(PyObject* self);
using SetFn = int (*)(PyObject* self, PyObject* value);  // value is never NULL

struct PropertyDef {
    const char* name;
    GetFn get;
    SetFn set = nullptr;
    Claim set_claim = Claim::Shared;
};

// A class of the module, made on first use and kept for the life of the process.
struct ClassDef {
    const char* name;  // "plexa.Book"
    int basicsize;
    destructor dealloc;
    const char* ctor_doc = nullptr;  // "Book()\n--\n\n" when the class has a constructor
    newfunc tp_new = nullptr;
    std::span<const MethodDef> methods = {};
    std::span<const PropertyDef> properties = {};
    reprfunc repr = nullptr;
    bool subclassable = false;
    traverseproc traverse = nullptr;  // garbage-collector support when set
    inquiry clear = nullptr;
};

PyTypeObject* make_class(const ClassDef& def);

// Frees an instance of one of the module's classes (after its record references are dropped).
void free_instance(PyObject* self) noexcept;
// A new instance of `type` with its claim counter at zero (the caller fills the record fields).
PyObject* alloc_instance(PyTypeObject* type) noexcept;

// The body of members whose behaviour is still to come: raises NotImplementedError.
PyObject* not_implemented_yet(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);

// Wraps a function body so that C++ exceptions become Python exceptions.
template <FastFn F>
PyObject* guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) noexcept {
    try {
        return F(self, args, nargs, kwnames);
    } catch (...) {
        return translate_exception();
    }
}

// Builds a property setter from a converter target type and a body.
template <typename T, auto Body>
int setter(PyObject* self, PyObject* value) {
    T v{};
    if (!convert(value, v)) {
        prefix_argument_error("val");
        return -1;
    }
    try {
        Body(self, v);
        return 0;
    } catch (...) {
        translate_exception();
        return -1;
    }
}

}  // namespace plexa::py
