/*
 * Binds Python call arguments to a parameter table, raising TypeErrors worded like the
 * interpreter's own, and builds the text signatures that module functions carry in their docs.
 * bind() fills one slot per parameter with a borrowed argument or nullptr, gathers extra keywords
 * into a new dict when the table ends with a VarKeywords entry, and reports each failure through
 * binding_error(), which names the callee through callee_name(). VectorArgs::from() rearranges a
 * tuple-and-dict call into the flat layout bind() reads. add_functions() registers plain functions
 * whose docs start with text_signature().
 */
#include "bindings/kit/binding.hpp"

#include <deque>

#include "bindings/kit/modules.hpp"

namespace plexa::py {

namespace {

// "Book.add_sheet" for a method, the whole name otherwise.
PyObject* callee_name(const Callee& who) {
    if (!who.owner) return PyUnicode_FromString(who.name);
    // PyType_GetQualName returns a new reference, released when owner leaves scope; if it fails,
    // its error is left pending and nullptr is returned.
    PyRef owner = PyRef::steal(PyType_GetQualName(who.owner));
    if (!owner) return nullptr;
    return PyUnicode_FromFormat("%U.%s", owner.get(), who.name);
}

// Raises "<callee>() <tail>" as a TypeError; returns false.
bool binding_error(const Callee& who, PyObject* tail) {
    // A null tail means building the message already failed with an error set, so that error is
    // kept; if the callee name cannot be built, its error stays pending instead of the TypeError.
    if (!tail) return false;
    PyRef name = PyRef::steal(callee_name(who));
    if (name) PyErr_Format(PyExc_TypeError, "%U() %U", name.get(), tail);
    return false;
}

// 'a', 'a' and 'b', 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        // Two names are joined by a bare space, three or more by commas: for three the steps are
        // 'a', then ", 'b'", then ", and 'c'". A single name gets no separator.
        if (i > 0) s += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) s += "and ";
        s += "'";
        s += names[i];
        s += "'";
    }
    return s;
}

PyObject* text(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()));
}

// A default as Python source: 1, True, "visible".
void append_default(const Default& d, std::string& s) {
    switch (d.kind) {
        case Default::Int:
            s += std::to_string(d.integer);
            return;
        case Default::Bool:
            s += d.flag ? "True" : "False";
            return;
        case Default::Str:
            s += '"';
            s += d.text;
            s += '"';
            return;
        // None leaves the switch and reaches the shared "None" text below.
        case Default::None:
            break;
    }
    s += "None";
}

// Kept apart from every index so callers can tell a pending error from "no such parameter", which
// is params.size().
constexpr size_t kLookupFailed = SIZE_MAX;

// The parameter a keyword names, compared whole (a name with a NUL inside, or one that does not
// encode, names no parameter); params.size() when none does.
size_t find_param(std::span<const Param> params, PyObject* key) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    // A key holding lone surrogates cannot encode as UTF-8; that error is cleared and the key
    // treated as unknown, while any other error is passed up.
    if (!s) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return kLookupFailed;
        PyErr_Clear();
        return params.size();
    }
    // Comparing as string_views uses the key's full length, so a key with an embedded NUL never
    // equals a C-string name that ends at the NUL.
    std::string_view name(s, size_t(n));
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].kind != Param::VarKeywords && name == params[i].name) return i;
    return params.size();
}

// What the compile-time checks of a parameter table catch, shown on small tables.
constexpr Param kOneOptional[] = {{"x", Param::Optional}};
// table_fault checks a type list against a table at compile time: a plain int32_t for an Optional
// parameter is NotOptional, one type too many is Count, and a default of 70000 does not fit
// uint16_t, so it is DefaultMismatch.
static_assert(table_fault<std::optional<int32_t>>(kOneOptional) == TableFault::None);
static_assert(table_fault<int32_t>(kOneOptional) == TableFault::NotOptional);
static_assert(table_fault<int32_t, int32_t>(kOneOptional) == TableFault::Count);
constexpr Param kOneRequired[] = {{"x"}};
static_assert(table_fault<std::optional<int32_t>>(kOneRequired) == TableFault::OptionalRequired);
constexpr Param kDefaultOne[] = {defaulted("x", 1)};
static_assert(table_fault<uint16_t>(kDefaultOne) == TableFault::None);
static_assert(table_fault<bool>(kDefaultOne) == TableFault::DefaultMismatch);
// A default that None may replace (header_row=1 or None).
static_assert(table_fault<std::optional<uint16_t>>(kDefaultOne) == TableFault::None);
static_assert(table_fault<std::optional<bool>>(kDefaultOne) == TableFault::DefaultMismatch);
constexpr Param kDefaultTooLarge[] = {defaulted("x", 70000)};
static_assert(table_fault<uint16_t>(kDefaultTooLarge) == TableFault::DefaultMismatch);
constexpr Param kKwArgsFirst[] = {{"kwargs", Param::VarKeywords}, {"x"}};
static_assert(table_fault<KwArgs, int32_t>(kKwArgsFirst) == TableFault::KwArgsNotLast);
static_assert(table_fault<int32_t, int32_t>(kKwArgsFirst) == TableFault::KwArgsMismatch);
constexpr Param kPositionalOnlySecond[] = {{"x"}, {.name = "y", .positional_only = true}};
static_assert(table_fault<int32_t, int32_t>(kPositionalOnlySecond) ==
              TableFault::PositionalOnlyNotFirst);
constexpr Param kKeywordOnlyFirst[] = {{.name = "x", .keyword_only = true}, {"y"}};
static_assert(table_fault<int32_t, int32_t>(kKeywordOnlyFirst) == TableFault::KeywordOnlyNotLast);
constexpr Param kRequiredAfterDefault[] = {defaulted("x", 1), {"y"}};
static_assert(table_fault<int32_t, int32_t>(kRequiredAfterDefault) ==
              TableFault::RequiredAfterDefault);

}  // namespace

// Keyword values follow the nargs positional ones in args, in the order kwnames names them.
// Returns false with a Python error set; collected is assigned only when the table has **kwargs.
bool bind(const Callee& who, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, PyObject** out, PyRef& collected) {
    const bool var_keywords = !params.empty() && params.back().kind == Param::VarKeywords;
    const size_t named = params.size() - (var_keywords ? 1 : 0);
    // Only the leading run of parameters before the first keyword-only one can be filled by
    // position.
    size_t positional = 0;
    while (positional < named && !params[positional].keyword_only) ++positional;
    for (size_t i = 0; i < params.size(); ++i) out[i] = nullptr;

    // Example: two positional parameters, one Required, and nargs of 3 give "takes from 1 to 2
    // positional arguments but 3 were given". Optional and Defaulted both count as not required
    // here.
    if (size_t(nargs) > positional) {
        size_t required = 0;
        for (size_t i = 0; i < positional; ++i) required += params[i].kind == Param::Required;
        std::string tail = "takes ";
        if (required == positional)
            tail += std::to_string(positional);
        else
            tail += "from " + std::to_string(required) + " to " + std::to_string(positional);
        tail += " positional arguments but " + std::to_string(nargs) +
                (nargs == 1 ? " was given" : " were given");
        return binding_error(who, PyRef::steal(text(tail)).get());
    }
    // nargs is at most positional here, which is at most named, so each copy lands in a parameter
    // slot.
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    if (var_keywords) {
        collected = PyRef::steal(PyDict_New());
        if (!collected) return false;
    }
    std::vector<const char*> positional_only_as_keyword;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        // The lookup leaves out the **kwargs entry, so a result of named means the keyword matched
        // no parameter.
        size_t found = find_param(params.first(named), key);
        if (found == kLookupFailed) return false;
        // Without **kwargs, a positional-only name given by keyword is gathered for one combined
        // message; with **kwargs the value goes into the dict and the positional slot stays
        // untouched.
        if (found < named && params[found].positional_only) {
            if (!var_keywords) {
                positional_only_as_keyword.push_back(params[found].name);
                continue;
            }
            found = named;  // the name is free for **kwargs
        }
        if (found == named) {
            if (!var_keywords)
                return binding_error(
                    who, PyRef::steal(
                             PyUnicode_FromFormat("got an unexpected keyword argument '%U'", key))
                             .get());
            if (PyDict_SetItem(collected.get(), key, value) < 0) return false;
            continue;
        }
        // A slot already filled, by position or by an earlier keyword, makes this a duplicate.
        if (out[found])
            return binding_error(
                who, PyRef::steal(PyUnicode_FromFormat("got multiple values for argument '%s'",
                                                       params[found].name))
                         .get());
        out[found] = value;
    }
    // Raised only after the loop, so all such names appear together; an unknown or duplicate
    // keyword met during the loop is raised first.
    if (!positional_only_as_keyword.empty()) {
        std::string tail = "got some positional-only arguments passed as keyword arguments: ";
        for (size_t i = 0; i < positional_only_as_keyword.size(); ++i) {
            if (i) tail += ", ";
            tail += "'";
            tail += positional_only_as_keyword[i];
            tail += "'";
        }
        return binding_error(who, PyRef::steal(text(tail)).get());
    }

    std::vector<const char*> missing;
    // Optional and Defaulted slots may stay nullptr. Two missing names give "missing 2 required
    // positional arguments: 'a' and 'b'", and missing keyword-only names get the same wording.
    for (size_t i = 0; i < named; ++i)
        if (!out[i] && params[i].kind == Param::Required) missing.push_back(params[i].name);
    if (!missing.empty()) {
        std::string tail = "missing " + std::to_string(missing.size()) + " required positional " +
                           (missing.size() == 1 ? "argument: " : "arguments: ") +
                           quoted_list(missing);
        return binding_error(who, PyRef::steal(text(tail)).get());
    }
    return true;
}

// For a method with x positional-only, y Optional and z keyword-only defaulted to 1, this yields
// "($self, x, /, y=None, *, z=1)", the form the interpreter reads from a doc beginning
// "name(...)\n--\n\n".
std::string text_signature(std::span<const Param> params, bool method) {
    std::string s = "(";
    bool first = true;
    auto next = [&] {
        if (!first) s += ", ";
        first = false;
    };
    if (method) {
        next();
        s += "$self";
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        // A "*" opens each run of keyword-only parameters, and the check below puts a "/" after
        // each run of positional-only ones.
        if (p.keyword_only && (i == 0 || !params[i - 1].keyword_only)) {
            next();
            s += "*";
        }
        next();
        if (p.kind == Param::VarKeywords) s += "**";
        s += p.name;
        if (p.kind == Param::Optional) s += "=None";
        if (p.kind == Param::Defaulted) {
            s += '=';
            append_default(p.default_value, s);
        }
        if (p.positional_only && (i + 1 == params.size() || !params[i + 1].positional_only)) {
            next();
            s += "/";
        }
    }
    return s + ")";
}

bool add_functions(PyObject* module, std::span<const FunctionDef> defs, const char* module_name) {
    // The interpreter keeps pointers to the method definitions and their texts for as long as the
    // functions live, which is the life of the process.
    static std::deque<std::string> docs;
    // std::deque keeps existing elements in place when appending, so PyMethodDef addresses and doc
    // buffers handed out earlier stay valid as more functions are added.
    static std::deque<PyMethodDef> methods;
    PyRef modname = PyRef::steal(PyUnicode_FromString(module_name));
    if (!modname) return false;
    for (const FunctionDef& d : defs) {
        std::string& doc = docs.emplace_back(d.name + text_signature(d.params, false) + "\n--\n\n");
        // The docstring is appended before c_str() is taken, so the stored pointer sees the
        // finished text.
        if (d.doc) doc += d.doc;
        // METH_FASTCALL | METH_KEYWORDS makes the interpreter call fn with vectorcall arguments;
        // the casts only give fn the PyCFunction type the field requires.
        PyMethodDef& m = methods.emplace_back(
            PyMethodDef{d.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(d.fn)),
                        METH_FASTCALL | METH_KEYWORDS, doc.c_str()});
        // The module is passed as self and modname becomes the function's module name. A failure
        // returns at once, and functions added before it stay in the module.
        if (!add(module, d.name, PyCFunction_NewEx(&m, module, modname.get()))) return false;
    }
    return true;
}

// Values are borrowed, so args is usable only while tuple and dict live; kwnames holds its own
// references to the keys. Keyword values follow the positional ones in dict order, matching their
// names in kwnames.
bool VectorArgs::from(PyObject* tuple, PyObject* dict) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(tuple);
    args.assign(&PyTuple_GET_ITEM(tuple, 0), &PyTuple_GET_ITEM(tuple, 0) + nargs);
    // With no keywords, kwnames is left as it was.
    if (!dict || PyDict_GET_SIZE(dict) == 0) return true;
    kwnames = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(dict)));
    if (!kwnames) return false;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        PyTuple_SET_ITEM(kwnames.get(), i++, Py_NewRef(key));
        args.push_back(value);
    }
    return true;
}

}  // namespace plexa::py
