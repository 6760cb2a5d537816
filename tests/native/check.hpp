// A minimal test registry for the C++ core: TEST(name) { CHECK(cond); CHECK_EQ(a, b); }
#pragma once

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace check {

struct Case {
    const char* name;
    std::function<void()> body;
};

// A function-local static, so TEST registrations in any file, which run during static
// initialisation, find the vector already constructed whatever order the files initialise in.
inline std::vector<Case>& registry() {
    static std::vector<Case> cases;
    return cases;
}

// Counts every failed CHECK and CHECK_EQ over the whole run; main reads it before and after each
// case and marks the case failed when it changed.
inline int& failures() {
    static int n = 0;
    return n;
}

struct Register {
    Register(const char* name, std::function<void()> body) {
        registry().push_back({name, std::move(body)});
    }
};

// Records the failure and returns instead of stopping, so later checks in the same case still run;
// both operands must support operator<< for the message.
template <typename A, typename B>
void expect_eq(const A& a, const B& b, const char* expr, const char* file, int line) {
    if (a == b) return;
    std::ostringstream os;
    os << file << ":" << line << ": CHECK_EQ(" << expr << ") got [" << a << "] want [" << b
       << "]\n";
    std::cerr << os.str();
    ++failures();
}

// True when the system has `bytes` of memory available, for the tests that need a lot of it.
inline bool enough_memory(size_t bytes) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    size_t kib = 0;
    // Each line reads as a key and a number in KiB; ignore() skips the unit and the rest of the
    // line. Without the file or the key the result is false, so tests that call this skip
    // themselves.
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024 >= bytes;
        meminfo.ignore(64, '\n');
    }
    return false;
}

}  // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
// Declares the function, registers it through a static Register named register_<name>, then opens
// the body; CHECK_CAT2 sits under CHECK_CAT so that macro arguments are expanded before pasting.
#define TEST(name)                                                  \
    static void name();                                             \
    static check::Register CHECK_CAT(register_, name)(#name, name); \
    static void name()
#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::cerr << __FILE__ << ":" << __LINE__ << ": CHECK(" #cond ") failed\n"; \
            ++check::failures();                                                       \
        }                                                                              \
    } while (0)
#define CHECK_EQ(a, b) check::expect_eq((a), (b), #a ", " #b, __FILE__, __LINE__)
