// The zip container of an .xlsx file, read from memory: the directory and each entry's header
// with minizip, the entry's data inflated straight from the bytes with ISA-L (see ENGINEERING.md's
// dependency table); parts found by name, read whole or streamed in blocks, with the limits that
// keep a zip bomb out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

struct inflate_state;

namespace plexa::xlsx {

// An entry inflating to more than this, or to more than kMaxRatio times its compressed size
// (past the first MiB), is refused before any of it is inflated. Real sheets compress about
// ten to one; deflate cannot go past about a thousand to one.
inline constexpr uint64_t kMaxPartSize = uint64_t(4) << 30;
inline constexpr uint64_t kMaxRatio = 256;
// Parts read whole (the workbook, relationships, styles, comments) stay below this.
inline constexpr uint64_t kMaxWholePart = uint64_t(256) << 20;

class Archive;

// One part open for reading; each holds its own reader, so different parts may be read on
// different threads at once.
class PartReader {
  public:
    PartReader(const Archive& archive, std::string_view name);  // throws if the part is missing
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    const std::string& name() const noexcept { return name_; }
    uint64_t size() const noexcept { return size_; }
    // Up to `n` bytes into `out`; 0 at the end (where the checksum is checked).
    size_t read(char* out, size_t n);
    // Reads `n` bytes more, or fewer at the end, onto the end of `out`.
    size_t append_to(std::string& out, size_t n);

  private:
    void open_entry(const Archive& archive, void* zip);
    size_t inflate_into(char* out, size_t n);
    std::string name_;
    std::span<const char> data_;  // the entry's stored bytes, inside the archive's
    uint64_t fed_ = 0;            // of data_, handed to the inflater (or copied, when stored)
    std::unique_ptr<inflate_state> inflater_;  // null for a stored entry
    uint32_t crc_ = 0, want_crc_ = 0;          // of what was read; as the entry gives it
    uint64_t size_ = 0, read_ = 0;             // as the entry gives it; inflated so far
    bool done_ = false;
};

class Archive {
  public:
    // Where an entry's record sits in the central directory, and its stored name.
    struct Entry {
        std::string name;
        uint64_t offset = 0, number = 0;
    };

    // Checks that `bytes` is a zip archive (refusing OLE containers: encrypted workbooks and old
    // binary files) and indexes its central directory once, so that finding a part costs the
    // same however many entries there are. The bytes must outlive the archive.
    explicit Archive(std::span<const char> bytes);
    bool has(std::string_view name) const;
    // The entry of a part, its name compared without regard to ASCII case (the first of
    // several); null when there is none.
    const Entry* find(std::string_view name) const;
    // The whole part, inflated (at most kMaxWholePart bytes).
    std::string read(std::string_view name) const;

    std::span<const char> bytes() const noexcept { return bytes_; }

  private:
    std::span<const char> bytes_;
    std::unordered_map<std::string, Entry> entries_;  // by the name in ASCII lower case
};

}  // namespace plexa::xlsx
