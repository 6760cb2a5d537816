#include "bindings/kit/instances.hpp"

#include <cstring>

namespace plexa::py {

namespace {

// Freed instances of the small classes without garbage-collector support, by size, reused before
// the allocator is asked: most calls that return a handle make one, and the caller soon drops it.
// The interpreter lock guards the lists; a build without that lock keeps none.
class InstanceCache {
  public:
    void* take(size_t size) noexcept {
#ifndef Py_GIL_DISABLED
        if (size <= kLargest) {
            List& l = lists_[size / kStep];
            if (void* p = l.head) {
                l.head = *static_cast<void**>(p);
                --l.count;
                return p;
            }
        }
#endif
        return PyObject_Malloc(size);
    }
    void give(void* p, size_t size) noexcept {
#ifndef Py_GIL_DISABLED
        if (size <= kLargest) {
            List& l = lists_[size / kStep];
            if (l.count < kKept) {
                *static_cast<void**>(p) = l.head;
                l.head = p;
                ++l.count;
                return;
            }
        }
#endif
        PyObject_Free(p);
    }

  private:
    static constexpr size_t kStep = 8, kLargest = 64;
    static constexpr int kKept = 1024;
    struct List {
        void* head = nullptr;
        int count = 0;
    };
    List lists_[kLargest / kStep + 1];
};

constinit InstanceCache instance_cache;

}  // namespace

PyObject* alloc_instance(PyTypeObject* type) noexcept {
    PyObject* o;
    if (PyType_IS_GC(type)) {
        o = type->tp_alloc(type, 0);
    } else {
        size_t size = size_t(type->tp_basicsize);
        o = static_cast<PyObject*>(instance_cache.take(size));
        if (!o) return PyErr_NoMemory();
        std::memset(static_cast<void*>(o), 0, size);
        PyObject_Init(o, type);
    }
    if (o) reinterpret_cast<Object*>(o)->claims = 0;
    return o;
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* tp = Py_TYPE(self);
    // Instances made by alloc_instance: the class's own tp_free for the collected kind.
    if (PyType_IS_GC(tp))
        tp->tp_free(self);
    else
        instance_cache.give(self, size_t(tp->tp_basicsize));
    Py_DECREF(tp);
}

}  // namespace plexa::py
