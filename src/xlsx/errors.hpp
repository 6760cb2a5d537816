// The errors of the .xlsx layer: a file that cannot be read, a book that cannot be saved, and a
// file operation that failed.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace plexa::xlsx {

// A file that is not a workbook this reader can take, or a damaged one; the message names the
// part and, where there is one, the cell.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one error of saving that the caller's data causes: something the book holds that the
// format cannot. The message names the sheet and the place, or the style id and the property.
class LimitError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A failed file operation: the error number and the path it concerns.
class FileError : public std::runtime_error {
  public:
    FileError(int error_number, std::string file, const std::string& what)
        : std::runtime_error(what), error(error_number), path(std::move(file)) {}
    int error;
    std::string path;
};

}  // namespace plexa::xlsx
