// The `file` argument of the methods that write or read a whole file (save, load): a path, or a
// binary file object with the one method they call. One converter, so both say the same.
#pragma once

#include <optional>
#include <string>

#include "bindings/kit/refs.hpp"

namespace plexa::py {

struct FileArg {
    std::optional<std::string> path;  // the file system path, encoded; none for a file object
    PyRef fspath;  // os.fspath(file) (str or bytes), with a path: what an OSError names
    PyRef method;  // the file object's bound read or write, without a path
};

// `file` as a path (str, bytes or os.PathLike: __fspath__ on its type) or an object with the
// method `method` ("read" or "write"); false with a Python error set.
bool convert_file(PyObject* file, const char* method, FileArg& out);

}  // namespace plexa::py
