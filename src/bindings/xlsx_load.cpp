// Book.load and Finder.load: a workbook file read into records (src/xlsx/reader.hpp). Here the
// argument becomes bytes (a path read without the interpreter lock, or a file object's read()),
// the reading runs with the lock released, and its failures become ValueError or OSError.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bindings/classes.hpp"
#include "bindings/sheet_list.hpp"
#include "xlsx/errors.hpp"
#include "xlsx/reader.hpp"

namespace plexa::py {

namespace {

// The bytes of the file: read from a path into `owned`, or borrowed from what read() returned.
struct FileBytes {
    std::string owned;
    PyRef returned;  // the object read() gave, kept while its buffer is borrowed
    Py_buffer view{};
    bool viewing = false;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        if (viewing) PyBuffer_Release(&view);
    }
    std::span<const char> bytes() const {
        if (viewing) return {static_cast<const char*>(view.buf), size_t(view.len)};
        return {owned.data(), owned.size()};
    }
};

// Reads the file at `path` whole; errno on failure (0 on success).
int read_path(const char* path, std::string& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return e;
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (true) {
        if (got == out.size()) out.resize(out.size() + (out.size() >> 1) + 65536);
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    out.resize(got);
    ::close(fd);
    return 0;
}

// `file` as bytes: a str / bytes / os.PathLike path, or an object with a read() method.
bool file_bytes(PyObject* file, FileBytes& out) {
    // os.PathLike as os.fspath sees it: __fspath__ on the type.
    PyRef fspath;
    if (!optional_attribute(reinterpret_cast<PyObject*>(Py_TYPE(file)), "__fspath__", fspath))
        return false;
    if (PyUnicode_Check(file) || PyBytes_Check(file) || fspath) {
        PyObject* encoded = nullptr;
        if (!PyUnicode_FSConverter(file, &encoded)) {
            prefix_argument_error("file");
            return false;
        }
        PyRef path = PyRef::steal(encoded);
        int error;
        {
            WithoutGil unlocked;
            error = read_path(PyBytes_AS_STRING(path.get()), out.owned);
        }
        if (error != 0) {
            PyRef name = PyRef::steal(PyOS_FSPath(file));
            errno = error;
            if (name) PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
            return false;
        }
        return true;
    }
    PyRef read;
    if (!optional_attribute(file, "read", read)) return false;  // raised by the object
    if (!read) {
        PyRef type = PyRef::steal(type_name_of(file));
        if (type)
            PyErr_Format(PyExc_TypeError,
                         "argument 'file': expected a path or a binary file object, not '%U'",
                         type.get());
        return false;
    }
    out.returned = PyRef::steal(PyObject_CallNoArgs(read.get()));
    if (!out.returned) return false;
    if (PyObject_GetBuffer(out.returned.get(), &out.view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        PyRef type = PyRef::steal(type_name_of(out.returned.get()));
        if (type)
            PyErr_Format(PyExc_TypeError,
                         "argument 'file': read() gave '%U', not bytes (open the file in binary "
                         "mode)",
                         type.get());
        return false;
    }
    out.viewing = true;
    return true;
}

// `sheets` as names and positions: a sequence (not a str) of str and int items.
bool sheet_choice(PyObject* sheets, xlsx::SheetChoice& out) {
    auto refuse = [](PyObject* o, const char* what) {
        PyRef type = PyRef::steal(type_name_of(o));
        if (type)
            PyErr_Format(PyExc_TypeError, "argument 'sheets': %s, not '%U'", what, type.get());
        return false;
    };
    if (PyUnicode_Check(sheets) || !PySequence_Check(sheets))
        return refuse(sheets, "expected a list of sheet names or indices");
    PyRef items = PyRef::steal(PySequence_Fast(sheets, "argument 'sheets': not a sequence"));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (PyUnicode_Check(item)) {
            std::string name;
            if (!convert(item, name)) return false;
            out.names.push_back(std::move(name));
        } else if (PyLong_Check(item) && !PyBool_Check(item)) {
            int overflow = 0;
            long long position = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (position == -1 && PyErr_Occurred()) return false;
            // Beyond 64 bits is beyond every workbook: named as not there, like any index.
            out.positions.push_back(overflow ? (overflow > 0 ? INT64_MAX : INT64_MIN) : position);
        } else {
            return refuse(item, "items must be sheet names (str) or indices (int)");
        }
    }
    return true;
}

// The sheets of the file, read with the interpreter lock released; nullopt with a Python
// error set on failure.
std::optional<std::vector<SheetRef>> load_sheets(PyObject* file, std::optional<PyObject*> chosen,
                                                 xlsx::Detail detail,
                                                 BookStyles* formats = nullptr) {
    std::optional<xlsx::SheetChoice> choice;
    if (chosen && !sheet_choice(*chosen, choice.emplace())) return std::nullopt;
    FileBytes bytes;
    if (!file_bytes(file, bytes)) return std::nullopt;
    std::vector<SheetRef> sheets;
    try {
        WithoutGil unlocked;
        sheets = xlsx::read_workbook(bytes.bytes(), detail, choice, formats);
    } catch (const xlsx::ReadError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
        return std::nullopt;
    }
    return sheets;
}

}  // namespace

PyObject* book_load(PyObject* cls, PyObject* file, std::optional<PyObject*> chosen) {
    BookStyles formats;
    std::optional<std::vector<SheetRef>> sheets =
        load_sheets(file, chosen, xlsx::Detail::Whole, &formats);
    if (!sheets) return nullptr;
    SheetListRef list = SheetListRef::make();
    list->sheets = std::move(*sheets);
    list->styles = std::move(formats);
    return wrap(reinterpret_cast<PyTypeObject*>(cls), std::move(list));
}

// The views show no comments or sizes: those parts are not read.
PyObject* finder_load(PyObject* cls, PyObject* file, std::optional<PyObject*> chosen) {
    std::optional<std::vector<SheetRef>> sheets = load_sheets(file, chosen, xlsx::Detail::Views);
    if (!sheets) return nullptr;
    return wrap(reinterpret_cast<PyTypeObject*>(cls), FinderRef::make(std::move(*sheets)));
}

}  // namespace plexa::py
