// Book.save and Service.save: the arguments converted (the styles read, the path or the file
// object's write found) while the interpreter lock is held, the file produced without it
// (src/xlsx/writer.hpp), and a file object fed afterwards, with the lock again.
#include <string>
#include <vector>

#include "bindings/kit/files.hpp"
#include "bindings/sheet_list.hpp"
#include "xlsx/writer.hpp"

namespace plexa::py {

namespace {

// Passes the finished file to the file object's write, a chunk at a time; a short write is
// followed by the rest, as a buffered writer does.
bool feed(xlsx::UnlinkedFile& file, PyObject* write) {
    std::vector<char> buffer(size_t(1) << 20);
    while (size_t n = file.read(buffer.data(), buffer.size())) {
        size_t done = 0;
        while (done < n) {
            PyRef chunk =
                PyRef::steal(PyBytes_FromStringAndSize(buffer.data() + done, Py_ssize_t(n - done)));
            if (!chunk) return false;
            PyRef result = PyRef::steal(PyObject_CallOneArg(write, chunk.get()));
            if (!result) return false;
            size_t wrote = n - done;
            if (PyLong_Check(result.get())) {
                Py_ssize_t k = PyLong_AsSsize_t(result.get());
                if (k == -1 && PyErr_Occurred()) return false;
                if (k <= 0) {
                    PyErr_SetString(PyExc_OSError, "the file object's write() took no bytes");
                    return false;
                }
                wrote = std::min(wrote, size_t(k));
            }
            done += wrote;
        }
    }
    return true;
}

}  // namespace

PyObject* list_save(PyObject* self, PyObject* file, std::optional<PyObject*> styles,
                    int32_t compresslevel) {
    xlsx::StyleTable table;
    FileArg target;
    if (!convert_file(file, "write", target)) return nullptr;
    const std::optional<std::string>& path = target.path;
    if (!style_table(self, styles.value_or(nullptr), table)) return nullptr;
    if (compresslevel < xlsx::kMinLevel || compresslevel > xlsx::kMaxLevel) {
        PyErr_Format(PyExc_ValueError, "compresslevel must be 0 to 9, not %d", int(compresslevel));
        return nullptr;
    }

    const SheetList& list = sheet_list_of(self);
    try {
        std::optional<xlsx::UnlinkedFile> done;
        {
            WithoutGil unlocked;
            if (path)
                xlsx::save_to_path(list, table, *path, compresslevel);
            else
                done.emplace(xlsx::save_to_temporary(list, table, compresslevel));
        }
        if (done && !feed(*done, target.method.get())) return nullptr;
    } catch (Error& e) {
        // Whichever file operation of a save to a path failed, the OSError names that path.
        if (path && e.kind == Error::File) e.path = *path;
        throw;
    }
    Py_RETURN_NONE;
}

}  // namespace plexa::py
