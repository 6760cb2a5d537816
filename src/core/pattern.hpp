// Regular expressions for the searches: PCRE2 (8-bit, UTF + UCP), compiled once per call and then
// shared read-only by every worker; compile errors come back as values with the module's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;           // pcre2_code
struct pcre2_real_match_context_8;  // pcre2_match_context

namespace plexa {

// Cell searches ignore letter case; sheet-name patterns are compiled as given.
inline constexpr std::string_view kCaseInsensitivePrefix = "(?i)";

// Backtracking budgets of one match attempt; an attempt that exhausts one counts as no match, so
// a runaway pattern costs each subject a bounded amount of work (about 3 ms JIT-compiled, 20 ms
// interpreted at these values for (a+)+$ against a row of a's and a b).
inline constexpr uint32_t kMatchLimit = 1'000'000;
inline constexpr uint32_t kDepthLimit = 100'000;
// Largest stack one thread's JIT-compiled matches may grow (reserved lazily, per thread).
inline constexpr size_t kJitStackMax = size_t(1) << 20;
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
    Pattern(pcre2_real_code_8* code, pcre2_real_match_context_8* context, bool jit) noexcept
        : code_(code), context_(context), jit_(jit) {}

    std::unique_ptr<pcre2_real_code_8, Free> code_;
    pcre2_real_match_context_8* context_;  // process-wide, never freed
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
