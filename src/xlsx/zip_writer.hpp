// The archive of a file being written, through minizip and zlib. Each part is one standard
// deflate stream: a large part is made in pieces on the worker pool and deflated in parallel,
// each piece primed with the 32 KiB before it as its dictionary and ended with a sync flush, the
// pieces' checksums combined; the compressed bytes are streamed into the archive as the entry's
// raw data. Memory stays bounded: a few pieces per worker are alive at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "xlsx/output_file.hpp"
#include "xlsx/part_buffer.hpp"

namespace plexa::xlsx {

// The deflate levels save() takes, as Python's zipfile names them: 0 stores.
inline constexpr int kMinLevel = 0, kMaxLevel = 9, kDefaultLevel = 6;

class ZipWriter {
  public:
    // `zip64` when the archive may pass 4 GB. Throws Error of kind File (from `out`) and
    // std::bad_alloc.
    ZipWriter(OutputFile& out, int level, bool zip64);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A part given whole.
    void add(std::string_view name, std::string_view text);
    // A part of `pieces` pieces: make(i, out) writes piece i (on worker threads, several at
    // once); the part is the pieces in order.
    void add_pieces(std::string_view name, size_t pieces,
                    const std::function<void(size_t, PartBuffer&)>& make);
    // Writes the central directory. Nothing may be added after.
    void finish();

  private:
    void open_entry(std::string_view name);
    void write_raw(const char* data, size_t size);
    void close_entry(uint64_t size, unsigned long crc);
    void check(int status, const char* what);

    OutputFile& out_;
    void* zip_ = nullptr;
    int level_;
    bool zip64_;
};

}  // namespace plexa::xlsx
