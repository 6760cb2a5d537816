#include "xlsx/zip_writer.hpp"

#include <minizip/zip.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <string>

#include "core/pool.hpp"

namespace plexa::xlsx {

namespace {

// Deflate's window: each piece is primed with this much of the text before it.
constexpr size_t kWindow = 32768;

// minizip's file calls, on the OutputFile behind `stream`.
voidpf open_call(voidpf opaque, const void*, int) { return opaque; }
uLong read_call(voidpf, voidpf, void*, uLong) { return 0; }
uLong write_call(voidpf, voidpf stream, const void* data, uLong size) {
    return static_cast<OutputFile*>(stream)->write(data, size) ? size : 0;
}
ZPOS64_T tell_call(voidpf, voidpf stream) { return static_cast<OutputFile*>(stream)->tell(); }
long seek_call(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* out = static_cast<OutputFile*>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        offset += out->tell();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;  // minizip writes never seek to the end
    return out->seek(offset) ? 0 : -1;
}
int close_call(voidpf, voidpf) { return 0; }
int error_call(voidpf, voidpf) { return 0; }

// The entries' time stamp: now, in the local time zone, as the format keeps it.
zip_fileinfo entry_info() {
    zip_fileinfo info{};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) {
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    }
    return info;
}

// One piece of a part on its way through: its text, the text before it (the dictionary), and
// what deflate made of it.
struct Piece {
    size_t index = 0;
    bool last = false;
    PartBuffer text;
    std::string dictionary;
    PartBuffer packed;
    unsigned long crc = 0;
};

// Deflates `in` as one piece of a raw deflate stream: after `dictionary`, ended with a sync
// flush (a whole number of bytes, so pieces join) or, for the last piece, with the stream's end.
void deflate_piece(int level, std::string_view dictionary, std::string_view in, bool last,
                   PartBuffer& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             uInt(dictionary.size()));
    size_t room = deflateBound(&z, uLong(in.size())) + 16;
    char* p = out.claim(room);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(p);
    z.avail_out = uInt(room);
    int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::bad_alloc();
    out.commit(p + (room - z.avail_out));
}

}  // namespace

ZipWriter::ZipWriter(OutputFile& out, int level, bool zip64)
    : out_(out), level_(level), zip64_(zip64) {
    zlib_filefunc64_def calls{open_call, read_call,  write_call, tell_call,
                              seek_call, close_call, error_call, &out};
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &calls);
    if (!zip_) {
        out_.check();
        throw std::bad_alloc();
    }
}

ZipWriter::~ZipWriter() {
    if (zip_) zipClose(zip_, nullptr);  // an unfinished archive; the file is dropped anyway
}

void ZipWriter::check(int status, const char* what) {
    if (status == ZIP_OK) return;
    out_.check();
    if (status == ZIP_INTERNALERROR || status == ZIP_ERRNO) throw std::bad_alloc();
    throw Error(Error::File, std::string("the archive failed to ") + what, EIO, "");
}

void ZipWriter::open_entry(std::string_view name) {
    zip_fileinfo info = entry_info();
    std::string n(name);
    check(zipOpenNewFileInZip4_64(zip_, n.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  level_ ? Z_DEFLATED : 0, level_, 1, -MAX_WBITS, 8,
                                  Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, zip64_),
          "start an entry");
}

void ZipWriter::write_raw(const char* data, size_t size) {
    while (size) {
        unsigned n = unsigned(std::min<size_t>(size, size_t(1) << 30));
        check(zipWriteInFileInZip(zip_, data, n), "write an entry");
        data += n;
        size -= n;
    }
}

void ZipWriter::close_entry(uint64_t size, unsigned long crc) {
    check(zipCloseFileInZipRaw64(zip_, size, crc), "end an entry");
}

void ZipWriter::add(std::string_view name, std::string_view text) {
    add_pieces(name, 1, [&](size_t, PartBuffer& out) { out.append(text); });
}

void ZipWriter::add_pieces(std::string_view name, size_t pieces,
                           const std::function<void(size_t, PartBuffer&)>& make) {
    open_entry(name);
    uint64_t size = 0;
    unsigned long crc = crc32(0, nullptr, 0);
    std::string before;  // the last kWindow bytes of the text so far
    size_t next = 0;
    const int level = level_;
    ordered_pipeline<Piece>(
        2 * std::max<size_t>(worker_count(), 1) + 1,
        [&](Piece& p) {
            if (next == pieces) return false;
            p.index = next++;
            p.last = next == pieces;
            return true;
        },
        [&](Piece& p) { make(p.index, p.text); },
        [&](Piece& p) {
            std::string_view text = p.text.view();
            p.dictionary = before;
            if (text.size() >= kWindow) {
                before.assign(text.substr(text.size() - kWindow));
            } else {
                before += text;
                if (before.size() > kWindow) before.erase(0, before.size() - kWindow);
            }
        },
        [&](Piece& p) {
            std::string_view text = p.text.view();
            p.crc = crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
            if (level) deflate_piece(level, p.dictionary, text, p.last, p.packed);
        },
        [&](Piece& p) {
            std::string_view text = p.text.view();
            if (level)
                write_raw(p.packed.data(), p.packed.size());
            else
                write_raw(text.data(), text.size());
            crc = crc32_combine64(crc, p.crc, z_off64_t(text.size()));
            size += text.size();
        });
    close_entry(size, crc);
}

void ZipWriter::finish() {
    int status = zipClose(zip_, nullptr);
    zip_ = nullptr;
    check(status, "write its directory");
}

}  // namespace plexa::xlsx
