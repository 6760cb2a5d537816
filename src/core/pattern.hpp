// Regular expressions for the searches: PCRE2 (8-bit, UTF + UCP), compiled once per call and then
// shared read-only by every worker; compile errors come back as values with the module's messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;  // pcre2_code

namespace plexa {

// Cell searches ignore letter case; sheet-name patterns are compiled as given.
inline constexpr std::string_view kCaseInsensitivePrefix = "(?i)";

// What one match attempt may spend. Backtracking engines of this dialect conventionally allow an
// attempt a million steps: every legitimate pattern fits (a nested repetition such as
// ^(.*,){12}X over a line of 80 bytes takes some 200,000 steps interpreted), and the budget grows
// with the subject, so the text's own length is never why a plain repetition gives up. A runaway
// pattern such as (a+)+$ against 30 a's and a b spends the whole budget on each cell, about a
// millisecond JIT-compiled. An attempt that runs out of steps or memory counts as no match.
inline constexpr uint32_t kMatchBudgetBase = 1'000'000;
inline constexpr uint32_t kMatchBudgetPerByte = 32;

// The steps a match attempt against `subject_size` bytes may take; the depth of its backtracking
// has the same bound, so memory is what limits depth.
constexpr uint32_t match_budget(size_t subject_size) noexcept {
    constexpr uint64_t kMax = UINT32_MAX;
    uint64_t per_byte = subject_size < kMax ? uint64_t(subject_size) * kMatchBudgetPerByte : kMax;
    return uint32_t(std::min<uint64_t>(kMatchBudgetBase + per_byte, kMax));
}

// Backtracking memory. A group repeated once per character keeps a frame per repetition: about
// 300 bytes interpreted (frames on the heap) and 32 bytes JIT-compiled (the JIT's own stack), so
// both limits grow with the subject, with room to spare for patterns of several groups. Memory is
// touched only as deep as a match goes.
inline constexpr size_t kHeapLimitBase = size_t(64) << 20;
inline constexpr size_t kHeapLimitPerByte = 1024;
constexpr size_t heap_limit(size_t subject_size) noexcept {
    constexpr size_t kMax = size_t(UINT32_MAX) << 10;  // PCRE2 takes the limit in KiB, in 32 bits
    return subject_size >= (kMax - kHeapLimitBase) / kHeapLimitPerByte
               ? kMax
               : kHeapLimitBase + subject_size * kHeapLimitPerByte;
}
// Each thread keeps a JIT stack of this largest size (address space reserved on the thread's first
// JIT match); a subject that may need more gets a stack of its own for that attempt.
inline constexpr size_t kJitStackMax = size_t(16) << 20;
inline constexpr size_t kJitStackPerByte = 128;
constexpr size_t jit_stack_size(size_t subject_size) noexcept {
    return subject_size > kJitStackMax / kJitStackPerByte
               ? (subject_size > SIZE_MAX / 2 / kJitStackPerByte ? SIZE_MAX / 2
                                                                 : subject_size * kJitStackPerByte)
               : kJitStackMax;
}

// How much text a pattern is about to be matched against. JIT compilation (about 5 us for a
// simple pattern, ten times the plain compile) pays back from about 256 subjects, where a
// JIT-compiled match saves 20 to 50 ns on each short text, or from a few KiB of text in fewer
// subjects: the interpreter scans some patterns in time quadratic in the text's length (a
// case-insensitive pattern with a required literal), the JIT-compiled code in linear time.
inline constexpr size_t kJitMinSubjects = 256;
inline constexpr size_t kJitMinBytes = 4096;
struct ScanSize {
    size_t subjects = 0;
    size_t bytes = 0;  // the texts' total length, counted up to kJitMinBytes at least
    constexpr bool jit_pays() const noexcept {
        return subjects >= kJitMinSubjects || bytes >= kJitMinBytes;
    }
};

class Pattern {
  public:
    // Whether the pattern matches somewhere in `subject` (valid UTF-8). Any engine failure, such
    // as an exhausted budget, counts as no match. Safe to call from many threads at once.
    bool matches(std::string_view subject) const;
    bool jit_compiled() const noexcept { return jit_; }

  private:
    friend class CompiledPattern;
    struct Free {
        void operator()(pcre2_real_code_8* code) const noexcept;
    };
    Pattern(pcre2_real_code_8* code, bool jit) noexcept : code_(code), jit_(jit) {}

    std::unique_ptr<pcre2_real_code_8, Free> code_;
    bool jit_;
};

// Either a compiled pattern or the full text of why it did not compile.
class CompiledPattern {
  public:
    // `prefix` goes in front of `text` without a separator; error positions count its bytes.
    // `scan` is what the pattern is about to be matched against: enough of it makes JIT
    // compilation pay.
    static CompiledPattern compile(std::string_view text, std::string_view prefix = {},
                                   ScanSize scan = {});

    bool ok() const noexcept { return pattern_.has_value(); }
    const Pattern& pattern() const noexcept { return *pattern_; }
    // "Parsing error at position N: ..." or "Error compiling regex: ..."; empty when ok().
    const std::string& error() const noexcept { return error_; }

  private:
    std::optional<Pattern> pattern_;
    std::string error_;
};

}  // namespace plexa
