// Runs every registered core test, or dumps a table for the Python-side comparisons:
//   plexa_core_tests            run the tests
//   plexa_core_tests upper      one line per code point: hex code point, space, hex UTF-8 of
//                               its full upper-case mapping
#include <cstdio>
#include <cstring>
#include <string>

#include "check.hpp"
#include "core/unicode.hpp"

namespace {

int dump_upper() {
    std::string in, line;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are not UTF-8
        in.clear();
        plexa::append_utf8(cp, in);
        std::string up = plexa::to_upper_full(in);
        if (up == in) continue;  // only the code points that change
        char head[16];
        std::snprintf(head, sizeof head, "%X", unsigned(cp));
        line = head;
        line += ' ';
        for (unsigned char c : up) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", c);
            line += hex;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "upper") == 0) return dump_upper();
    int failed_cases = 0;
    for (auto& c : check::registry()) {
        int before = check::failures();
        c.body();
        if (check::failures() != before) {
            ++failed_cases;
            std::cerr << "FAILED " << c.name << "\n";
        }
    }
    int total = int(check::registry().size());
    std::printf("%d passed, %d failed\n", total - failed_cases, failed_cases);
    return failed_cases == 0 ? 0 : 1;
}
