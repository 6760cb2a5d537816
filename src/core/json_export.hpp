// The workbook's JSON document, written in one pass into one growing buffer.
#pragma once

#include <string>

#include "core/json_buffer.hpp"
#include "core/sheet.hpp"

namespace plexa {

// Writes the document of every sheet in `list`, holding the list's lock shared throughout, each
// sheet's while it is written, and each cell's and comment's while it is written (or none of
// those, given the leave of StableReads).
void export_json(const SheetList& list, JsonBuffer& out);
void export_json(const SheetList& list, StableReads, JsonBuffer& out);

// About how many bytes the document of `list` takes (some 64 a cell), for sizing its buffer.
size_t json_size_hint(const SheetList& list);

// The export's number rule: "null" for non-finite, "0.0"/"-0.0", positional with ".0" for
// exponents -5..15, otherwise scientific ("1e+16", "1.5e-7").
void append_json_number(double d, std::string& out);

// JSON string escaping of UTF-8 text, quotes included.
void append_json_string(std::string_view text, JsonBuffer& out);

}  // namespace plexa
