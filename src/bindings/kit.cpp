/*
 * Supplies the shared glue between the module's C++ classes and the interpreter: error helpers
 * that set a Python exception and return the failure value, a per-object claim count that stops a
 * call from changing an object another call is using, argument binding for vectorcall signatures,
 * and conversions from Python objects to C++ values. make_class turns a ClassDef into a heap type.
 * Its properties go through property_get and property_set, and its methods become descriptors of a
 * type of its own. A method call goes through method_call, which checks the receiver, takes the
 * claim, runs the def's function and turns any C++ exception into a Python one. Instances are made
 * by alloc_instance, which starts the claim count at zero, and released by free_instance.
 */
#include "bindings/kit.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace plexa::py {

// ---- errors -------------------------------------------------------------------------------

static std::string type_name(PyObject* o) {
    // Gets the type's short name for messages. If that, or its UTF-8 form, cannot be had, the
    // error is cleared and tp_name is used instead, so building a message never leaves an
    // exception of its own.
    PyObject* name = PyType_GetName(Py_TYPE(o));
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(o)->tp_name;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    std::string result = s ? std::string(s, size_t(n)) : std::string(Py_TYPE(o)->tp_name);
    if (!s) PyErr_Clear();
    Py_DECREF(name);
    return result;
}

// Always returns false, so a bool-returning reader can `return cast_error(...)`. Example:
// cast_error(an int, "list") raises TypeError "'int' object cannot be cast as 'list'".
bool cast_error(PyObject* given, const char* expected) {
    std::string given_name = type_name(given);
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be cast as '%s'", given_name.c_str(),
                 expected);
    return false;
}

PyObject* internal_failure_type() {
    // Made once, on the first call, and a null result from that call is kept for later calls.
    // Deriving from BaseException keeps `except Exception` handlers from swallowing it.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "plexa.InternalError",
        "Raised when an internal invariant of the extension is broken. Derives from "
        "BaseException so that it is not swallowed by handlers of Exception.",
        PyExc_BaseException, nullptr);
    return type;
}

// Always returns nullptr, so call sites can return it directly. If the message str cannot be made,
// no InternalError is set.
PyObject* internal_failure(std::string_view message) {
    PyObject* type = internal_failure_type();
    if (!type) return nullptr;
    if (message.empty()) message = "internal invariant broken";
    PyRef text = PyRef::steal(to_py(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

// Only valid inside a catch handler, since the bare throw rethrows the exception being handled.
// std::bad_alloc becomes MemoryError, other std::exceptions become InternalError with what() as
// the message, and anything else becomes InternalError with the generic message.
PyObject* translate_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        internal_failure(e.what());
    } catch (...) {
        internal_failure("");
    }
    return nullptr;
}

// Only a pending TypeError is rewritten, as "argument 'name': <old message>", with the old
// exception chained as its __cause__. If str() or the formatting fails, the old exception is
// released and the error from that step stays set.
void prefix_argument_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* cause = PyErr_GetRaisedException();
    PyRef msg = PyRef::steal(PyObject_Str(cause));
    if (!msg) {
        Py_DECREF(cause);
        return;
    }
    PyRef text = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, msg.get()));
    if (!text) {
        Py_DECREF(cause);
        return;
    }
    PyErr_SetObject(PyExc_TypeError, text.get());
    // Setting the new error and taking it straight back out yields the exception object, so that
    // the cause can be attached before it is raised again.
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, cause);  // steals `cause`
    PyErr_SetRaisedException(raised);
}

PyObject* not_implemented_yet(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
    return nullptr;
}

// ---- claims -------------------------------------------------------------------------------

bool ClaimGuard::acquire(PyObject* self, Claim kind) noexcept {
    // claims is 0 when free, the number of holders when shared, and -1 when held exclusively.
    // Example: two shared holders leave it at 2, so an exclusive request fails with "Already
    // borrowed" and a shared one raises it to 3.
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

// ---- argument binding ---------------------------------------------------------------------

static std::string quoted_list(const std::vector<const char*>& names) {
    // Joins names the way CPython's messages do: {a} gives 'a', {a, b} gives 'a' and 'b', and {a,
    // b, c} gives 'a', 'b', and 'c'.
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) s += "and ";
        s += "'";
        s += names[i];
        s += "'";
    }
    return s;
}

static bool binding_error(const Signature& sig, const std::string& tail) {
    std::string msg = std::string(sig.qualname) + "()" + tail;
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

// Fills out (one slot per parameter) with borrowed references; a parameter not given stays null.
// When kwargs is passed, it always receives a new dict, even an empty one, holding any keywords
// routed there. On failure it returns false with TypeError set.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out, PyObject** kwargs) {
    const size_t n = sig.params.size();
    for (size_t i = 0; i < n; ++i) out[i] = nullptr;
    if (kwargs) *kwargs = nullptr;

    // Example: three parameters with one Required and four positionals give "f() takes from 1 to 3
    // positional arguments but 4 were given".
    if (size_t(nargs) > n) {
        size_t required = 0;
        for (const auto& p : sig.params) required += p.kind == Param::Required;
        std::string tail = " takes ";
        if (required == n)
            tail += std::to_string(n);
        else
            tail += "from " + std::to_string(required) + " to " + std::to_string(n);
        tail += " positional arguments but " + std::to_string(nargs) +
                (nargs == 1 ? " was given" : " were given");
        return binding_error(sig, tail);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    PyRef collected;
    if (kwnames) {
        std::vector<const char*> posonly_as_kw;
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // In vectorcall, the keyword values follow the positional ones in args, in the order
            // of kwnames.
            PyObject* value = args[nargs + k];
            const char* name = PyUnicode_AsUTF8(key);
            if (!name) return false;
            size_t found = n;
            for (size_t i = 0; i < n; ++i) {
                if (std::strcmp(sig.params[i].name, name) == 0) {
                    found = i;
                    break;
                }
            }
            // A positional-only name passed as a keyword goes into **kwargs when the signature has
            // one. Otherwise all such names are gathered and reported together after the loop.
            if (found < n && int(found) < sig.positional_only) {
                if (!sig.var_keywords) {
                    posonly_as_kw.push_back(sig.params[found].name);
                    continue;
                }
                found = n;  // goes to **kwargs
            }
            if (found == n) {
                if (!sig.var_keywords)
                    return binding_error(
                        sig, std::string(" got an unexpected keyword argument '") + name + "'");
                if (!collected) {
                    collected = PyRef::steal(PyDict_New());
                    if (!collected) return false;
                }
                if (PyDict_SetItem(collected.get(), key, value) < 0) return false;
                continue;
            }
            // The slot was already filled, either by position or by an earlier keyword.
            if (out[found])
                return binding_error(
                    sig, std::string(" got multiple values for argument '") + name + "'");
            out[found] = value;
        }
        if (!posonly_as_kw.empty()) {
            std::string tail = " got some positional-only arguments passed as keyword arguments: ";
            for (size_t i = 0; i < posonly_as_kw.size(); ++i) {
                if (i) tail += ", ";
                tail += "'";
                tail += posonly_as_kw[i];
                tail += "'";
            }
            return binding_error(sig, tail);
        }
    }

    // Only Required parameters are reported, in signature order; optional ones simply stay null.
    std::vector<const char*> missing;
    for (size_t i = 0; i < n; ++i)
        if (!out[i] && sig.params[i].kind == Param::Required) missing.push_back(sig.params[i].name);
    if (!missing.empty()) {
        std::string tail = " missing " + std::to_string(missing.size()) + " required positional " +
                           (missing.size() == 1 ? "argument: " : "arguments: ") +
                           quoted_list(missing);
        return binding_error(sig, tail);
    }
    if (kwargs) {
        if (!collected) {
            collected = PyRef::steal(PyDict_New());
            if (!collected) return false;
        }
        *kwargs = collected.release();
    }
    return true;
}

// ---- conversions --------------------------------------------------------------------------

static bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

// -1 is also a valid value, so it means failure only when an exception is set. A non-int raises
// TypeError and a value beyond long long raises OverflowError.
static bool to_int64(PyObject* o, long long& v) {
    v = PyLong_AsLongLong(o);
    return !(v == -1 && PyErr_Occurred());
}

// The range is checked after widening to long long. Example: -1 or 4294967296 raise the module's
// OverflowError message.
bool convert(PyObject* o, uint32_t& out) {
    long long v;
    if (!to_int64(o, v)) return false;
    if (v < 0 || v > 0xFFFFFFFFLL) return out_of_range();
    out = uint32_t(v);
    return true;
}

bool convert(PyObject* o, uint16_t& out) {
    long long v;
    if (!to_int64(o, v)) return false;
    if (v < 0 || v > 0xFFFF) return out_of_range();
    out = uint16_t(v);
    return true;
}

bool convert(PyObject* o, int32_t& out) {
    long long v;
    if (!to_int64(o, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return out_of_range();
    out = int32_t(v);
    return true;
}

// Exact floats are read directly. Anything else goes through PyFloat_AsDouble, where -1.0 is
// ambiguous just as in to_int64.
bool convert(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

// Only True/False and numpy's bool scalar, recognised by tp_name, are accepted. An int such as 1
// is rejected with TypeError.
bool convert(PyObject* o, bool& out) {
    if (PyBool_Check(o)) {
        out = o == Py_True;
        return true;
    }
    // numpy's boolean scalar, taken by its truth value.
    const char* tp = Py_TYPE(o)->tp_name;
    if (std::strcmp(tp, "numpy.bool") == 0 || std::strcmp(tp, "numpy.bool_") == 0) {
        int t = PyObject_IsTrue(o);
        if (t < 0) return false;
        out = t != 0;
        return true;
    }
    return cast_error(o, "bool");
}

// The view points into the str's own UTF-8 buffer, so it is valid only while that str lives. A str
// holding lone surrogates fails here with the encoder's error.
bool convert(PyObject* o, std::string_view& out) {
    if (!PyUnicode_Check(o)) return cast_error(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = std::string_view(s, size_t(n));
    return true;
}

bool convert(PyObject* o, std::string& out) {
    std::string_view v;
    if (!convert(o, v)) return false;
    out.assign(v);
    return true;
}

// Stores a borrowed reference; list subclasses pass the check.
bool convert(PyObject* o, ListArg& out) {
    if (!PyList_Check(o)) return cast_error(o, "list");
    out.list = o;
    return true;
}

// ---- method descriptors -------------------------------------------------------------------
//
// Methods are descriptors of our own rather than CPython's method descriptors: those check the
// receiver with their own message before the function runs. Ours check it with the module's
// message, hold the call's claim, and turn C++ exceptions into Python ones. They carry
// Py_TPFLAGS_METHOD_DESCRIPTOR, so `obj.method(...)` calls them without a bound-method object.

namespace {

// The vectorcall field's offset is published through __vectorcalloffset__, so calls reach
// method_call without going through tp_call.
struct MethodObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodDef* def;
    PyTypeObject* owner;
};

PyObject* method_call(PyObject* callable, PyObject* const* args, size_t nargsf,
                      PyObject* kwnames) noexcept {
    auto* m = reinterpret_cast<MethodObject*>(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Reached when the descriptor is taken from the class and called with no receiver.
    if (nargs < 1) {
        PyRef owner = PyRef::steal(PyType_GetQualName(m->owner));
        if (owner)
            PyErr_Format(PyExc_TypeError, "unbound method %U.%s() needs an argument", owner.get(),
                         m->def->name);
        return nullptr;
    }
    PyObject* self = args[0];
    // PyObject_TypeCheck lets subclass instances through. Otherwise the message names the owner,
    // e.g. "'int' object cannot be cast as 'Sheet'".
    if (!PyObject_TypeCheck(self, m->owner)) {
        PyRef name = PyRef::steal(PyType_GetName(m->owner));
        if (!name) return nullptr;
        const char* cname = PyUnicode_AsUTF8(name.get());
        if (!cname) return nullptr;
        cast_error(self, cname);
        return nullptr;
    }
    // The claim is taken before fn runs. A nested call on the same object that needs an exclusive
    // claim while this one holds any claim then fails with RuntimeError.
    ClaimGuard claim;
    if (!claim.acquire(self, m->def->claim)) return nullptr;
    try {
        return m->def->fn(self, args + 1, nargs - 1, kwnames);
    } catch (...) {
        return translate_exception();
    }
}

// Reached through the class (obj null) or with None, it returns the descriptor itself; reached
// through an instance, it returns a bound method. Because of Py_TPFLAGS_METHOD_DESCRIPTOR,
// obj.method(...) calls skip this step.
PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Releases the owner reference taken in make_method, then the type reference each heap-type
// instance holds.
void method_dealloc(PyObject* self) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    PyTypeObject* tp = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<PyObject*>(m->owner));
    PyObject_Free(self);
    Py_DECREF(tp);
}

// The doc is "name(sig)\n--\n\n" + body.
std::string_view signature_of(const char* doc) {
    std::string_view d(doc);
    size_t open = d.find('(');
    size_t end = d.find(")\n--\n\n");
    if (open == std::string_view::npos || end == std::string_view::npos) return {};
    return d.substr(open, end + 1 - open);
}

std::string_view body_of(const char* doc) {
    std::string_view d(doc);
    size_t end = d.find(")\n--\n\n");
    if (end == std::string_view::npos) return d;
    // Six is the length of ")\n--\n\n", so the body starts right after the separator. A doc
    // without it is returned whole.
    return d.substr(end + 6);
}

PyObject* method_name(PyObject* self, void*) {
    return PyUnicode_FromString(reinterpret_cast<MethodObject*>(self)->def->name);
}

PyObject* method_qualname(PyObject* self, void*) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    PyRef owner = PyRef::steal(PyType_GetQualName(m->owner));
    if (!owner) return nullptr;
    return PyUnicode_FromFormat("%U.%s", owner.get(), m->def->name);
}

PyObject* method_doc(PyObject* self, void*) {
    std::string_view body = body_of(reinterpret_cast<MethodObject*>(self)->def->doc);
    if (body.empty()) Py_RETURN_NONE;
    return to_py(body);
}

PyObject* method_text_signature(PyObject* self, void*) {
    std::string_view sig = signature_of(reinterpret_cast<MethodObject*>(self)->def->doc);
    if (sig.empty()) Py_RETURN_NONE;
    return to_py(sig);
}

PyObject* method_objclass(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<PyObject*>(reinterpret_cast<MethodObject*>(self)->owner));
}

PyObject* method_repr(PyObject* self) {
    auto* m = reinterpret_cast<MethodObject*>(self);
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
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
            {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
            {Py_tp_getset, method_getset},
            {Py_tp_members, method_members},
            {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
            {0, nullptr},
        };
        // DISALLOW_INSTANTIATION means Python code cannot create these; only make_method does.
        PyType_Spec spec = {"plexa.method", int(sizeof(MethodObject)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                                Py_TPFLAGS_DISALLOW_INSTANTIATION,
                            slots};
        return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    }();
    return type;
}

PyObject* make_method(const MethodDef* def, PyTypeObject* owner) {
    PyTypeObject* tp = method_type();
    if (!tp) return nullptr;
    auto* m = PyObject_New(MethodObject, tp);
    if (!m) return nullptr;
    m->vectorcall = method_call;
    m->def = def;
    // The owner is kept alive for the descriptor's whole life and is released in method_dealloc.
    m->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    return reinterpret_cast<PyObject*>(m);
}

// ---- properties ---------------------------------------------------------------------------

PyObject* property_get(PyObject* self, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    ClaimGuard claim;
    // Getters always take a shared claim, so they fail while the object is held exclusively.
    if (!claim.acquire(self, Claim::Shared)) return nullptr;
    try {
        return def->get(self);
    } catch (...) {
        return translate_exception();
    }
}

int property_set(PyObject* self, PyObject* value, void* closure) {
    auto* def = static_cast<const PropertyDef*>(closure);
    // A null value means `del obj.attr`, which is refused for every property.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    ClaimGuard claim;
    if (!claim.acquire(self, def->set_claim)) return -1;
    return def->set(self, value);
}

}  // namespace

// ---- classes ------------------------------------------------------------------------------

PyObject* alloc_instance(PyTypeObject* type) noexcept {
    // GC types use tp_alloc. Others are allocated and zeroed by hand, so every field starts as
    // zero or null. Either way claims starts at 0, and a failed allocation returns null with
    // MemoryError set.
    PyObject* o;
    if (PyType_IS_GC(type)) {
        o = type->tp_alloc(type, 0);
    } else {
        o = static_cast<PyObject*>(PyObject_Malloc(size_t(type->tp_basicsize)));
        if (!o) return PyErr_NoMemory();
        std::memset(static_cast<void*>(o), 0, size_t(type->tp_basicsize));
        PyObject_Init(o, type);
    }
    if (o) reinterpret_cast<Object*>(o)->claims = 0;
    return o;
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyTypeObject* make_class(const ClassDef& def) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
    if (def.ctor_doc) slots.push_back({Py_tp_doc, const_cast<char*>(def.ctor_doc)});
    if (def.tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.tp_new)});
    if (def.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(def.repr)});
    if (def.traverse) slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(def.traverse)});
    if (def.clear) slots.push_back({Py_tp_clear, reinterpret_cast<void*>(def.clear)});

    // The getset table lives as long as the class: classes are never destroyed.
    auto* getset = new PyGetSetDef[def.properties.size() + 1]();
    for (size_t i = 0; i < def.properties.size(); ++i) {
        const PropertyDef& p = def.properties[i];
        // Properties without a setter get no set function, which makes them read-only.
        getset[i] = {p.name, property_get, p.set ? property_set : nullptr, nullptr,
                     const_cast<PropertyDef*>(&p)};
    }
    slots.push_back({Py_tp_getset, getset});
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (!def.tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (def.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    // A class that gives a traverse function is tracked by the garbage collector.
    if (def.traverse) flags |= Py_TPFLAGS_HAVE_GC;
    PyType_Spec spec = {def.name, def.basicsize, 0, flags, slots.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return nullptr;

    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    // PyType_GetDict returns a new reference, which is released below.
    PyObject* dict = PyType_GetDict(tp);
    bool ok = dict != nullptr;
    // The constructor's doc carries only its signature: the class has no docstring.
    if (ok && def.ctor_doc) ok = PyDict_SetItemString(dict, "__doc__", Py_None) == 0;
    for (const MethodDef& m : def.methods) {
        if (!ok) break;
        // Methods are placed in the type's dict after the type is created, so PyType_Modified is
        // called afterwards to drop any cached lookups.
        PyRef descr = PyRef::steal(make_method(&m, tp));
        ok = descr && PyDict_SetItemString(dict, m.name, descr.get()) == 0;
    }
    Py_XDECREF(dict);
    // If any method or the __doc__ entry fails, the half-built type is released and the pending
    // error stays set.
    if (!ok) {
        Py_DECREF(type);
        return nullptr;
    }
    PyType_Modified(tp);
    return tp;
}

}  // namespace plexa::py
