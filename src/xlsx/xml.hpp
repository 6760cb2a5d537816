// XML of the parts, read with pugixml: whole small parts, and the long runs of repeated
// elements (a sheet's rows, the shared strings) streamed from the archive in waves whose pieces
// are parsed side by side on the worker pool, so that memory stays a few blocks however long
// the part. Every part is checked to be the well-formed UTF-8 document it should be.
#pragma once

#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "xlsx/archive.hpp"

namespace plexa::xlsx {

// The name without its namespace prefix ("x:row" -> "row").
inline std::string_view local_name(const char* name) noexcept {
    // One pass over a name of a few letters: cheaper than strrchr and strlen calls per node.
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') start = p + 1;
    return {start, size_t(p - start)};
}

// The first child element / attribute with this local name (a null one when there is none).
pugi::xml_node child(pugi::xml_node node, std::string_view local);
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

// Rich-text runs nested deeper than this (the format has none inside another) refuse the part.
inline constexpr size_t kMaxRunDepth = 64;

// The text of a string item (a shared string, an inline string, a comment): its own <t>, or
// the <t> of each rich-text run joined; phonetic runs left out; escapes decoded. Runs nested
// beyond kMaxRunDepth throw ReadError naming `part`.
std::string item_text(pugi::xml_node node, const std::string& part);

// Throws ReadError naming `part` unless `text` is UTF-8 without NUL bytes (XML allows none, and
// the parser would stop at one); `offset` is where the text begins in the part, for the message.
// A part beginning as UTF-16 is refused as such.
void check_text(std::string_view text, const std::string& part, uint64_t offset);

// Parses `text` in place (a whole part, or a run of elements when `fragment`), refusing DOCTYPE
// and entity declarations (unless the caller has made sure there are none: `checked`); the
// message names `part`. The text must have passed check_text.
void parse_xml(pugi::xml_document& doc, char* text, size_t size, const std::string& part,
               bool fragment, bool checked = false);

// The document's one root element, which must have the local name `root`; throws ReadError
// naming `part` otherwise.
pugi::xml_node root_element(const pugi::xml_document& doc, std::string_view root,
                            const std::string& part);

// Refuses DOCTYPE and entity declarations in raw XML text.
void refuse_declarations(std::string_view text, const std::string& part);

// A whole small part, parsed (kept with its text, which pugixml parsed in place).
struct Part {
    std::string text;
    pugi::xml_document doc;
};

// Reads, checks and parses a whole small part; its root element, which must have the local
// name `root`.
pugi::xml_node load_part(const Archive& archive, const std::string& name, std::string_view root,
                         Part& out);

// ---- numbers and flags in attributes and values ----

template <typename T>
bool parse_integer(std::string_view s, T& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A number as the format writes one, surrounding blanks allowed; past the double range, the
// infinity of its sign or a zero, as strtod rounds.
bool parse_double(std::string_view s, double& out);

// "1" or "true".
bool flag(pugi::xml_attribute a);

// The attribute's number, or `fallback` when it is absent or not a number.
double number_attribute(pugi::xml_attribute a, double fallback);

// The node's text and CDATA children appended to `out` (escapes left as they are).
void append_text(pugi::xml_node node, std::string& out);

// Where a run of <item> elements inside <container> is handed over.
struct RegionSink {
    // A wave of `count` pieces begins; piece(i, text, size) runs on the pool for each, the text
    // being whole <item> elements (checked UTF-8) that it may change in place; then the wave ends.
    std::function<void(size_t count)> begin_wave;
    std::function<void(size_t index, char* text, size_t size)> piece;
    std::function<void()> end_wave;
    // Once the part has streamed by: its root element (local name `root`), holding everything of
    // the part but the container's content (the container stays as an empty element).
    std::function<void(pugi::xml_node root)> outline;
};

// Streams `part` through the sink and checks it: a well-formed UTF-8 document whose root is
// `root`, the container (when there is one) a child of the root or the root itself.
void stream_region(const Archive& archive, const std::string& part, std::string_view root,
                   std::string_view container, std::string_view item, const RegionSink& sink);

}  // namespace plexa::xlsx
