// The errors of the .xlsx layer: a file that cannot be read, and a book that cannot be saved.
#pragma once

#include <stdexcept>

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

}  // namespace plexa::xlsx
