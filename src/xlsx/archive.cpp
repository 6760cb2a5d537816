/*
 * Reads an .xlsx zip archive held in memory. The Archive constructor refuses OLE containers and
 * non-zip bytes and checks that the end record is whole. It then walks the central directory once
 * through minizip's in-memory callbacks and indexes each entry by its lower-cased name. A
 * PartReader opens its own minizip handle only to find where an entry's data begins, closes it,
 * and reads the stored bytes straight from the span: copied for a stored entry, inflated with
 * ISA-L for a deflated one. The size and CRC are checked when reading reaches the end.
 */
#include "xlsx/archive.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "xlsx/errors.hpp"

namespace plexa::xlsx {

namespace {

// minizip reads through these callbacks: a cursor over the bytes in memory, one per open handle.
struct Cursor {
    std::span<const char> bytes;
    uint64_t at = 0;
};

// `opaque` is the span that open_zip passes in; each open handle gets its own cursor starting at
// 0, so handles never share a position. A failed allocation returns null.
voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) {
    return new (std::nothrow) Cursor{*static_cast<std::span<const char>*>(opaque), 0};
}
uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* c = static_cast<Cursor*>(stream);
    // Clamped to what is left, so a cursor at or past the end reads 0 bytes; for example, with 100
    // bytes, the cursor at 90 and 32 asked for, 10 are copied.
    uint64_t n =
        std::min<uint64_t>(size, c->bytes.size() - std::min<uint64_t>(c->at, c->bytes.size()));
    if (n) std::memcpy(buf, c->bytes.data() + c->at, n);
    c->at += n;
    return uLong(n);
}
// The archive is only read, so every write reports 0 bytes written.
uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->at; }
long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* c = static_cast<Cursor*>(stream);
    // The offset is unsigned, so a seek only moves forward from its origin; a target past the end
    // returns -1 and leaves the cursor where it was.
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? c->at
                                                       : c->bytes.size();
    uint64_t to = base + offset;
    if (to > c->bytes.size()) return -1;
    c->at = to;
    return 0;
}
int ZCALLBACK mem_close(voidpf, voidpf stream) {
    delete static_cast<Cursor*>(stream);
    return 0;
}
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

// The span's address becomes the opaque pointer that mem_open copies from, so the span must be
// alive whenever a handle is opened through `io`.
unzFile open_zip(std::span<const char>& bytes) {
    zlib_filefunc64_def io{mem_open, mem_read,  mem_write, mem_tell,
                           mem_seek, mem_close, mem_error, &bytes};
    return unzOpen2_64("", &io);
}

// Each ASCII character followed by a zero byte, the little-endian UTF-16 form; for example, "Ab"
// is searched as 'A', 0, 'b', 0.
bool contains_utf16(std::span<const char> bytes, std::string_view ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end()) != bytes.end();
}

// Whether the archive's end record (which leads to the central directory) is whole, its comment
// included: a file cut short by a few bytes loses only that record's last fields, which minizip
// reads past the end without a word.
bool has_whole_end_record(std::span<const char> bytes) {
    // The end record has 22 fixed bytes and may be followed by a comment of up to 0xFFFF bytes, so
    // only the last 22 + 0xFFFF bytes can hold its start.
    constexpr size_t kRecord = 22;
    if (bytes.size() < kRecord) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t lowest = bytes.size() > kRecord + 0xFFFF ? bytes.size() - kRecord - 0xFFFF : 0;
    // Scans backwards from the last place a record could start (size - 22) down to `lowest`. For a
    // 100-byte file, a signature at 78 with comment length 0 ends at exactly 100 and is accepted;
    // with comment length 5 it would end at 105, so the scan keeps looking earlier.
    for (size_t at = bytes.size() - kRecord + 1; at-- > lowest;) {
        if (std::memcmp(b + at, "PK\x05\x06", 4) != 0) continue;
        // The comment length is the record's last two bytes, little-endian.
        size_t comment = size_t(b[at + 20]) | size_t(b[at + 21]) << 8;
        if (at + kRecord + comment <= bytes.size()) return true;
    }
    return false;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

[[noreturn]] void corrupt(std::string_view part, std::string_view what) {
    throw ReadError(std::string(part) + ": corrupt zip entry (" + std::string(what) + ")");
}

[[noreturn]] void corrupt(std::string_view part, int minizip_code) {
    corrupt(part, "error " + std::to_string(minizip_code));
}

}  // namespace

Archive::Archive(std::span<const char> bytes) : bytes_(bytes) {
    // The OLE compound-file signature.
    static constexpr unsigned char kOle[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kOle, 8) == 0) {
        // An encrypted workbook is an OLE container holding the encrypted package.
        if (contains_utf16(bytes, "EncryptionInfo"))
            throw ReadError(
                "not an .xlsx file: an encrypted workbook (OLE container); "
                "decrypt it first");
        throw ReadError("not an .xlsx file: an old binary .xls workbook (OLE container)");
    }
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "PK", 2) != 0)
        throw ReadError("not an .xlsx file: not a zip archive");
    // Only a whole end record is handed to minizip; otherwise a file cut short would open with
    // fields read past its end.
    unzFile z = has_whole_end_record(bytes) ? open_zip(bytes_) : nullptr;
    if (!z) throw ReadError("not an .xlsx file: truncated or corrupt zip archive");
    int rc = unzGoToFirstFile(z);
    while (rc == UNZ_OK) {
        char stored[512];
        unz64_file_pos at;
        if (unzGetCurrentFileInfo64(z, nullptr, stored, sizeof stored, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzGetFilePos64(z, &at) != UNZ_OK)
            break;
        // The directory position is kept so that a PartReader can jump to the entry with
        // unzGoToFilePos64 instead of scanning the directory.
        Entry entry{stored, at.pos_in_zip_directory, at.num_of_file};
        // try_emplace keeps the first entry of names that differ only in ASCII case; later ones
        // are dropped.
        entries_.try_emplace(lower_ascii(entry.name), std::move(entry));
        rc = unzGoToNextFile(z);
    }
    unzClose(z);
    // The loop also stops on an error; only reaching the end of the list counts as a whole
    // directory.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        throw ReadError("not an .xlsx file: truncated or corrupt zip archive");
}

const Archive::Entry* Archive::find(std::string_view name) const {
    auto it = entries_.find(lower_ascii(name));
    return it == entries_.end() ? nullptr : &it->second;
}

bool Archive::has(std::string_view name) const { return find(name) != nullptr; }

std::string Archive::read(std::string_view name) const {
    PartReader part(*this, name);
    if (part.size() > kMaxWholePart)
        throw ReadError(part.name() + ": inflated size of " + std::to_string(part.size()) +
                        " bytes is beyond the limits");
    std::string out;
    // The reserve is capped at 64 MiB, so a large declared size claims no more memory up front.
    // Reading in 1 MiB blocks until append_to returns 0 also runs the size and CRC checks.
    out.reserve(size_t(std::min<uint64_t>(part.size(), uint64_t(64) << 20)));
    while (part.append_to(out, 1 << 20) > 0) {
    }
    return out;
}

PartReader::PartReader(const Archive& archive, std::string_view name) : name_(name) {
    // minizip finds the entry and reads its local header; the data is read here, from memory.
    std::span<const char> bytes = archive.bytes();
    // A handle of its own, so readers on different threads share only the bytes, which are never
    // changed.
    unzFile zip = open_zip(bytes);
    if (!zip) throw ReadError("not an .xlsx file: truncated or corrupt zip archive");
    // The handle is closed on both paths, including when open_entry throws.
    try {
        open_entry(archive, zip);
    } catch (...) {
        unzClose(zip);
        throw;
    }
    unzClose(zip);
}

PartReader::~PartReader() = default;

void PartReader::open_entry(const Archive& archive, void* zip) {
    const Archive::Entry* entry = archive.find(name_);
    if (!entry) throw ReadError("missing part " + name_);
    // From here on, messages use the name as stored in the archive.
    name_ = entry->name;
    unz64_file_pos at{entry->offset, entry->number};
    unz_file_info64 info;
    if (unzGoToFilePos64(zip, &at) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        corrupt(name_, UNZ_BADZIPFILE);
    // Bit 0 of the general-purpose flag marks an encrypted entry.
    if (info.flag & 1) throw ReadError(name_ + ": encrypted zip entry");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        throw ReadError(name_ + ": unsupported compression method " +
                        std::to_string(info.compression_method));
    size_ = info.uncompressed_size;
    // Example: 100 MiB declared from 200 KiB compressed gives 100 MiB / 256 = 400 KiB, which is
    // above 200 KiB, so the entry is refused. Entries up to 1 MiB pass at any ratio.
    if (size_ > kMaxPartSize ||
        (size_ > (uint64_t(1) << 20) && size_ / kMaxRatio > info.compressed_size))
        throw ReadError(name_ + ": inflated size of " + std::to_string(size_) + " bytes from " +
                        std::to_string(info.compressed_size) +
                        " compressed is beyond the limits (a zip bomb?)");
    // Opened raw: minizip reads the local header and says where the data begins.
    int method = 0, level = 0;
    // The last argument, 1, opens the entry raw: minizip inflates nothing, and only its data
    // position is needed.
    int rc = unzOpenCurrentFile2(zip, &method, &level, 1);
    if (rc != UNZ_OK) corrupt(name_, rc);
    uint64_t begin = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    std::span<const char> bytes = archive.bytes();
    // A position of 0 is refused, and the data must lie wholly inside the archive's bytes before
    // data_ points into them.
    if (begin == 0 || begin > bytes.size() || info.compressed_size > bytes.size() - begin)
        corrupt(name_, UNZ_BADZIPFILE);
    data_ = bytes.subspan(size_t(begin), size_t(info.compressed_size));
    want_crc_ = uint32_t(info.crc);
    if (info.compression_method == Z_DEFLATED) {
        // A non-null inflater selects the inflating path in read(); a stored entry is copied.
        inflater_ = std::make_unique<inflate_state>();
        isal_inflate_init(inflater_.get());
        inflater_->crc_flag = ISAL_GZIP_NO_HDR;  // the zip checksum is gzip's CRC-32
    }
}

size_t PartReader::inflate_into(char* out, size_t n) {
    inflate_state& s = *inflater_;
    s.next_out = reinterpret_cast<uint8_t*>(out);
    s.avail_out = uint32_t(n);
    while (s.avail_out > 0 && s.block_state != ISAL_BLOCK_FINISH) {
        if (s.avail_in == 0) {
            // Input used up before the deflate stream reached its final block means the data is
            // cut short.
            if (fed_ == data_.size()) corrupt(name_, "cut short");
            // The input goes in slices: its count is 32 bits wide.
            size_t slice = size_t(std::min<uint64_t>(data_.size() - fed_, uint64_t(1) << 30));
            s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data_.data() + fed_));
            s.avail_in = uint32_t(slice);
            fed_ += slice;
        }
        if (isal_inflate(&s) != ISAL_DECOMP_OK) corrupt(name_, "invalid deflate data");
    }
    // With crc_flag set, ISA-L keeps the running CRC of everything inflated.
    crc_ = s.crc;
    return n - s.avail_out;
}

size_t PartReader::read(char* out, size_t n) {
    if (done_) return 0;
    // Capped at 1 GiB because the inflater's output count is 32 bits.
    n = std::min<size_t>(n, size_t(1) << 30);
    size_t got;
    if (inflater_) {
        got = inflate_into(out, n);
    } else {
        got = size_t(std::min<uint64_t>(n, data_.size() - fed_));
        if (got) std::memcpy(out, data_.data() + fed_, got);
        fed_ += got;
        // The stored path chains the CRC itself from one call to the next.
        crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const unsigned char*>(out), got);
    }
    read_ += got;
    // Never more than the entry declares (the limits above were judged on that).
    if (read_ > size_) corrupt(name_, "longer than its declared size");
    if (got == 0) {
        done_ = true;
        if (read_ != size_) corrupt(name_, "shorter than its declared size");
        if (crc_ != want_crc_) corrupt(name_, "checksum mismatch");
    }
    return got;
}

size_t PartReader::append_to(std::string& out, size_t n) {
    // No more room than the entry says is left (and one byte to see its end): a small part read
    // in blocks of megabytes would clear each block first.
    n = size_t(std::min<uint64_t>(n, size_ - std::min(size_, read_) + 1));
    size_t old = out.size();
    out.resize(old + n);
    size_t got = 0;
    while (got < n) {
        size_t r = read(out.data() + old + got, n - got);
        if (r == 0) break;
        got += r;
    }
    // Shrinks the string back to the bytes actually read.
    out.resize(old + got);
    return got;
}

}  // namespace plexa::xlsx
