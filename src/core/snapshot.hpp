// A book's records as one compact binary document, lossless where the JSON export is not: every
// value kind kept apart, doubles bit for bit, date-times to the nanosecond, every field of every
// cell and sheet. Pickling and copying a Book travel through it.
//
// Layout (integers little-endian; "varint" is LEB128, at most ten bytes):
//   "PXBK", u32 version, u64 length       version: kSnapshotVersion of the writer; length: of the
//                                         rest, so that a snapshot cut short is always found
//   sections, each: u32 tag, u64 length, `length` bytes
// The sheets section lays out each sheet's fields in turn, its cells last, in blocks of a bounded
// number of cells listed up front (cells and bytes of each), so that both sides can work on the
// blocks of a large sheet at once.
// A section holds one part of the book: the sheets, the cell formats (`SheetList::styles`), how
// the sheets are shown (their views, row and column styles, cell links).
// A reader refuses a newer version, an unknown or repeated tag, and a section it does not read to
// its exact end; a section left out reads as that part's default. To add a section: a new tag in
// `SectionTag`, a writer and a reader in snapshot.cpp, one row of `kSections` there; bump the
// version only when the layout of an existing section changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sheet.hpp"

namespace plexa {

inline constexpr uint32_t kSnapshotVersion = 1;

// A document that is not a snapshot this build reads: damaged, cut short, made by hand, or made
// by a newer version. The message says what and at which byte.
class SnapshotError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run of written bytes, from malloc, grown with realloc (which moves large ones by remapping
// pages rather than copying them).
class SnapshotBytes {
  public:
    SnapshotBytes() = default;
    SnapshotBytes(SnapshotBytes&& o) noexcept
        : data_(std::move(o.data_)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    SnapshotBytes& operator=(SnapshotBytes&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        return *this;
    }
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    size_t size() const noexcept { return size_; }
    char* at(size_t offset) noexcept { return data_.get() + offset; }

    // Room for `n` more bytes at the end; commit() says where the writing ended.
    char* claim(size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void commit(char* end) noexcept { size_ = size_t(end - data_.get()); }
    void reserve(size_t n) {
        if (capacity_ < n) grow(n - size_);
    }

  private:
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    void grow(size_t n);
    std::unique_ptr<char, Free> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The written snapshot: its bytes in pieces (a sheet's cells are written a block at a time on the
// worker pool), joined by copy_to.
class Snapshot {
  public:
    size_t size() const noexcept { return joined_ + tail_.size(); }
    // Writes the whole snapshot at `out` (room for size() bytes).
    void copy_to(char* out) const noexcept;

    // For the writer: the piece being written, and a finished piece joined after it (the tail
    // then starts anew).
    SnapshotBytes& tail() noexcept { return tail_; }
    void join(SnapshotBytes piece);
    // A place already written, to fill in later (a section's length).
    struct Mark {
        size_t piece, offset;
    };
    Mark mark() const noexcept { return {pieces_.size(), tail_.size()}; }
    char* at(Mark m) noexcept {
        return m.piece == pieces_.size() ? tail_.at(m.offset) : pieces_[m.piece].at(m.offset);
    }

  private:
    std::vector<SnapshotBytes> pieces_;
    SnapshotBytes tail_;
    size_t joined_ = 0;  // bytes in pieces_
};

// The snapshot of every sheet of `list`, holding the list's lock shared throughout, each sheet's
// while it is written and each cell's and comment's while it is read (or none of those, given the
// leave of StableReads). The cells of a large sheet are read on the worker pool. Throws
// std::bad_alloc (and PoolUnavailable).
Snapshot write_snapshot(const SheetList& list);
Snapshot write_snapshot(const SheetList& list, StableReads);

// A new list made from a snapshot, checked throughout: SnapshotError for anything that is not a
// snapshot write_snapshot could have made, std::bad_alloc when memory runs out. The cells of a
// large sheet are read on the worker pool.
SheetListRef read_snapshot(std::string_view bytes);

}  // namespace plexa
