// Class creation: a class of the module made from its description (methods, class methods,
// properties, constructor, repr) on first use.
#pragma once

#include <span>
#include <string>

#include "bindings/kit/methods.hpp"
#include "bindings/kit/properties.hpp"

namespace plexa::py {

struct ClassDef {
    const char* name;  // "plexa.Book"
    int basicsize = 0;
    destructor dealloc = nullptr;
    newfunc tp_new = nullptr;                 // a constructor<...> when the class has one
    std::span<const Param> ctor_params = {};  // its parameters, for the text signature
    std::span<const MethodDef> methods = {};  // one named __reduce__ makes the class picklable
    std::span<const ClassMethodDef> class_methods = {};
    std::span<const PropertyDef> properties = {};
    reprfunc repr = nullptr;  // a repr_slot<...>
    bool subclassable = false;
    traverseproc traverse = nullptr;  // garbage-collector support when set
    inquiry clear = nullptr;
    iternextfunc iternext = nullptr;  // an iterator: iter() gives the object itself
};

// The class of `def`, made on first use and kept for the life of the process; a failed attempt
// leaves `slot` empty, so the next use tries again. nullptr with an exception set on failure.
PyTypeObject* lazy_class(PyTypeObject*& slot, const ClassDef& def);

// A repr slot that turns C++ exceptions into Python ones.
template <GetFn F>
PyObject* repr_slot(PyObject* self) noexcept {
    return entry_point([&] { return F(self); }, static_cast<PyObject*>(nullptr));
}

// PyType_FromSpec, with MemoryError when the interpreter fails without saying why.
PyTypeObject* type_from_spec(PyType_Spec* spec);

// `text` kept for the life of the process, as the classes and their members are (the
// interpreter keeps pointers to their docstrings).
const std::string& lasting_text(std::string text);

}  // namespace plexa::py
