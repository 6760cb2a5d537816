// The export's output: a chain of chunks that only ever grows at the end. Nothing is copied while
// the document is written, and the buffer never holds more than the document plus one chunk.
// Large chunks are mapped directly, 2 MiB-aligned with huge pages requested (which spares most
// page faults), and unmapped as soon as they are drained, so memory goes back to the system
// while the result is filled rather than after.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages.hpp"

namespace plexa {

class JsonBuffer {
  public:
    static constexpr size_t kHugeChunk = size_t(4) << 20;

    JsonBuffer() = default;
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;
    ~JsonBuffer() { release(); }

    JsonBuffer& operator+=(char c) {
        if (pos_ == end_) next_chunk(1);
        *pos_++ = c;
        return *this;
    }
    JsonBuffer& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    // A piece is never split between chunks, so a UTF-8 sequence stays whole in one chunk.
    void append(const char* p, size_t n) {
        if (size_t(end_ - pos_) < n) next_chunk(n);
        if (n) std::memcpy(pos_, p, n);
        pos_ += n;
    }
    void append(const char* begin, const char* end) { append(begin, size_t(end - begin)); }

    // Room for `n` more bytes in one piece: write through the pointer, then commit() the end.
    char* claim(size_t n) {
        if (size_t(end_ - pos_) < n) next_chunk(n);
        return pos_;
    }
    void commit(char* end) noexcept { pos_ = end; }

    size_t size() const noexcept {
        size_t n = 0;
        for (const auto& c : chunks_) n += c.used;
        return n + size_t(pos_ - (chunks_.empty() ? pos_ : chunks_.back().data));
    }

    // Copies the document to `dst` (size() bytes), freeing each chunk once it is copied.
    void drain_to(char* dst) noexcept {
        close_chunk();
        for (auto& c : chunks_) {
            std::memcpy(dst, c.data, c.used);
            dst += c.used;
            free_chunk(c);
        }
        chunks_.clear();
        pos_ = end_ = nullptr;
    }

    // A reusable string for the value formatters, which write into std::string.
    std::string scratch;
    // Set by the writers of texts that carry bytes above 0x7F (nothing else can).
    bool non_ascii = false;

  private:
    struct Chunk {
        char* data;
        size_t used;  // set when the chunk is closed
        size_t size;
    };

    static constexpr size_t kHugePage = size_t(2) << 20;

    static char* map_chunk(size_t size) noexcept {
        void* m = map_aligned(size, kHugePage);
        if (m) advise_huge_pages(m, size);
        return static_cast<char*>(m);
    }
    static void free_chunk(Chunk& c) noexcept {
        if (c.size >= kHugeChunk)
            unmap(c.data, c.size);
        else
            std::free(c.data);
        c.data = nullptr;
    }

    void close_chunk() noexcept {
        if (!chunks_.empty()) chunks_.back().used = size_t(pos_ - chunks_.back().data);
    }
    void next_chunk(size_t need) {
        close_chunk();
        // 4 KiB, then growing fourfold up to 4 MiB chunks.
        size_t size = chunks_.empty() ? 4096 : std::min(last_size_ * 4, kHugeChunk);
        if (size < need) size = need;
        char* data;
        if (size >= kHugeChunk) {
            size = (size + kHugePage - 1) / kHugePage * kHugePage;
            data = map_chunk(size);
        } else {
            data = static_cast<char*>(std::malloc(size));
        }
        if (!data) throw std::bad_alloc();
        chunks_.push_back({data, 0, size});
        last_size_ = size;
        pos_ = data;
        end_ = data + size;
    }
    void release() noexcept {
        for (auto& c : chunks_)
            if (c.data) free_chunk(c);
        chunks_.clear();
    }

    std::vector<Chunk> chunks_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    size_t last_size_ = 0;
};

}  // namespace plexa
