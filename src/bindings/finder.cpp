// Python class Finder and the function create_finder: a set of host sheets read once into sheet
// records, and the questions asked of it (by position, name, pattern or lists of names). Every
// answer is a new ReadableSheet on one of those records.
#include "bindings/host.hpp"
#include "core/search.hpp"

namespace plexa::py {

namespace {

FinderData& finder_of(PyObject* self) { return record<FinderData>(self); }

PyObject* new_readable_sheet(SheetRef sheet) {
    return wrap(readable_sheet_class(), std::move(sheet));
}

// Makes the records of the sheets read: C++ alone, so it may run without the interpreter lock.
// Each sheet sorts and indexes its own cells: the sheets are built side by side on the pool.
FinderRef make_finder(std::vector<HostSheet>&& read) {
    std::vector<SheetRef> sheets(read.size());
    for_each_index(read.size(), [&](size_t i) { sheets[i] = std::move(read[i]).build(); });
    return FinderRef::make(std::move(sheets));
}

constexpr Param kSheets[] = {{"sheets"}};
constexpr char kFinderNew[] = "Finder.__new__";
constexpr ClassMethodDef kFinderClassMethods[] = {
    class_method<finder_load, kLoadParams, kLoadName>()};
constexpr char kCreateFinder[] = "create_finder";

PyObject* finder_new(PyTypeObject* type, ListArg sheets) {
    std::vector<HostSheet> read;
    if (!read_host_sheets(sheets.list, read)) return nullptr;
    return wrap(type, make_finder(std::move(read)));
}

// The host sheets are read with the interpreter lock held, as they must be; making the records
// (sorting and indexing every sheet's cells) lets other Python threads run.
PyObject* create_finder(PyObject*, ListArg sheets) {
    std::vector<HostSheet> read;
    if (!read_host_sheets(sheets.list, read)) return nullptr;
    FinderRef finder;
    {
        WithoutGil unlocked;
        finder = make_finder(std::move(read));
    }
    return wrap(finder_class(), std::move(finder));
}

PyObject* get_sheets(PyObject* self) {
    FinderData& finder = finder_of(self);
    std::vector<SheetRef> sheets;
    {
        SharedGuard g(finder.lock);
        sheets = finder.sheets;
    }
    return list_of(std::move(sheets), new_readable_sheet);
}

// The sheet at the position `search` gives (or None), taken under the finder's shared lock.
template <typename Search>
PyObject* sheet_at(PyObject* self, Search search) {
    FinderData& finder = finder_of(self);
    SheetRef found;
    {
        SharedGuard g(finder.lock);
        if (std::optional<size_t> at = search(std::span<const SheetRef>(finder.sheets)))
            found = finder.sheets[*at];
    }
    return wrap_or_none(readable_sheet_class(), std::move(found));
}

constexpr Param kIdx[] = {{"idx"}};
constexpr Param kName[] = {{"name"}};
constexpr Param kPattern[] = {{"pattern"}};
constexpr Param kNameList[] = {{"name_list"}};

// A negative index never counts from the end.
PyObject* get_sheet_index(PyObject* self, int32_t idx) {
    return sheet_at(self, [idx](std::span<const SheetRef> sheets) -> std::optional<size_t> {
        if (idx < 0 || size_t(idx) >= sheets.size()) return std::nullopt;
        return size_t(idx);
    });
}

PyObject* find_sheet_by_name(PyObject* self, std::string_view name) {
    return sheet_at(self, [name](std::span<const SheetRef> sheets) {
        return plexa::find_sheet_by_name(sheets, name);
    });
}

// Sheet names are matched as the pattern says, case-sensitively unless it asks otherwise. A bad
// pattern is reported before anything is locked and leaves the finder as it was.
PyObject* find_sheet_by_regex(PyObject* self, std::string_view pattern) {
    // The list never changes after construction, so it needs no lock.
    CompiledPattern compiled = CompiledPattern::compile(
        pattern, {}, scan_size(std::span<const SheetRef>(finder_of(self).sheets)));
    if (!compiled.ok()) {
        PyRef message = PyRef::steal(to_py(compiled.error()));
        if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
        return nullptr;
    }
    return sheet_at(self, [&](std::span<const SheetRef> sheets) {
        return plexa::find_sheet_by_regex(sheets, compiled.pattern());
    });
}

template <NameList Keep>
PyObject* sheets_by_names(PyObject* self, SequenceArg<std::string> names) {
    FinderData& finder = finder_of(self);
    std::vector<SheetRef> kept;
    {
        SharedGuard g(finder.lock);
        for (size_t at : find_sheets_by_names(finder.sheets, names.items, Keep))
            kept.push_back(finder.sheets[at]);
    }
    return list_of(std::move(kept), new_readable_sheet);
}

PyObject* finder_repr(PyObject* self, PyObject* prefix) {
    FinderData& finder = finder_of(self);
    size_t count;
    {
        SharedGuard g(finder.lock);
        count = finder.sheets.size();
    }
    return PyUnicode_FromFormat("%U, sheets: %zu", prefix, count);
}

constexpr MethodDef kMethods[] = {
    method<get_sheet_index, kIdx>("get_sheet_index"),
    method<find_sheet_by_name, kName>("find_sheet_by_name"),
    method<find_sheet_by_regex, kPattern>("find_sheet_by_regex"),
    method<sheets_by_names<NameList::Listed>, kNameList>("get_sheets_with_names"),
    method<sheets_by_names<NameList::Unlisted>, kNameList>("get_sheets_without_names"),
};

constexpr PropertyDef kProperties[] = {
    {"sheets", get_sheets},
};

constexpr FunctionDef kFunctions[] = {
    function<create_finder, kSheets, kCreateFinder>(),
};

}  // namespace

const std::span<const FunctionDef> finder_functions = kFunctions;

PyTypeObject* finder_class() {
    static PyTypeObject* type = nullptr;
    return lazy_class(type, handle_class<FinderData>({
                                .name = "plexa.readable.Finder",
                                .tp_new = constructor<finder_new, kSheets, kFinderNew>,
                                .ctor_params = kSheets,
                                .methods = kMethods,
                                .class_methods = kFinderClassMethods,
                                .properties = kProperties,
                                .repr = repr_slot<repr_with_type_name<finder_repr>>,
                            }));
}

}  // namespace plexa::py
