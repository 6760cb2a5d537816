// The errors of the .xlsx layer: a file that cannot be read, and a book that cannot be saved. Both
// are the core's one error shape (core/errors.hpp) of kind Value; the names say at each throw
// which of the two it is. A failed file operation is an Error of kind File.
#pragma once

#include <string>

#include "core/errors.hpp"

namespace plexa::xlsx {

// A file that is not a workbook this reader can take, or a damaged one; the message names the
// part and, where there is one, the cell.
struct ReadError final : Error {
    explicit ReadError(const std::string& message) : Error(Value, message) {}
};

// The one error of saving that the caller's data causes: something the book holds that the
// format cannot. The message names the sheet and the place, or the style id and the property.
struct LimitError final : Error {
    explicit LimitError(const std::string& message) : Error(Value, message) {}
};

}  // namespace plexa::xlsx
