// The one error the core and the file formats throw: what kind of failure (which is the Python
// exception it becomes), the message the user reads, and for a file operation the error number
// and the path. It depends on nothing, so the binding kit translates it (kit/errors.cpp, once for
// every entry point) without pulling in what throws it. Memory is std::bad_alloc, as anywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace plexa {

class Error : public std::runtime_error {
  public:
    enum Kind : uint8_t {
        Value,      // input that is not what it should be (a damaged file or document, a value
                    // the format cannot hold): ValueError
        Type,       // a value of a kind that is not taken: TypeError
        Overflow,   // a place beyond the sheet's range: OverflowError
        File,       // a file operation failed: OSError from the error number, naming the path
        Resources,  // the system refused a resource other than memory (a worker thread):
                    // MemoryError, since the next call works once it is back
    };

    Error(Kind k, const std::string& message, int error_number = 0, std::string file = {})
        : std::runtime_error(message), kind(k), error(error_number), path(std::move(file)) {}

    Kind kind;
    int error;         // errno, for File
    std::string path;  // the file concerned, for File ("" when none is known)
};

}  // namespace plexa
