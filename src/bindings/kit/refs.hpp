// Owning references to Python objects and the scope that lets other Python threads run.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace plexa::py {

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

// Releases the interpreter lock for its scope. Open it before taking any record lock and close it
// only after every record lock taken inside is released again: a thread then never waits for the
// interpreter lock while it holds a record lock, so a thread that holds the interpreter lock and
// waits for a record lock always gets it. Inside the scope no Python object may be touched.
class WithoutGil {
  public:
    WithoutGil() noexcept : state_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(state_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

  private:
    PyThreadState* state_;
};

}  // namespace plexa::py
