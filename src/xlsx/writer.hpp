// The book as an .xlsx file, written by plexa's own part writers into a zip made with minizip
// and zlib. The store is already in row-major order, so each sheet part is written in pieces
// straight from the records, on the worker pool, and deflated there in parallel: no second copy
// of the book and no temporary part files. Everything is checked against the format's limits
// before the first byte is written.
#pragma once

#include <string>

#include "core/sheet.hpp"
#include "xlsx/limits.hpp"
#include "xlsx/output_file.hpp"
#include "xlsx/styles.hpp"
#include "xlsx/zip_writer.hpp"

namespace plexa::xlsx {

// Writes the book to `path` (see OutputFile: the file takes the path's place only when
// complete; on any failure nothing is left and a file already at `path` is untouched), with
// deflate level `level` (kMinLevel..kMaxLevel). Holds the list's lock and every sheet's shared
// while the sheets are checked and written, and each cell's and comment's while it is read;
// touches no interpreter state.
void save_to_path(const SheetList& list, const StyleTable& styles, const std::string& path,
                  int level = kDefaultLevel);

// The same file, written to an unnamed temporary file and handed back for reading.
UnlinkedFile save_to_temporary(const SheetList& list, const StyleTable& styles,
                               int level = kDefaultLevel);

}  // namespace plexa::xlsx
