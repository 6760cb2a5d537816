#include "core/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <iterator>
#include <new>

namespace plexa {

namespace {

// ---- compile errors ----

// Parse errors carry the position PCRE2 reports; compile errors do not.
enum class Shape : uint8_t { Parse, Compile };

// What, if anything, follows the kind text, taken from the pattern around the reported offset.
enum class Detail : uint8_t {
    None,
    Escape,     // the backslash sequence: "\y"
    Flag,       // the character after "(?": "z"
    Reference,  // a group number (compile shape) or a group name (parse shape)
    Message,    // PCRE2's own description
};

struct ErrorKind {
    int code;
    Shape shape;
    std::string_view kind;
    Detail detail;
};

// PCRE2 error codes with a kind of their own; every other code is a general parsing error.
constexpr ErrorKind kErrorKinds[] = {
    {PCRE2_ERROR_END_BACKSLASH, Shape::Parse, "Backslash without following character",
     Detail::None},
    {PCRE2_ERROR_UNKNOWN_ESCAPE, Shape::Parse, "Invalid escape: ", Detail::Escape},
    {PCRE2_ERROR_ESCAPE_INVALID_IN_CLASS, Shape::Parse, "Invalid escape: ", Detail::Escape},
    {PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER, Shape::Parse, "Invalid repeat syntax", Detail::None},
    {PCRE2_ERROR_QUANTIFIER_TOO_BIG, Shape::Parse, "Invalid repeat syntax", Detail::None},
    {PCRE2_ERROR_QUANTIFIER_INVALID, Shape::Parse, "Target of repeat operator is invalid",
     Detail::None},
    {PCRE2_ERROR_MISSING_SQUARE_BRACKET, Shape::Parse, "Invalid character class", Detail::None},
    {PCRE2_ERROR_CLASS_RANGE_ORDER, Shape::Parse, "Invalid character class", Detail::None},
    {PCRE2_ERROR_CLASS_INVALID_RANGE, Shape::Parse, "Invalid character class", Detail::None},
    {PCRE2_ERROR_POSIX_CLASS_NOT_IN_CLASS, Shape::Parse, "Invalid character class", Detail::None},
    {PCRE2_ERROR_UNKNOWN_POSIX_CLASS, Shape::Parse, "Invalid character class", Detail::None},
    {PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY, Shape::Parse, "Unknown group flag: ", Detail::Flag},
    {PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, Shape::Parse,
     "Opening parenthesis without closing parenthesis", Detail::None},
    {PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP, Shape::Parse, "Pattern too deeply nested",
     Detail::None},
    {PCRE2_ERROR_QUERY_BARJX_NEST_TOO_DEEP, Shape::Parse, "Pattern too deeply nested",
     Detail::None},
    {PCRE2_ERROR_PATTERN_TOO_COMPLICATED, Shape::Parse, "Pattern too deeply nested", Detail::None},
    {PCRE2_ERROR_INVALID_HEXADECIMAL, Shape::Parse, "Invalid hex escape", Detail::None},
    {PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS, Shape::Parse, "Invalid hex escape", Detail::None},
    {PCRE2_ERROR_CODE_POINT_TOO_BIG, Shape::Parse, "Invalid codepoint for hex or unicode escape",
     Detail::None},
    {PCRE2_ERROR_UNICODE_DISALLOWED_CODE_POINT, Shape::Parse,
     "Invalid codepoint for hex or unicode escape", Detail::None},
    {PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE, Shape::Compile, "", Detail::Reference},
    {PCRE2_ERROR_ZERO_RELATIVE_REFERENCE, Shape::Parse, "Invalid back reference", Detail::None},
    {PCRE2_ERROR_BAD_RELATIVE_REFERENCE, Shape::Parse, "Invalid back reference", Detail::None},
    {PCRE2_ERROR_BACKSLASH_G_SYNTAX, Shape::Parse, "Invalid back reference", Detail::None},
    {PCRE2_ERROR_BACKSLASH_K_SYNTAX, Shape::Parse, "Invalid back reference", Detail::None},
    {PCRE2_ERROR_MISSING_NAME_TERMINATOR, Shape::Parse, "Could not parse group name", Detail::None},
    {PCRE2_ERROR_INVALID_SUBPATTERN_NAME, Shape::Parse, "Could not parse group name", Detail::None},
    {PCRE2_ERROR_SUBPATTERN_NAME_TOO_LONG, Shape::Parse, "Could not parse group name",
     Detail::None},
    {PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED, Shape::Parse, "Could not parse group name",
     Detail::None},
    {PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH, Shape::Compile,
     "Look-behind assertion without constant size", Detail::None},
    {PCRE2_ERROR_UNSUPPORTED_ESCAPE_SEQUENCE, Shape::Compile,
     "Regex uses currently unimplemented feature: ", Detail::Escape},
    {PCRE2_ERROR_POSIX_NO_SUPPORT_COLLATING, Shape::Compile,
     "Regex uses currently unimplemented feature: POSIX collating elements", Detail::None},
    {PCRE2_ERROR_PATTERN_TOO_LARGE, Shape::Compile, "Regex error: ", Detail::Message},
};

constexpr ErrorKind kGeneralError{0, Shape::Parse, "General parsing error: ", Detail::Message};

const ErrorKind& error_kind(int code) {
    auto it = std::find_if(std::begin(kErrorKinds), std::end(kErrorKinds),
                           [code](const ErrorKind& k) { return k.code == code; });
    return it != std::end(kErrorKinds) ? *it : kGeneralError;
}

size_t utf8_length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The character (all its UTF-8 bytes) that starts at `at`, or "" at the end.
std::string_view char_at(std::string_view s, size_t at) {
    if (at >= s.size()) return {};
    return s.substr(at, utf8_length(static_cast<unsigned char>(s[at])));
}

// PCRE2 reports an escape error just after the backslash or just after the escaped character.
std::string escape_before(std::string_view s, size_t offset) {
    size_t slash = s.rfind('\\', offset == 0 ? 0 : offset - 1);
    if (slash == std::string_view::npos) return {};
    std::string escape = "\\";
    escape += char_at(s, slash + 1);
    return escape;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// A reference to a missing group, as the pattern spells it: "2", "-1" or a name. PCRE2 reports
// the offset of the reference itself, of its opening delimiter, or of the end of a number.
struct Reference {
    std::string text;
    bool named = false;
};

std::optional<Reference> reference_at(std::string_view s, size_t offset) {
    size_t p = std::min(offset, s.size());
    if (p < s.size() && std::string_view("{<'(").find(s[p]) != std::string_view::npos) ++p;
    size_t start = p;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    if (p < s.size() && is_digit(s[p])) {
        while (p < s.size() && is_digit(s[p])) ++p;
        return Reference{std::string(s.substr(start, p - start))};
    }
    p = start;
    if (p < s.size() && is_name_start(s[p])) {
        while (p < s.size() && is_name_char(s[p])) ++p;
        return Reference{std::string(s.substr(start, p - start)), true};
    }
    // Backwards from the end of a number, past one closing delimiter.
    size_t end = std::min(offset, s.size());
    if (end > 0 && std::string_view("}>')").find(s[end - 1]) != std::string_view::npos) --end;
    size_t first = end;
    while (first > 0 && is_digit(s[first - 1])) --first;
    if (first == end) return std::nullopt;
    if (first > 0 && (s[first - 1] == '-' || s[first - 1] == '+')) --first;
    return Reference{std::string(s.substr(first, end - first))};
}

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), size_t(n));
}

std::string shaped(Shape shape, size_t offset, std::string_view body) {
    std::string out;
    if (shape == Shape::Parse) {
        out = "Parsing error at position ";
        out += std::to_string(offset);
        out += ": ";
    } else {
        out = "Error compiling regex: ";
    }
    out += body;
    return out;
}

std::string describe_error(int code, size_t offset, std::string_view compiled_text) {
    const ErrorKind& k = error_kind(code);
    std::string body(k.kind);
    switch (k.detail) {
        case Detail::None:
            break;
        case Detail::Escape:
            body += escape_before(compiled_text, offset);
            break;
        case Detail::Flag:
            body += char_at(compiled_text, offset);
            break;
        case Detail::Message:
            body += engine_message(code);
            break;
        case Detail::Reference:
            if (auto ref = reference_at(compiled_text, offset)) {
                if (ref->named)
                    return shaped(Shape::Parse, offset,
                                  "Invalid group name in back reference: " + ref->text);
                return shaped(Shape::Compile, offset,
                              "Invalid back reference to group " + ref->text);
            }
            return shaped(kGeneralError.shape, offset,
                          std::string(kGeneralError.kind) + engine_message(code));
    }
    return shaped(k.shape, offset, body);
}

// ---- matching ----

// Where one thread's matches keep their scratch state: created on the thread's first match and
// reused by every later one, so matching a subject of ordinary length allocates nothing. The match
// context is the thread's own, so each attempt can set the limits for its subject without a lock.
class ThreadScratch {
  public:
    ~ThreadScratch() {
        pcre2_match_data_free(match_data_);
        pcre2_match_context_free(context_);
        pcre2_jit_stack_free(jit_stack_);
    }
    pcre2_match_data* match_data() {
        if (!match_data_) {
            match_data_ = pcre2_match_data_create(1, nullptr);  // one pair: match or not
            if (!match_data_) throw std::bad_alloc();
        }
        return match_data_;
    }
    // The context with the limits for a subject of `size` bytes.
    pcre2_match_context* context_for(size_t size) {
        if (!context_) {
            context_ = pcre2_match_context_create(nullptr);
            if (!context_) throw std::bad_alloc();
        }
        // Neighbouring cells mostly have texts of one length: the limits are set only when the
        // budget changes.
        if (uint32_t budget = match_budget(size); budget != budget_) {
            pcre2_set_match_limit(context_, budget);
            pcre2_set_depth_limit(context_, budget);
            pcre2_set_heap_limit(context_, uint32_t(heap_limit(size) >> 10));
            budget_ = budget;
        }
        return context_;
    }
    // The thread's JIT stack, made on its first JIT match. Without a stack of its own PCRE2 uses
    // 32 KiB of the machine stack.
    pcre2_jit_stack* jit_stack() {
        if (!jit_stack_) {
            jit_stack_ = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
            if (!jit_stack_) throw std::bad_alloc();
        }
        return jit_stack_;
    }

  private:
    pcre2_match_data* match_data_ = nullptr;
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* jit_stack_ = nullptr;
    uint32_t budget_ = 0;  // the limits set in context_ (0: none yet)
};

// A JIT stack made for one long subject and freed after its attempt, so that the thread does not
// keep the pages a deep match touched.
struct OwnJitStack {
    pcre2_jit_stack* stack;
    ~OwnJitStack() { pcre2_jit_stack_free(stack); }
};

// The initial-exec model reads the thread's scratch at a fixed offset from the thread pointer,
// where the default model for a loaded module calls into the dynamic linker on every match. The
// few bytes it takes come from the room the C library keeps for modules loaded later.
[[gnu::tls_model("initial-exec")]] thread_local ThreadScratch t_scratch;

ThreadScratch& thread_scratch() { return t_scratch; }

}  // namespace

void Pattern::Free::operator()(pcre2_real_code_8* code) const noexcept { pcre2_code_free(code); }

bool Pattern::matches(std::string_view subject) const {
    ThreadScratch& scratch = thread_scratch();
    pcre2_match_data* md = scratch.match_data();
    pcre2_match_context* context = scratch.context_for(subject.size());
    // A null subject pointer is refused by some PCRE2 versions even with length 0.
    auto text = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    int rc;
    if (!jit_) {
        rc = pcre2_match(code_.get(), text, subject.size(), 0, PCRE2_NO_UTF_CHECK, md, context);
    } else if (size_t stack_size = jit_stack_size(subject.size()); stack_size <= kJitStackMax) {
        pcre2_jit_stack_assign(context, nullptr, scratch.jit_stack());
        rc = pcre2_jit_match(code_.get(), text, subject.size(), 0, 0, md, context);
    } else {
        // Where the system refuses the address space of a stack that size, the thread's own
        // stack serves, and only a match that goes deeper than it fails.
        OwnJitStack own{pcre2_jit_stack_create(32 * 1024, stack_size, nullptr)};
        pcre2_jit_stack_assign(context, nullptr, own.stack ? own.stack : scratch.jit_stack());
        rc = pcre2_jit_match(code_.get(), text, subject.size(), 0, 0, md, context);
        pcre2_jit_stack_assign(context, nullptr, scratch.jit_stack());
        if (!own.stack && rc == PCRE2_ERROR_JIT_STACKLIMIT) throw std::bad_alloc();
    }
    // Memory the system refused is an error, not an answer; the budget and the memory limits
    // running out are the engine giving up on a runaway attempt, which counts as no match.
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    return rc >= 0;  // 0: matched, with more groups than the one pair holds
}

CompiledPattern CompiledPattern::compile(std::string_view text, std::string_view prefix,
                                         ScanSize scan) {
    std::string full;
    full.reserve(prefix.size() + text.size());
    full.append(prefix);
    full.append(text);

    CompiledPattern result;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(),
                                         PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (!compiled) {
        if (code == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
        result.error_ = describe_error(code, size_t(offset), full);
        return result;
    }
    Pattern pattern(compiled, false);
    // A pattern the JIT cannot take is still matched by the interpreter.
    if (scan.jit_pays()) pattern.jit_ = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
    result.pattern_.emplace(std::move(pattern));
    return result;
}

}  // namespace plexa
