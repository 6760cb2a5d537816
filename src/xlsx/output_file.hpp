// Where a saved file goes: a temporary file beside the target that takes the target's place only
// when complete, or an unnamed temporary file that a file object is fed from. Writes are buffered;
// the archive seeks back to finish each entry's header, so the file is seekable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/errors.hpp"

namespace plexa::xlsx {

// A failed file operation is an Error of kind File, with the error number and the path.

// A finished file that no directory names any more: read it, and it goes when closed.
class UnlinkedFile {
  public:
    explicit UnlinkedFile(int fd) noexcept : fd_(fd) {}
    UnlinkedFile(UnlinkedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UnlinkedFile(const UnlinkedFile&) = delete;
    UnlinkedFile& operator=(const UnlinkedFile&) = delete;
    ~UnlinkedFile();
    // Up to `size` bytes into `buffer`; 0 at the end. Throws Error of kind File.
    size_t read(char* buffer, size_t size);

  private:
    int fd_;
};

class OutputFile {
  public:
    // Writing `path`: a regular file there is replaced, a symbolic link to one is followed (its
    // target is replaced), a missing file is made; anything else (a directory, a FIFO, a device)
    // is refused with an Error of kind File naming `path`. The temporary name is short, so that a
    // target name of the longest legal length still has room for it.
    explicit OutputFile(const std::string& path);
    // An unnamed temporary file in TMPDIR (else /tmp), read back through finish_unlinked().
    OutputFile();
    // Removes the temporary file unless it took the target's place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The archive's calls: false on failure, with the error kept for check().
    bool write(const void* data, size_t size) noexcept;
    uint64_t tell() const noexcept { return offset_ + buffered_; }
    bool seek(uint64_t offset) noexcept;
    // Throws Error of kind File for the first failure of a write or seek, naming the target.
    void check() const;

    // Flushes and puts the file in the target's place.
    void commit();
    // Flushes and hands the unnamed file back for reading from its start.
    UnlinkedFile finish_unlinked();

  private:
    bool flush() noexcept;
    [[noreturn]] void fail(int error) const;

    std::string target_;    // what errors name
    std::string replaced_;  // the file the finished one replaces (a link's target)
    std::string temp_;      // the temporary name beside it, removed unless committed
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    uint64_t offset_ = 0;  // where the buffered bytes go
    int error_ = 0;
    bool committed_ = false;
};

}  // namespace plexa::xlsx
