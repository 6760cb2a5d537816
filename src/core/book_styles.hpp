// A book's cell formats as the caller gave them or a file held them: each style id with its
// format properties, named and valued as the Python writers name them. The .xlsx code reads
// and checks them (src/xlsx/styles.hpp); the core only keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plexa {

using StyleValue = std::variant<bool, int64_t, double, std::string>;
using StyleProperties = std::vector<std::pair<std::string, StyleValue>>;
// In the order given; the id "" is the default format (cells without a style take it).
using BookStyles = std::vector<std::pair<std::string, StyleProperties>>;

}  // namespace plexa
