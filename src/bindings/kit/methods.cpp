// The method descriptor type. Methods are descriptors of our own rather than CPython's method
// descriptors: those check the receiver with their own message before the function runs. Ours
// check it with the module's message, hold the call's claim, and tell the binding who is called.
// They carry Py_TPFLAGS_METHOD_DESCRIPTOR, so `obj.method(...)` calls them without a bound-method
// object.
#include "bindings/kit/methods.hpp"

#include <string>

#include "bindings/kit/classes.hpp"

namespace plexa::py {

namespace {

// A descriptor instance. vectorcall is found through __vectorcalloffset__, and def and doc point
// at definitions that must outlive it. owner is a strong reference, dropped in method_dealloc.
struct MethodObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodDef* def;
    PyTypeObject* owner;
    const std::string* doc;  // "name($self, ...)\n--\n\n"
};

MethodObject* as_method(PyObject* self) { return reinterpret_cast<MethodObject*>(self); }

// Because of Py_TPFLAGS_METHOD_DESCRIPTOR, obj.method(a, b) arrives as args = [obj, a, b]. args[0]
// is the receiver, and the binding gets the rest.
PyObject* method_call(PyObject* callable, PyObject* const* args, size_t nargsf,
                      PyObject* kwnames) noexcept {
    auto* m = as_method(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // No arguments at all means the descriptor was taken from the class and called with no
    // receiver, as in Class.method().
    if (nargs < 1) {
        PyRef owner = PyRef::steal(PyType_GetQualName(m->owner));
        if (owner)
            PyErr_Format(PyExc_TypeError, "unbound method %U.%s() needs an argument", owner.get(),
                         m->def->name);
        return nullptr;
    }
    PyObject* self = args[0];
    // PyObject_TypeCheck also accepts subclasses of owner. If the name lookup or its UTF-8
    // conversion fails, that error is left instead of the cast message.
    if (!PyObject_TypeCheck(self, m->owner)) {
        PyRef name = PyRef::steal(PyType_GetName(m->owner));
        const char* cname = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
        if (cname) cast_error(self, cname);
        return nullptr;
    }
    // The claim is taken before fn runs; if it cannot be taken, nullptr is returned and fn is
    // never called.
    ClaimGuard claim;
    if (!claim.acquire(self, m->def->claim)) return nullptr;
    return m->def->fn(Callee{m->owner, m->def->name}, self, args + 1, nargs - 1, kwnames);
}

// Looked up on the class (obj is null or None), it returns itself. Fetched from an instance
// without a call, as in f = obj.method, it gives a bound method.
PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// The type reference is dropped after the memory is freed, because each instance of a heap type
// holds one.
void method_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<PyObject*>(as_method(self)->owner));
    PyObject_Free(self);
    Py_DECREF(tp);
}

PyObject* method_name(PyObject* self, void*) {
    return PyUnicode_FromString(as_method(self)->def->name);
}

PyObject* method_qualname(PyObject* self, void*) {
    auto* m = as_method(self);
    PyRef owner = PyRef::steal(PyType_GetQualName(m->owner));
    if (!owner) return nullptr;
    return PyUnicode_FromFormat("%U.%s", owner.get(), m->def->name);
}

// __doc__ is None; __text_signature__ supplies the signature.
PyObject* method_doc(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* method_text_signature(PyObject* self, void*) {
    const std::string& doc = *as_method(self)->doc;
    // For the doc "f($self, x)\n--\n\n", open is 1 and end is 10, so the slice is "($self, x)".
    size_t open = doc.find('('), end = doc.rfind(")\n--\n\n");
    return to_py(std::string_view(doc).substr(open, end + 1 - open));
}

PyObject* method_objclass(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<PyObject*>(as_method(self)->owner));
}

PyObject* method_repr(PyObject* self) {
    auto* m = as_method(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", m->def->name, m->owner->tp_name);
}

PyGetSetDef method_getset[] = {
    {"__name__", method_name, nullptr, nullptr, nullptr},
    {"__qualname__", method_qualname, nullptr, nullptr, nullptr},
    {"__doc__", method_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", method_text_signature, nullptr, nullptr, nullptr},
    {"__objclass__", method_objclass, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Tells PyType_FromSpec where each instance keeps its vectorcall function, as
// Py_TPFLAGS_HAVE_VECTORCALL requires.
PyMemberDef method_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(MethodObject, vectorcall), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* method_type() {
    static PyTypeObject* type = nullptr;  // kept for the process; a failed attempt is retried
    if (type) return type;
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
        {Py_tp_getset, method_getset},
        {Py_tp_members, method_members},
        {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
        {0, nullptr},
    };
    // Python code cannot instantiate this type, so instances come only from new_method_descriptor.
    PyType_Spec spec = {"plexa.method", int(sizeof(MethodObject)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                            Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                            Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots};
    type = type_from_spec(&spec);
    return type;
}

}  // namespace

// The stored doc is the method name, then the text signature of its parameters with true passed,
// then the "\n--\n\n" marker that method_text_signature cuts at.
PyObject* new_method_descriptor(const MethodDef* def, PyTypeObject* owner) {
    PyTypeObject* tp = method_type();
    if (!tp) return nullptr;
    const std::string& doc =
        lasting_text(def->name + text_signature(def->params, true) + "\n--\n\n");
    auto* m = PyObject_New(MethodObject, tp);
    if (!m) return nullptr;
    // PyObject_New leaves the fields unset, so each one is filled before the object is returned.
    m->vectorcall = method_call;
    m->def = def;
    m->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    m->doc = &doc;
    return reinterpret_cast<PyObject*>(m);
}

}  // namespace plexa::py
