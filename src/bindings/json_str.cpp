#include "bindings/json_str.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/pages.hpp"
#include "core/unicode.hpp"

namespace plexa::py {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this size the writer converts every piece itself: a task would cost more than it saves.
constexpr size_t kHelpFrom = size_t(4) << 20;

void advise_if_large(void* data, size_t bytes) noexcept {
    if (bytes >= kHugePage) advise_huge_pages(data, bytes);
}

template <typename From, typename To>
void widen_units(const void* src, void* dst, size_t n) noexcept {
    const auto* s = static_cast<const From*>(src);
    auto* d = static_cast<To*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = To(s[i]);
}

// Copies `n` characters of a str of kind `from` into one of the wider kind `to`.
void widen(int from, const void* src, int to, void* dst, size_t n) noexcept {
    if (from == to) {
        std::memcpy(dst, src, n * size_t(from));
    } else if (from == PyUnicode_1BYTE_KIND && to == PyUnicode_2BYTE_KIND) {
        widen_units<Py_UCS1, Py_UCS2>(src, dst, n);
    } else if (from == PyUnicode_1BYTE_KIND) {
        widen_units<Py_UCS1, Py_UCS4>(src, dst, n);
    } else {
        widen_units<Py_UCS2, Py_UCS4>(src, dst, n);
    }
}

}  // namespace

JsonStr::JsonStr(size_t expected) {
    resize(expected, 0x7F);
    if (expected >= kHelpFrom) {
        helping_ = true;
        helper_.run([this] { help(); });
    }
}

JsonStr::~JsonStr() {
    stop();
    Py_XDECREF(str_);
}

JsonBuffer::Storage::Room JsonStr::grow(std::string_view written, const JsonBuffer::Tally& tally,
                                        size_t need) {
    if (writing_ && !written.empty()) hand_over(written, tally);
    if (!writing_) {
        std::unique_lock lock(mutex_);
        writing_ = free_piece(lock);
        writing_->state = Piece::Writing;
    }
    // A piece being written is the writer's alone.
    Piece& p = *writing_;
    if (p.capacity < need) {
        size_t size = std::max(need, kPieceSize);
        p.bytes.reset(new char[size]);
        p.capacity = size;
    }
    return {{p.bytes.get(), p.capacity}, 0};
}

PyObject* JsonStr::finish(std::string_view rest, const JsonBuffer::Tally& tally) {
    if (writing_ && !rest.empty()) hand_over(rest, tally);
    drain();
    stop();
    if (length_ != capacity_ && PyUnicode_Resize(&str_, Py_ssize_t(length_)) < 0) return nullptr;
    return std::exchange(str_, nullptr);
}

void JsonStr::hand_over(std::string_view written, const JsonBuffer::Tally& tally) {
    size_t characters = tally.characters(written.size());
    char32_t widest = std::max(widest_, tally.widest());
    if (widest > widest_ || capacity_ - length_ < characters) {
        // The str changes only while no piece is waiting or being converted.
        drain();
        size_t capacity = capacity_;
        if (capacity - length_ < characters)
            capacity = std::max(capacity * 2, length_ + characters);
        resize(capacity, widest);
    }
    {
        std::lock_guard lock(mutex_);
        Piece& p = *writing_;
        p.used = written.size();
        p.at = length_;
        p.characters = characters;
        p.state = Piece::Filled;
        writing_ = nullptr;
        length_ += characters;
    }
    changed_.notify_all();
    if (!helping_) drain();
}

JsonStr::Piece* JsonStr::free_piece(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        for (Piece& p : pieces_) {
            if (p.state == Piece::Failed) fail(p);
            if (p.state == Piece::Free) return &p;
        }
        // Every piece is busy: convert one here if the worker is behind (or absent).
        if (!convert_one(lock)) changed_.wait(lock);
    }
}

void JsonStr::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        bool busy = false;
        for (Piece& p : pieces_) {
            if (p.state == Piece::Failed) fail(p);
            busy = busy || p.state == Piece::Converting;
        }
        if (convert_one(lock)) continue;
        if (!busy) return;
        changed_.wait(lock);
    }
}

bool JsonStr::convert_one(std::unique_lock<std::mutex>& lock) {
    Piece* filled = nullptr;
    for (Piece& p : pieces_)
        if (p.state == Piece::Filled && !filled) filled = &p;
    if (!filled) return false;
    filled->state = Piece::Converting;
    Target t = target_;
    lock.unlock();
    bool ok = convert(*filled, t);
    lock.lock();
    filled->state = ok ? Piece::Free : Piece::Failed;
    changed_.notify_all();
    return true;
}

bool JsonStr::convert(const Piece& p, const Target& t) noexcept {
    std::string_view bytes(p.bytes.get(), p.used);
    if (t.ascii) {
        std::memcpy(static_cast<char*>(t.data) + p.at, bytes.data(), bytes.size());
        return bytes.size() == p.characters;
    }
    size_t n = kDecodeFailed;
    switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            n = decode_utf8(bytes, static_cast<Py_UCS1*>(t.data) + p.at, p.characters);
            break;
        case PyUnicode_2BYTE_KIND:
            n = decode_utf8(bytes, static_cast<Py_UCS2*>(t.data) + p.at, p.characters);
            break;
        case PyUnicode_4BYTE_KIND:
            n = decode_utf8(bytes, static_cast<Py_UCS4*>(t.data) + p.at, p.characters);
            break;
    }
    return n == p.characters;
}

void JsonStr::help() {
    std::unique_lock lock(mutex_);
    while (!stopping_)
        if (!convert_one(lock)) changed_.wait(lock);
}

void JsonStr::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (helping_) {
        helper_.wait();
        helping_ = false;
    }
}

void JsonStr::resize(size_t capacity, char32_t widest) {
    if (!str_ || widest > widest_) {
        // A new str of the wider kind (or the first one), holding the characters so far.
        PyObject* wider = PyUnicode_New(Py_ssize_t(capacity), widest);
        if (!wider) throw std::bad_alloc();
        if (str_)
            widen(target_.kind, target_.data, PyUnicode_KIND(wider), PyUnicode_DATA(wider),
                  length_);
        Py_XSETREF(str_, wider);
        widest_ = widest;
    } else if (PyUnicode_Resize(&str_, Py_ssize_t(capacity)) < 0) {
        throw std::bad_alloc();
    }
    capacity_ = capacity;
    std::lock_guard lock(mutex_);
    target_ = {PyUnicode_DATA(str_), PyUnicode_KIND(str_), widest_ < 0x80};
    advise_if_large(target_.data, capacity * size_t(target_.kind));
}

void JsonStr::fail(const Piece& p) {
    // The interpreter's decoder names the bad bytes; should it take them, the piece was cut
    // where it may not be, which is a fault of this module.
    PyRef decoded = PyRef::steal(to_py(std::string_view(p.bytes.get(), p.used)));
    if (decoded) internal_failure("a piece of the JSON text was cut inside a character");
    throw Failed{};
}

}  // namespace plexa::py
