// The export's output: a run of bytes that grows at the end. Where the bytes live is up to a
// Storage, which may move them to a larger buffer or take them over (the bindings take them into
// the str that the call returns). Writers tally what the bytes hold beyond ASCII, so the storage
// knows how many characters they make and how wide the widest is without reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace plexa {

class JsonBuffer {
  public:
    // What a run of well-formed UTF-8 holds beyond ASCII.
    struct Tally {
        size_t continuation_bytes = 0;  // 0x80..0xBF: bytes that start no character
        unsigned char top_byte = 0;

        size_t characters(size_t bytes) const noexcept { return bytes - continuation_bytes; }
        // The widest code point, judged from the largest lead byte: 0x7F, 0xFF, 0xFFFF or
        // 0x10FFFF.
        char32_t widest() const noexcept {
            if (top_byte < 0x80) return 0x7F;
            if (top_byte < 0xC4) return 0xFF;
            if (top_byte < 0xF0) return 0xFFFF;
            return 0x10FFFF;
        }
    };

    class Storage {
      public:
        // Where writing goes on once the buffer holding `written` (tallied in `tally`) is full
        // and `need` more bytes are due: the same bytes moved to a larger buffer (kept =
        // written.size()), or an empty buffer once the storage has taken them over (kept = 0).
        // Throws std::bad_alloc when there is no room.
        struct Room {
            std::span<char> buffer;
            size_t kept;
        };
        virtual Room grow(std::string_view written, const Tally& tally, size_t need) = 0;

      protected:
        ~Storage() = default;
    };

    explicit JsonBuffer(Storage& storage) noexcept : storage_(storage) {}
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;

    JsonBuffer& operator+=(char c) {
        if (pos_ == end_) grow(1);
        *pos_++ = c;
        return *this;
    }
    JsonBuffer& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    void append(const char* p, size_t n) {
        if (size_t(end_ - pos_) < n) grow(n);
        if (n) std::memcpy(pos_, p, n);
        pos_ += n;
    }
    void append(const char* begin, const char* end) { append(begin, size_t(end - begin)); }

    // Room for `n` more bytes in one piece: write through the pointer, then commit() the end.
    char* claim(size_t n) {
        if (size_t(end_ - pos_) < n) grow(n);
        return pos_;
    }
    void commit(char* end) noexcept { pos_ = end; }

    // The bytes written since the storage last took any over, and their tally.
    std::string_view pending() const noexcept { return {data_, size_t(pos_ - data_)}; }
    const Tally& tally() const noexcept { return tally_; }

    // Tallies a piece of UTF-8 just written with bytes above 0x7F (only texts carry any). A piece
    // is tallied after it is written, so that it counts where its bytes went.
    void note_non_ascii(std::string_view utf8) noexcept {
        for (char ch : utf8) {
            auto c = static_cast<unsigned char>(ch);
            tally_.continuation_bytes += (c & 0xC0) == 0x80;
            if (c > tally_.top_byte) tally_.top_byte = c;
        }
    }

    // A reusable string for the value formatters, which write into std::string.
    std::string scratch;

  private:
    void grow(size_t need) {
        Storage::Room room = storage_.grow(pending(), tally_, need);
        data_ = room.buffer.data();
        pos_ = data_ + room.kept;
        end_ = data_ + room.buffer.size();
        if (room.kept == 0) tally_ = {};
    }

    Storage& storage_;
    char* data_ = nullptr;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    Tally tally_;
};

}  // namespace plexa
