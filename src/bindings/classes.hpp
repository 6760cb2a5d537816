// The module's classes as the bindings see each other: record handles and their constructors.
#pragma once

#include <span>
#include <vector>

#include "bindings/kit/kit.hpp"
#include "core/cell.hpp"
#include "core/sheet.hpp"

namespace plexa::py {

// An instance that holds one counted reference to a record.
template <typename Rec>
struct Handle {
    Object head;
    Rec* rec;
};

template <typename Rec>
Rec& record(PyObject* self) noexcept {
    return *reinterpret_cast<Handle<Rec>*>(self)->rec;
}

template <typename Rec>
PyObject* wrap(PyTypeObject* type, Ref<Rec> rec) noexcept {
    if (!type) return nullptr;
    PyObject* o = alloc_instance(type);
    if (o) reinterpret_cast<Handle<Rec>*>(o)->rec = rec.leak();
    return o;
}

// A handle allocated before the operation whose record it will hold: an operation that changes
// something makes its result object first, so that running out of memory there changes nothing.
template <typename Rec>
class Prepared {
  public:
    explicit Prepared(PyTypeObject* type) noexcept
        : obj_(PyRef::steal(type ? alloc_instance(type) : nullptr)) {}
    explicit operator bool() const noexcept { return bool(obj_); }
    PyObject* fill(Ref<Rec> rec) noexcept {
        reinterpret_cast<Handle<Rec>*>(obj_.get())->rec = rec.leak();
        return obj_.release();
    }

  private:
    PyRef obj_;  // an unfilled handle holds no record and is freed as such
};

template <typename Rec>
void handle_dealloc(PyObject* self) noexcept {
    Ref<Rec>::adopt(reinterpret_cast<Handle<Rec>*>(self)->rec);
    free_instance(self);
}

// The class of the handles on records of type Rec: `def` with their size and deallocation.
template <typename Rec>
ClassDef handle_class(ClassDef def) noexcept {
    def.basicsize = int(sizeof(Handle<Rec>));
    def.dealloc = handle_dealloc<Rec>;
    return def;
}

// A new handle on `rec`, or None when there is none.
template <typename Rec>
PyObject* wrap_or_none(PyTypeObject* type, Ref<Rec> rec) noexcept {
    if (!rec) Py_RETURN_NONE;
    return wrap(type, std::move(rec));
}

// The repr of the read-only classes: `With(self, prefix)` with the qualified name of the
// object's type as the prefix.
template <PyObject* (*With)(PyObject*, PyObject*)>
PyObject* repr_with_type_name(PyObject* self) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(self)));
    return name ? With(self, name.get()) : nullptr;
}

// Class objects, made on first use (nullptr with an exception set on failure).
PyTypeObject* cell_class();
PyTypeObject* sheet_class();
PyTypeObject* comment_class();
PyTypeObject* book_class();
PyTypeObject* service_class();
PyTypeObject* finder_class();
PyTypeObject* readable_sheet_class();
PyTypeObject* readable_cell_class();

inline PyObject* new_cell(CellRef c) { return wrap(cell_class(), std::move(c)); }
inline PyObject* new_sheet(SheetRef s) { return wrap(sheet_class(), std::move(s)); }
inline PyObject* new_comment(CommentRef c) { return wrap(comment_class(), std::move(c)); }

// A `Sheet` argument: the handle's record.
struct SheetArg {
    SheetData* sheet = nullptr;
};
bool convert(PyObject* o, SheetArg& out);

// A Python list of new objects made by `make` from each record, built after every lock is gone.
// The records are moved into `make`, so a counted reference taken under a lock is the one the
// new handle keeps.
template <typename R, typename Make>
PyObject* list_of(std::vector<R>&& records, Make make) {
    PyRef list = PyRef::steal(PyList_New(Py_ssize_t(records.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < records.size(); ++i) {
        PyObject* item = make(std::move(records[i]));
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
}

// The functions of the readable submodule, in registration order: create_finder, then the
// searches over lists of cells.
extern const std::span<const FunctionDef> finder_functions;
extern const std::span<const FunctionDef> search_functions;
// Book.load and Finder.load (xlsx_load.cpp): class methods taking the file and, by keyword, the
// sheets to read (names or positions from 0).
PyObject* book_load(PyObject* cls, PyObject* file, std::optional<PyObject*> sheets);
PyObject* finder_load(PyObject* cls, PyObject* file, std::optional<PyObject*> sheets);
inline constexpr Param kLoadParams[] = {
    {"file"}, {.name = "sheets", .kind = Param::Optional, .keyword_only = true}};
inline constexpr char kLoadName[] = "load";

}  // namespace plexa::py
