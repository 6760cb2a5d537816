// The str that to_json returns, filled while the document is written. The writer fills pieces of
// a few hundred KiB; each full piece is copied (ASCII) or decoded (anything else) into the str at
// the place its tally gives, by a task on the worker pool while the writer goes on, or by the
// writer itself when no worker is free.
//
// The export holds record locks while it writes, so no Python object is made or freed then: the
// strs of every width are made beforehand at the expected size (untouched memory costs nothing),
// and the first character of a wider kind moves what was converted so far into the str of that
// kind. Should the document outgrow the expected size, the pieces from there on are kept as
// written and converted once the locks are gone. The str that comes out has the narrowest kind
// that holds the document.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/kit/kit.hpp"
#include "core/json_buffer.hpp"
#include "core/pool.hpp"

namespace plexa::py {

class JsonStr final : public JsonBuffer::Storage {
  public:
    // Thrown out of the export once a piece turned out not to be well-formed UTF-8 (no text set
    // through the module is such); raise_failure() then sets the interpreter's error.
    struct Failed {};

    // Sized for about `expected` bytes of output; throws std::bad_alloc. Call before any lock.
    explicit JsonStr(size_t expected);
    JsonStr(const JsonStr&) = delete;
    JsonStr& operator=(const JsonStr&) = delete;
    ~JsonStr();

    Room grow(std::string_view written, const JsonBuffer::Tally& tally, size_t need) override;
    // Once the export is done: the rest of the document, as written since the last piece was
    // handed over.
    void close(std::string_view rest, const JsonBuffer::Tally& tally);
    // The finished str; nullptr with an exception set on failure.
    PyObject* take();
    // After Failed, once the locks are gone: the interpreter's decoding error for the bad piece;
    // returns nullptr.
    PyObject* raise_failure();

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
    // Where conversions write: changed only while no piece is Filled or Converting.
    struct Target {
        void* data = nullptr;
        int kind = PyUnicode_1BYTE_KIND;
        bool ascii = true;
    };
    // Bytes kept as written once the str is full, for take().
    struct Kept {
        std::unique_ptr<char[]> bytes;
        size_t used;
    };

    void hand_over(std::string_view written, const JsonBuffer::Tally& tally);
    void switch_width(char32_t widest);
    Piece* free_piece(std::unique_lock<std::mutex>& lock);
    void drain();
    // Takes a Filled piece (the lock held) and converts it with the lock released; false when
    // there is none.
    bool convert_one(std::unique_lock<std::mutex>& lock);
    // False when the bytes do not decode to exactly `characters` characters.
    static bool convert(std::string_view bytes, size_t at, size_t characters, const Target& t);
    void check_failed(const Piece& p);
    void help();
    void stop() noexcept;

    static constexpr size_t kPieces = 4;
    static constexpr size_t kPieceSize = size_t(256) << 10;

    // One str per width (0x7F, 0xFF, 0xFFFF, 0x10FFFF), of `capacity_` characters each; null
    // where it could not be made or once it is not needed.
    std::array<PyObject*, 4> strs_{};
    size_t width_ = 0;     // the index in strs_ of the str being filled
    size_t capacity_ = 0;  // characters each str has room for
    size_t length_ = 0;    // characters handed over to it so far
    char32_t widest_ = 0x7F;
    Target target_;
    std::vector<Kept> kept_;  // pieces kept as written, in order
    std::string failed_;      // the bytes of a piece that did not decode

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Piece, kPieces> pieces_;
    Piece* writing_ = nullptr;
    bool stopping_ = false;
    bool helping_ = false;
    TaskGroup helper_;
};

}  // namespace plexa::py
