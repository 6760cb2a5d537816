// The workbook's JSON document read back: the inverse of export_json.
#pragma once

#include <string_view>

#include "core/errors.hpp"
#include "core/sheet.hpp"

namespace plexa {

// The sheets of a document that export_json wrote. Keys may come in any order, but every key the
// export writes must be there (the optional cell texts aside) and no other.
//
// JSON does not keep every kind apart, so a few values come back as the kind that exports the
// same: a string is a DateTime only under the data type "d" (Text otherwise); null is a NaN
// Number under "n" (Empty otherwise).
// A document that is not what the export writes raises an Error of kind Value whose message
// names the JSON path of the first fault, as in "sheets[2].cells[17].row: expected an integer
// from 0 to 4294967295".
SheetListRef import_json(std::string_view text);

}  // namespace plexa
