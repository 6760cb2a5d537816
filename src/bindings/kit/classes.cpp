#include "bindings/kit/classes.hpp"

#include <cstring>
#include <deque>
#include <vector>

namespace plexa::py {

PyTypeObject* type_from_spec(PyType_Spec* spec) {
    PyObject* type = PyType_FromSpec(spec);
    if (!type && !PyErr_Occurred()) PyErr_NoMemory();
    return reinterpret_cast<PyTypeObject*>(type);
}

const std::string& lasting_text(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text));
}

namespace {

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
    const std::string& doc = lasting_text(m.name + signature + "\n--\n\n");
    // Lives as long as the class, that is, the life of the process.
    auto* def =
        new PyMethodDef{m.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.fn)),
                        METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc.c_str()};
    PyRef descr = PyRef::steal(PyDescr_NewClassMethod(tp, def));
    return descr && PyDict_SetItemString(dict, m.name, descr.get()) == 0;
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
    if (def.iternext) {
        slots.push_back({Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)});
        slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(def.iternext)});
    }

    // The getset table lives as long as the class: classes are never destroyed.
    PyGetSetDef* getset = new_getset_table(def.properties);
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
        PyRef descr = PyRef::steal(new_method_descriptor(&m, tp));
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

}  // namespace plexa::py
