// The workbook's JSON document read back: the inverse of export_json.
#pragma once

#include <stdexcept>
#include <string_view>

#include "core/sheet.hpp"

namespace plexa {

// A document that is not what the export writes: the message names the JSON path of the first
// fault, as in "sheets[2].cells[17].row: expected an integer from 0 to 4294967295".
class JsonImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The sheets of a document that export_json wrote. Keys may come in any order, but every key the
// export writes must be there (the optional cell texts aside) and no other.
//
// JSON does not keep every kind apart, so a few values come back as the kind that exports the
// same: a string is a DateTime only under the data type "d" (Text otherwise); null is a NaN
// Number under "n" (Empty otherwise).
SheetListRef import_json(std::string_view text);

}  // namespace plexa
