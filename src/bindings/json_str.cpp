#include "bindings/json_str.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/pages.hpp"
#include "core/unicode.hpp"

namespace plexa::py {

namespace {

// An export of fewer bytes converts every piece of its str on the writing thread: a helper task
// would cost more than it saves.
constexpr size_t kExportHelpFrom = size_t(4) << 20;

constexpr size_t kHugePage = size_t(2) << 20;

void advise_if_large(void* data, size_t bytes) noexcept {
    if (bytes >= kHugePage) advise_huge_pages(data, bytes);
}

template <typename From, typename To>
void widen_units(const void* src, void* dst, size_t n) noexcept {
    const auto* s = static_cast<const From*>(src);
    auto* d = static_cast<To*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = To(s[i]);
}

// Decodes `bytes` into a str's data of kind `kind` from character `at` on, with room for `room`
// characters; the characters written, or kDecodeFailed.
size_t decode_kind(std::string_view bytes, int kind, void* data, size_t at, size_t room) noexcept {
    switch (kind) {
        case PyUnicode_1BYTE_KIND:
            return decode_utf8(bytes, static_cast<Py_UCS1*>(data) + at, room);
        case PyUnicode_2BYTE_KIND:
            return decode_utf8(bytes, static_cast<Py_UCS2*>(data) + at, room);
        default:
            return decode_utf8(bytes, static_cast<Py_UCS4*>(data) + at, room);
    }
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

// The width index of a widest code point: 0x7F, 0xFF, 0xFFFF, 0x10FFFF.
size_t width_of(char32_t widest) noexcept {
    return widest < 0x80 ? 0 : widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 3;
}

constexpr char32_t kWidest[] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF};

}  // namespace

JsonStr::JsonStr(size_t expected) : capacity_(expected) {
    for (size_t w = 0; w < strs_.size(); ++w) {
        strs_[w] = PyUnicode_New(Py_ssize_t(expected), kWidest[w]);
        if (strs_[w]) continue;
        // The ASCII str is needed; a wider one that cannot be had is done without (pieces are
        // then kept as written and converted at the end).
        if (w == 0) throw std::bad_alloc();
        PyErr_Clear();
    }
    switch_width(0x7F);
    if (expected >= kExportHelpFrom) {
        helping_ = true;
        try {
            helper_.run([this] { help(); });
        } catch (...) {
            // Without the pool the writer converts every piece itself.
        }
    }
}

JsonStr::~JsonStr() {
    stop();
    for (PyObject* s : strs_) Py_XDECREF(s);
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
    if (!p.bytes || p.capacity < need) {
        size_t size = std::max(need, kPieceSize);
        p.bytes.reset(new char[size]);
        p.capacity = size;
    }
    return {{p.bytes.get(), p.capacity}, 0};
}

void JsonStr::close(std::string_view rest, const JsonBuffer::Tally& tally) {
    if (writing_ && !rest.empty()) hand_over(rest, tally);
    drain();
    stop();
}

PyObject* JsonStr::take() {
    if (!kept_.empty()) {
        // The document outgrew the str (or a width could not be had): now, without locks, make
        // room of the final width and convert the kept pieces.
        size_t total = length_;
        for (const Kept& k : kept_) total += k.used;  // at least the characters
        size_t width = width_of(widest_);
        if (width != width_) {
            PyObject* wider = PyUnicode_New(Py_ssize_t(total), kWidest[width]);
            if (!wider) return nullptr;
            widen(target_.kind, target_.data, PyUnicode_KIND(wider), PyUnicode_DATA(wider),
                  length_);
            Py_XSETREF(strs_[width], wider);
            width_ = width;
        } else if (PyUnicode_Resize(&strs_[width_], Py_ssize_t(total)) < 0) {
            return nullptr;
        }
        PyObject* s = strs_[width_];
        Target t{PyUnicode_DATA(s), PyUnicode_KIND(s), width_ == 0};
        for (const Kept& k : kept_) {
            std::string_view bytes(k.bytes.get(), k.used);
            size_t n = kDecodeFailed;
            if (t.ascii) {
                std::memcpy(static_cast<char*>(t.data) + length_, bytes.data(), bytes.size());
                n = bytes.size();
            } else {
                n = decode_kind(bytes, t.kind, t.data, length_, total - length_);
            }
            if (n == kDecodeFailed) {
                failed_.assign(bytes);
                return raise_failure();
            }
            length_ += n;
        }
        kept_.clear();
    }
    PyObject*& done = strs_[width_];
    if (PyUnicode_GET_LENGTH(done) != Py_ssize_t(length_) &&
        PyUnicode_Resize(&done, Py_ssize_t(length_)) < 0)
        return nullptr;
    return std::exchange(done, nullptr);
}

PyObject* JsonStr::raise_failure() {
    // The interpreter's decoder names the bad bytes; should it take them, a piece was cut where
    // it may not be, which is a fault of this module.
    PyRef decoded = PyRef::steal(to_py(failed_));
    if (decoded) internal_failure("a piece of the JSON text was cut inside a character");
    return nullptr;
}

void JsonStr::hand_over(std::string_view written, const JsonBuffer::Tally& tally) {
    size_t characters = tally.characters(written.size());
    char32_t widest = std::max(widest_, tally.widest());
    if (kept_.empty() && width_of(widest) > width_) {
        // Conversions so far are moved only while no piece is waiting or being converted.
        drain();
        switch_width(widest);
    }
    widest_ = widest;
    bool fits = kept_.empty() && width_of(widest) == width_ && capacity_ - length_ >= characters;
    if (!fits) {
        // From here on every piece is kept as written, so that they stay in order.
        if (kept_.empty()) drain();
        Piece& p = *writing_;
        kept_.push_back({std::move(p.bytes), written.size()});
        std::lock_guard lock(mutex_);
        p.capacity = 0;
        p.state = Piece::Free;
        writing_ = nullptr;
        return;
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

void JsonStr::switch_width(char32_t widest) {
    size_t width = width_of(widest);
    PyObject* to = strs_[width];
    if (!to) return;  // not to be had: the pieces will be kept instead
    if (width != width_ && length_)
        widen(target_.kind, target_.data, PyUnicode_KIND(to), PyUnicode_DATA(to), length_);
    width_ = width;
    std::lock_guard lock(mutex_);
    target_ = {PyUnicode_DATA(to), PyUnicode_KIND(to), width == 0};
    advise_if_large(target_.data, capacity_ * size_t(target_.kind));
}

JsonStr::Piece* JsonStr::free_piece(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        for (Piece& p : pieces_) {
            check_failed(p);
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
            check_failed(p);
            busy = busy || p.state == Piece::Converting;
        }
        if (convert_one(lock)) continue;
        if (!busy) return;
        changed_.wait(lock);
    }
}

void JsonStr::check_failed(const Piece& p) {
    if (p.state != Piece::Failed) return;
    failed_.assign(p.bytes.get(), p.used);
    throw Failed{};
}

bool JsonStr::convert_one(std::unique_lock<std::mutex>& lock) {
    Piece* filled = nullptr;
    for (Piece& p : pieces_)
        if (p.state == Piece::Filled && !filled) filled = &p;
    if (!filled) return false;
    filled->state = Piece::Converting;
    Target t = target_;
    lock.unlock();
    std::string_view bytes(filled->bytes.get(), filled->used);
    bool ok = convert(bytes, filled->at, filled->characters, t);
    lock.lock();
    filled->state = ok ? Piece::Free : Piece::Failed;
    changed_.notify_all();
    return true;
}

bool JsonStr::convert(std::string_view bytes, size_t at, size_t characters, const Target& t) {
    if (t.ascii) {
        std::memcpy(static_cast<char*>(t.data) + at, bytes.data(), bytes.size());
        return bytes.size() == characters;
    }
    return decode_kind(bytes, t.kind, t.data, at, characters) == characters;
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
        helper_.wait_quietly();
        helping_ = false;
    }
}

}  // namespace plexa::py
