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

// What one match attempt may spend. The step budget grows with the subject, so a runaway pattern
// costs each cell an amount of work proportional to its length (about 10 us JIT-compiled for
// (a+)+$ against 30 a's and a b, so 1M such cells take seconds), while a legitimate pattern,
// which needs at most a few steps a byte, keeps ten times that in reserve. An attempt that runs
// out of steps or memory counts as no match.
inline constexpr uint32_t kMatchBudgetBase = 4'000;
inline constexpr uint32_t kMatchBudgetPerByte = 32;
// Backtracking memory of one interpreted match (frames on the heap), and the largest stack one
// thread's JIT-compiled matches may grow (address space reserved on the thread's first JIT
// match, pages used only as deep as a match goes).
inline constexpr uint32_t kHeapLimitKiB = 64 * 1024;
inline constexpr size_t kJitStackMax = size_t(16) << 20;

// The steps a match attempt against `subject_size` bytes may take; the depth of its backtracking
// has the same bound, which it can never exceed, so memory is what limits depth.
constexpr uint32_t match_budget(size_t subject_size) noexcept {
    constexpr uint64_t kMax = UINT32_MAX;
    uint64_t per_byte = subject_size < kMax ? uint64_t(subject_size) * kMatchBudgetPerByte : kMax;
    return uint32_t(std::min<uint64_t>(kMatchBudgetBase + per_byte, kMax));
}

// JIT compilation (about 5 us for a simple pattern, ten times the plain compile) pays back from
// about this many subjects: a JIT-compiled match saves 20 to 50 ns on a short cell text.
inline constexpr size_t kJitMinSubjects = 256;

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
    // `subjects` is how many texts the pattern is about to be matched against: enough of them
    // make JIT compilation pay.
    static CompiledPattern compile(std::string_view text, std::string_view prefix = {},
                                   size_t subjects = 0);

    bool ok() const noexcept { return pattern_.has_value(); }
    const Pattern& pattern() const noexcept { return *pattern_; }
    // "Parsing error at position N: ..." or "Error compiling regex: ..."; empty when ok().
    const std::string& error() const noexcept { return error_; }

  private:
    std::optional<Pattern> pattern_;
    std::string error_;
};

}  // namespace plexa
