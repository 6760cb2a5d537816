#include "bindings/kit/classes.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace plexa::py {

// ---- claims ----

bool ClaimGuard::acquire(PyObject* self, Claim kind) noexcept {
    Object* o = reinterpret_cast<Object*>(self);
    if (kind == Claim::Exclusive) {
        if (o->claims != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return false;
        }
        o->claims = -1;
    } else {
        if (o->claims < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return false;
        }
        ++o->claims;
    }
    obj_ = o;
    kind_ = kind;
    return true;
}

// ---- method descriptors ----
//
// Methods are descriptors of our own rather than CPython's method descriptors: those check the
// receiver with their own message before the function runs. Ours check it with the module's
// message, hold the call's claim, and tell the binding who is called. They carry
// Py_TPFLAGS_METHOD_DESCRIPTOR, so `obj.method(...)` calls them without a bound-method object.

namespace {

struct MethodObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodDef* def;
    PyTypeObject* owner;
    const std::string* doc;  // "name($self, ...)\n--\n\n"
};

// Short of memory, the interpreter can fail to make a type without saying why.
PyTypeObject* type_from_spec(PyType_Spec* spec) {
    PyObject* type = PyType_FromSpec(spec);
    if (!type && !PyErr_Occurred()) PyErr_NoMemory();
    return reinterpret_cast<PyTypeObject*>(type);
}

MethodObject* as_method(PyObject* self) { return reinterpret_cast<MethodObject*>(self); }

PyObject* method_call(PyObject* callable, PyObject* const* args, size_t nargsf,
                      PyObject* kwnames) noexcept {
    auto* m = as_method(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 1) {
        PyRef owner = PyRef::steal(PyType_GetQualName(m->owner));
        if (owner)
            PyErr_Format(PyExc_TypeError, "unbound method %U.%s() needs an argument", owner.get(),
                         m->def->name);
        return nullptr;
    }
    PyObject* self = args[0];
    if (!PyObject_TypeCheck(self, m->owner)) {
        PyRef name = PyRef::steal(PyType_GetName(m->owner));
        const char* cname = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
        if (cname) cast_error(self, cname);
        return nullptr;
    }
    ClaimGuard claim;
    if (!claim.acquire(self, m->def->claim)) return nullptr;
    return m->def->fn(Callee{m->owner, m->def->name}, self, args + 1, nargs - 1, kwnames);
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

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

PyObject* method_doc(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* method_text_signature(PyObject* self, void*) {
    const std::string& doc = *as_method(self)->doc;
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
    PyType_Spec spec = {"plexa.method", int(sizeof(MethodObject)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                            Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                            Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots};
    type = type_from_spec(&spec);
    return type;
}

// Texts that live as long as the classes, that is, the life of the process.
std::deque<std::string>& lasting_texts() {
    static std::deque<std::string> texts;
    return texts;
}

PyObject* make_method(const MethodDef* def, PyTypeObject* owner) {
    PyTypeObject* tp = method_type();
    if (!tp) return nullptr;
    const std::string& doc =
        lasting_texts().emplace_back(def->name + text_signature(def->params, true) + "\n--\n\n");
    auto* m = PyObject_New(MethodObject, tp);
    if (!m) return nullptr;
    m->vectorcall = method_call;
    m->def = def;
    m->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    m->doc = &doc;
    return reinterpret_cast<PyObject*>(m);
}

// Handles share records that a pickle cannot carry: refuse at dump time (and so copying too)
// rather than write a pickle that cannot be loaded.
PyObject* refuse_pickling(PyObject* self) {
    PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(self)->tp_name);
    return nullptr;
}

constexpr MethodDef kReduce = method<refuse_pickling, kNoParams>("__reduce__");

// A classmethod descriptor of the interpreter's own: its signature names the class "$type".
bool add_class_method(const ClassMethodDef& m, PyTypeObject* tp, PyObject* dict) {
    std::string signature = text_signature(m.params, true);
    signature.replace(signature.find("$self"), 5, "$type");
    const std::string& doc = lasting_texts().emplace_back(m.name + signature + "\n--\n\n");
    // Lives as long as the class, that is, the life of the process.
    auto* def = new PyMethodDef{m.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.fn)),
                                METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc.c_str()};
    PyRef descr = PyRef::steal(PyDescr_NewClassMethod(tp, def));
    return descr && PyDict_SetItemString(dict, m.name, descr.get()) == 0;
}

// ---- properties ----

PyObject* property_get(PyObject* self, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    ClaimGuard claim;
    if (!claim.acquire(self, Claim::Shared)) return nullptr;
    return entry_point([&] { return def->get(self); }, static_cast<PyObject*>(nullptr));
}

int property_set(PyObject* self, PyObject* value, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    ClaimGuard claim;
    if (!claim.acquire(self, def->set_claim)) return -1;
    return entry_point([&] { return def->set(self, value); }, -1);
}

PyTypeObject* make_class(const ClassDef& def) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
    std::string ctor_doc;
    if (def.tp_new) {
        const char* dot = std::strrchr(def.name, '.');
        ctor_doc = std::string(dot ? dot + 1 : def.name) + text_signature(def.ctor_params, false) +
                   "\n--\n\n";
        slots.push_back({Py_tp_doc, ctor_doc.data()});  // copied by the interpreter
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.tp_new)});
    }
    if (def.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(def.repr)});
    if (def.traverse) slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(def.traverse)});
    if (def.clear) slots.push_back({Py_tp_clear, reinterpret_cast<void*>(def.clear)});

    // The getset table lives as long as the class: classes are never destroyed.
    auto* getset = new PyGetSetDef[def.properties.size() + 1]();
    for (size_t i = 0; i < def.properties.size(); ++i) {
        const PropertyDef& p = def.properties[i];
        getset[i] = {p.name, property_get, p.set ? property_set : nullptr, nullptr,
                     const_cast<PropertyDef*>(&p)};
    }
    slots.push_back({Py_tp_getset, getset});
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (!def.tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (def.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (def.traverse) flags |= Py_TPFLAGS_HAVE_GC;
    PyType_Spec spec = {def.name, def.basicsize, 0, flags, slots.data()};
    PyObject* type = reinterpret_cast<PyObject*>(type_from_spec(&spec));
    if (!type) {
        delete[] getset;
        return nullptr;
    }

    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    PyObject* dict = PyType_GetDict(tp);
    bool ok = dict != nullptr;
    // The constructor's doc carries only its signature: the class has no docstring.
    if (ok && def.tp_new) ok = PyDict_SetItemString(dict, "__doc__", Py_None) == 0;
    auto add_method = [&](const MethodDef& m) {
        PyRef descr = PyRef::steal(make_method(&m, tp));
        return descr && PyDict_SetItemString(dict, m.name, descr.get()) == 0;
    };
    bool own_reduce = false;
    for (const MethodDef& m : def.methods) {
        ok = ok && add_method(m);
        own_reduce = own_reduce || std::strcmp(m.name, "__reduce__") == 0;
    }
    if (!own_reduce) ok = ok && add_method(kReduce);
    for (const ClassMethodDef& m : def.class_methods) ok = ok && add_class_method(m, tp, dict);
    Py_XDECREF(dict);
    if (!ok) {
        Py_DECREF(type);
        return nullptr;
    }
    PyType_Modified(tp);
    return tp;
}

}  // namespace

PyTypeObject* lazy_class(PyTypeObject*& slot, const ClassDef& def) {
    if (!slot)
        slot = entry_point([&] { return make_class(def); }, static_cast<PyTypeObject*>(nullptr));
    return slot;
}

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

bool add(PyObject* module, const char* name, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    PyRef all_key = PyRef::steal(PyUnicode_FromString("__all__"));
    if (!all_key) return false;
    PyRef all = PyRef::borrow(PyDict_GetItemWithError(PyModule_GetDict(module), all_key.get()));
    if (!all) {
        if (PyErr_Occurred()) return false;
        all = PyRef::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
    }
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key || PyList_Append(all.get(), key.get()) < 0) return false;
    return PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace plexa::py
