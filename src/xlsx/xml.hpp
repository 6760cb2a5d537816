// XML of the parts, read with pugixml: whole small parts, and the long runs of repeated
// elements (a sheet's rows, the shared strings) streamed from the archive in waves whose pieces
// are parsed side by side on the worker pool, so that memory stays a few blocks however long
// the part.
#pragma once

#include <pugixml.hpp>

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

// The text of a string item (a shared string, an inline string, a comment): its own <t>, or
// the <t> of each rich-text run joined; phonetic runs left out; escapes decoded.
std::string item_text(pugi::xml_node node);

// Parses `text` in place (a whole part, or a run of elements when `fragment`), refusing DOCTYPE
// and entity declarations (unless the caller has made sure there are none: `checked`); the
// message names `part`.
void parse_xml(pugi::xml_document& doc, char* text, size_t size, const std::string& part,
               bool fragment, bool checked = false);

// Refuses DOCTYPE and entity declarations in raw XML text.
void refuse_declarations(std::string_view text, const std::string& part);

// Where a run of <item> elements inside <container> is handed over.
struct RegionSink {
    // The text before the container's start tag (the root's start tag and the parts before it).
    std::function<void(std::string& before)> header;
    // A wave of `count` pieces begins; piece(i, text, size) runs on the pool for each, the text
    // being whole <item> elements that it may change in place; then the wave ends.
    std::function<void(size_t count)> begin_wave;
    std::function<void(size_t index, char* text, size_t size)> piece;
    std::function<void()> end_wave;
    // The text after the container's end tag.
    std::function<void(std::string& after)> trailer;
};

// Streams `part` through the sink. A part without the container calls header with the whole
// text and no wave.
void stream_region(const Archive& archive, const std::string& part, std::string_view container,
                   std::string_view item, const RegionSink& sink);

}  // namespace plexa::xlsx
