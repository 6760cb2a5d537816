#include "xlsx/xml.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/parallel.hpp"
#include "xlsx/formats.hpp"

namespace plexa::xlsx {

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
    return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == local) return a;
    return {};
}

namespace {

void append_runs(pugi::xml_node node, std::string& out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view name = local_name(c.name());
        if (name == "t") {
            for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
        } else if (name == "r") {
            append_runs(c, out);
        }
        // rPh (phonetic runs), rPr (run formats) and the rest carry no text of the item.
    }
}

// Whitespace-only text is kept when it is an element's only child (a " " cell).
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata_single);

}  // namespace

std::string item_text(pugi::xml_node node) {
    std::string out;
    append_runs(node, out);
    decode_escapes(out);
    return out;
}

namespace {

// Where "<!" first appears, from `from`: a search for the rare "!" rather than the "<" of every tag.
size_t find_markup_declaration(std::string_view text, size_t from = 0) {
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, '!', text.size() - from);
        if (!hit) break;
        size_t at = size_t(static_cast<const char*>(hit) - text.data());
        if (at > 0 && text[at - 1] == '<') return at - 1;
        from = at + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void refuse_declarations(std::string_view text, const std::string& part) {
    for (size_t at = find_markup_declaration(text); at != std::string_view::npos;
         at = find_markup_declaration(text, at + 2)) {
        std::string_view rest = text.substr(at + 2);
        if (rest.starts_with("DOCTYPE") || rest.starts_with("ENTITY"))
            throw ReadError(part + ": DOCTYPE and entity declarations are not allowed");
    }
}

void parse_xml(pugi::xml_document& doc, char* text, size_t size, const std::string& part,
               bool fragment, bool checked) {
    if (!checked) refuse_declarations(std::string_view(text, size), part);
    pugi::xml_parse_result r = doc.load_buffer_inplace(
        text, size, kParseOptions | (fragment ? pugi::parse_fragment : 0u), pugi::encoding_utf8);
    if (!r)
        throw ReadError(part + ": malformed XML (" + r.description() + ")");
}

namespace {

bool name_ends(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The position of the first start tag "<" prefix name (name followed by a space, ">" or "/"),
// with its prefix, from `from`; npos when there is none.
size_t find_start_tag(std::string_view text, std::string_view local, size_t from,
                      std::string* prefix = nullptr) {
    for (size_t at = text.find(local, from); at != std::string_view::npos;
         at = text.find(local, at + 1)) {
        size_t end = at + local.size();
        if (end >= text.size() || !name_ends(text[end])) continue;
        size_t lt = at;
        while (lt > 0 && text[lt - 1] != '<' && text[lt - 1] != ' ' && text[lt - 1] != '>' &&
               text[lt - 1] != '/' && at - lt < 32)
            --lt;
        if (lt == 0 || text[lt - 1] != '<') continue;
        if (lt != at && text[at - 1] != ':') continue;
        if (prefix) *prefix = std::string(text.substr(lt, at - lt));
        return lt - 1;
    }
    return std::string_view::npos;
}

// The last start tag of `tag` ("<" prefix item) in text: where the carried tail begins.
size_t find_last_start(std::string_view text, const std::string& tag) {
    for (size_t at = text.rfind(tag); at != std::string_view::npos && at > 0;
         at = text.rfind(tag, at - 1)) {
        size_t end = at + tag.size();
        if (end < text.size() && name_ends(text[end])) return at;
        if (end >= text.size()) continue;
    }
    return std::string_view::npos;
}

// A long needle, searched with skips rather than by each "<" of the text.
size_t find_text(std::string_view text, std::string_view needle) {
    auto it = std::search(text.begin(), text.end(),
                          std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return it == text.end() ? std::string_view::npos : size_t(it - text.begin());
}

constexpr size_t kWave = size_t(4) << 20;
constexpr size_t kPiece = size_t(192) << 10;

}  // namespace

void stream_region(const Archive& archive, const std::string& part, std::string_view container,
                   std::string_view item, const RegionSink& sink) {
    PartReader in(archive, part);
    std::string buf;
    std::string prefix;
    size_t open = std::string::npos;
    bool eof = false;
    // The container's whole start tag, read in as far as needed.
    size_t tag_end = std::string::npos;
    while (true) {
        open = find_start_tag(buf, container, 0, &prefix);
        if (open != std::string::npos) tag_end = buf.find('>', open);
        if (tag_end != std::string::npos) break;
        if (eof) {
            sink.header(buf);
            return;
        }
        eof = in.append_to(buf, kWave) == 0;
    }
    std::string before = buf.substr(0, open);
    sink.header(before);
    bool empty = buf[tag_end - 1] == '/';
    buf.erase(0, tag_end + 1);
    const std::string end_tag = "</" + prefix + std::string(container);
    const std::string item_tag = "<" + prefix + std::string(item);
    std::string next;
    while (!empty) {
        // Comments and CDATA sections may hide tags: such a part is taken whole, in one piece.
        bool plain = find_markup_declaration(buf) == std::string::npos;
        if (!plain && !eof) {
            while (in.append_to(buf, kWave) > 0) {
            }
            eof = true;
            refuse_declarations(buf, part);
        }
        size_t end = plain ? find_text(buf, end_tag) : buf.rfind(end_tag);
        size_t cut;
        if (end != std::string::npos) {
            cut = end;
        } else if (eof) {
            throw ReadError(part + ": malformed XML (no end tag of " + std::string(container) + ")");
        } else {
            cut = find_last_start(buf, item_tag);
            if (cut == std::string::npos || cut == 0) {  // no whole item yet: read more
                eof = in.append_to(buf, kWave) == 0;
                continue;
            }
        }
        // The pieces of this wave, cut at item starts about kPiece apart.
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t from = 0;
        while (from < cut) {
            size_t to = cut;
            if (plain && cut - from > kPiece + kPiece / 2) {
                size_t at = buf.find(item_tag, from + kPiece);
                while (at != std::string::npos && at < cut &&
                       !name_ends(buf[at + item_tag.size()]))
                    at = buf.find(item_tag, at + 1);
                if (at != std::string::npos && at < cut) to = at;
            }
            pieces.push_back({from, to});
            from = to;
        }
        std::string carry = buf.substr(cut);
        bool read_on = end == std::string::npos && !eof;
        next.clear();
        sink.begin_wave(pieces.size());
        // The next block is inflated while this one is parsed.
        for_each_index(pieces.size() + (read_on ? 1 : 0), [&](size_t i) {
            if (i == pieces.size()) {
                eof = in.append_to(next, kWave) == 0;
                return;
            }
            sink.piece(i, buf.data() + pieces[i].first, pieces[i].second - pieces[i].first);
        });
        sink.end_wave();
        if (end != std::string::npos) {
            buf = carry.substr(end_tag.size() + (end - cut));
            break;
        }
        buf = std::move(carry);
        buf += next;
    }
    while (in.append_to(buf, kWave) > 0) {
    }
    size_t gt = buf.find('>');
    std::string after = gt == std::string::npos ? std::string() : buf.substr(gt + 1);
    if (empty) after = buf;
    sink.trailer(after);
}

}  // namespace plexa::xlsx
