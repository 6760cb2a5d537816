// The str that to_json returns, filled while the document is written. The writer fills pieces of
// a few hundred KiB; each full piece is copied (ASCII) or decoded (anything else) into the str at
// the place its tally gives, by a task on the worker pool while the writer goes on, or by the
// writer itself when no worker is free. The str starts at the expected size with ASCII kind and
// is widened once a wider character comes, so it always has the narrowest kind that holds the
// document. The extra memory is a few pieces; the worker only ever touches the str's buffer, and
// every interpreter call is made by the calling thread while no piece is being converted.
#pragma once

#include <tbb/task_group.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bindings/kit/kit.hpp"
#include "core/json_buffer.hpp"

namespace plexa::py {

class JsonStr final : public JsonBuffer::Storage {
  public:
    // Thrown out of the export once a piece turned out not to be well-formed UTF-8 (no text set
    // through the module is such); the interpreter's error is set.
    struct Failed {};

    // Sized for about `expected` bytes of output; throws std::bad_alloc.
    explicit JsonStr(size_t expected);
    JsonStr(const JsonStr&) = delete;
    JsonStr& operator=(const JsonStr&) = delete;
    ~JsonStr();

    Room grow(std::string_view written, const JsonBuffer::Tally& tally, size_t need) override;
    // The finished str, given what was written since the last piece was handed over; nullptr
    // with an exception set on failure.
    PyObject* finish(std::string_view rest, const JsonBuffer::Tally& tally);

  private:
    struct Piece {
        enum State : uint8_t { Free, Writing, Filled, Converting, Failed };
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
        size_t used = 0;
        size_t at = 0;  // the piece's first character in the str
        size_t characters = 0;
        State state = Free;
    };
    // Where conversions write: fixed while any piece is Filled or Converting.
    struct Target {
        void* data = nullptr;
        int kind = PyUnicode_1BYTE_KIND;
        bool ascii = true;
    };

    void hand_over(std::string_view written, const JsonBuffer::Tally& tally);
    Piece* free_piece(std::unique_lock<std::mutex>& lock);
    void drain();
    // Takes a Filled piece (the lock held) and converts it with the lock released; false when
    // there is none.
    bool convert_one(std::unique_lock<std::mutex>& lock);
    // False when the piece's bytes do not decode to its characters.
    static bool convert(const Piece& p, const Target& t) noexcept;
    void help();
    void stop() noexcept;
    void resize(size_t capacity, char32_t widest);
    [[noreturn]] void fail(const Piece& p);

    static constexpr size_t kPieces = 4;
    static constexpr size_t kPieceSize = size_t(256) << 10;

    PyObject* str_ = nullptr;
    size_t capacity_ = 0;  // characters the str has room for
    size_t length_ = 0;    // characters handed over so far
    char32_t widest_ = 0x7F;
    Target target_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Piece, kPieces> pieces_;
    Piece* writing_ = nullptr;
    bool stopping_ = false;
    bool helping_ = false;
    tbb::task_group helper_;
};

}  // namespace plexa::py
