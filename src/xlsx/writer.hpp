// The book as an .xlsx file, written by libxlsxwriter in its constant-memory mode: the store is
// already in row-major order, so rows go out as they are read and no second copy of the book is
// held. Everything is checked against the format's limits before the first byte is written.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/sheet.hpp"
#include "xlsx/formats.hpp"
#include "xlsx/styles.hpp"

namespace plexa::xlsx {

// A failed file operation: the error number and the path it concerns.
class FileError : public std::runtime_error {
  public:
    FileError(int error_number, std::string file, const std::string& what)
        : std::runtime_error(what), error(error_number), path(std::move(file)) {}
    int error;
    std::string path;
};

// Writes the book to `path` through a temporary file beside it, which takes the path's place only
// when complete: on any failure nothing is left and a file already at `path` is untouched.
// Holds the list's lock and every sheet's shared while the sheets are checked and written, and
// each cell's and comment's while it is read; touches no interpreter state.
void save_to_path(const SheetList& list, const StyleTable& styles, const std::string& path);

// A finished file that no directory names any more: read it, and it goes when closed.
class UnlinkedFile {
  public:
    explicit UnlinkedFile(int fd) noexcept : fd_(fd) {}
    UnlinkedFile(UnlinkedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UnlinkedFile(const UnlinkedFile&) = delete;
    UnlinkedFile& operator=(const UnlinkedFile&) = delete;
    ~UnlinkedFile();
    // Up to `size` bytes into `buffer`; 0 at the end. Throws FileError.
    size_t read(char* buffer, size_t size);

  private:
    int fd_;
};

// The same file, written to a temporary file (in TMPDIR, else /tmp) and handed back unlinked.
UnlinkedFile save_to_temporary(const SheetList& list, const StyleTable& styles);

}  // namespace plexa::xlsx
