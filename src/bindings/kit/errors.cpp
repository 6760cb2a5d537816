/*
 * Raises the Python errors the bindings report: a TypeError for a failed cast, an argument-name
 * prefix on a conversion TypeError, an InternalError type made once and derived from
 * BaseException, and a Python exception for a caught C++ one. Each function leaves an exception
 * pending and returns false or nullptr; if building the exception fails, the error from that
 * failure is what stays pending.
 */
#include "bindings/kit/errors.hpp"

#include <new>
#include <stdexcept>
#include <system_error>

#include "bindings/kit/convert.hpp"
#include "core/errors.hpp"

namespace plexa::py {

PyObject* type_name_of(PyObject* o) noexcept {
    // If the name lookup fails, its error is cleared and tp_name is used instead.
    PyObject* name = PyType_GetName(Py_TYPE(o));
    if (name) return name;
    PyErr_Clear();
    return PyUnicode_FromString(Py_TYPE(o)->tp_name);
}

bool cast_error(PyObject* given, const char* expected) noexcept {
    PyRef name = PyRef::steal(type_name_of(given));
    if (name)
        PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", name.get(), expected);
    return false;
}

void prefix_argument_error(const char* name) noexcept {
    // Only a TypeError is rewritten; an OverflowError, for example, passes unchanged. For a
    // parameter `visible`, the message "'float' object cannot be cast as 'bool'" becomes "argument
    // 'visible': 'float' object cannot be cast as 'bool'", with the first error kept as the cause.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* cause = PyErr_GetRaisedException();
    PyRef msg = PyRef::steal(PyObject_Str(cause));
    PyRef text =
        msg ? PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, msg.get())) : PyRef();
    if (!text) {
        Py_DECREF(cause);  // the error of the failed formatting stays pending
        return;
    }
    PyErr_SetObject(PyExc_TypeError, text.get());
    // The new exception is fetched back so that the original can be attached as its cause before
    // it is raised again.
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, cause);  // steals `cause`
    PyErr_SetRaisedException(raised);
}

PyObject* internal_failure_type() noexcept {
    static PyObject* type = nullptr;  // kept for the process; a failed attempt is retried
    // A failed creation leaves `type` null, so a later call tries again.
    if (!type)
        type = PyErr_NewExceptionWithDoc(
            "plexa.InternalError",
            "Raised when an internal invariant of the extension is broken. Derives from "
            "BaseException so that it is not swallowed by handlers of Exception.",
            PyExc_BaseException, nullptr);
    return type;
}

PyObject* internal_failure(std::string_view message) noexcept {
    PyObject* type = internal_failure_type();
    if (!type) return nullptr;
    if (message.empty()) message = "internal invariant broken";
    PyRef text = PyRef::steal(to_py(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

namespace {

// An OSError of the subclass its error number gives (FileNotFoundError, ...), naming the path.
void raise_file_error(const Error& e) noexcept {
    PyRef name = PyRef::steal(PyUnicode_DecodeFSDefault(e.path.c_str()));
    if (!name) return;
    // An (errno, message, filename) tuple makes OSError choose its subclass from the error number.
    PyRef args = PyRef::steal(Py_BuildValue("(isO)", e.error, e.what(), name.get()));
    if (args) PyErr_SetObject(PyExc_OSError, args.get());
}

void raise_error(const Error& e) noexcept {
    switch (e.kind) {
        case Error::Value:
            PyErr_SetString(PyExc_ValueError, e.what());
            return;
        case Error::Type:
            PyErr_SetString(PyExc_TypeError, e.what());
            return;
        case Error::Overflow:
            PyErr_SetString(PyExc_OverflowError, e.what());
            return;
        case Error::File:
            raise_file_error(e);
            return;
        case Error::Resources:
            // Resources the system refuses are not broken invariants: the next call works once
            // they are back.
            PyErr_SetString(PyExc_MemoryError, e.what());
            return;
    }
    // A kind that no case handles is reported as InternalError.
    internal_failure(e.what());
}

}  // namespace

PyObject* translate_exception() noexcept {
    try {
        // Rethrows the exception being handled, so this must be called inside a catch block; the
        // handlers run from the most specific to std::exception, then anything else.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A size beyond what a container can hold: memory the system cannot give.
        PyErr_NoMemory();
    } catch (const Error& e) {
        raise_error(e);
    } catch (const std::system_error& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const std::exception& e) {
        internal_failure(e.what());
    } catch (...) {
        internal_failure("");
    }
    return nullptr;
}

}  // namespace plexa::py
