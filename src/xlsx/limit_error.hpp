// The one error of saving that the caller's data causes: something the book holds that the
// format cannot.
#pragma once

#include <stdexcept>

namespace plexa::xlsx {

// The message names the sheet and the place, or the style id and the property.
class LimitError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace plexa::xlsx
