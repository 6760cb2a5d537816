#include "xlsx/xml.hpp"

#include <simdjson.h>

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/pool.hpp"
#include "core/unicode.hpp"
#include "xlsx/errors.hpp"
#include "xlsx/escapes.hpp"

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

// Whitespace-only text is kept when it is an element's only child (a " " cell).
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata_single);

}  // namespace

std::string item_text(pugi::xml_node node, const std::string& part) {
    std::string out;
    // Depth first over the runs without recursion (a node knows its parent), so that a hostile
    // nesting costs no stack; the depth is bounded all the same, as no real item nests runs.
    size_t depth = 0;
    pugi::xml_node c = node.first_child();
    while (c) {
        bool descend = false;
        if (c.type() == pugi::node_element) {
            std::string_view name = local_name(c.name());
            if (name == "t") {
                for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
                    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata)
                        out += t.value();
            } else if (name == "r" && c.first_child()) {
                descend = true;
            }
            // rPh (phonetic runs), rPr (run formats) and the rest carry no text of the item.
        }
        if (descend) {
            if (++depth > kMaxRunDepth)
                throw ReadError(part + ": text runs nested more than " +
                                std::to_string(kMaxRunDepth) + " deep");
            c = c.first_child();
            continue;
        }
        while (depth > 0 && !c.next_sibling()) {
            c = c.parent();
            --depth;
        }
        c = c.next_sibling();
    }
    decode_escapes(out);
    return out;
}

namespace {

// Where the first byte that is not UTF-8 (or is NUL) lies in text that failed the fast check.
size_t first_bad_byte(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = s[i];
        if (c == 0) return i;
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        if (len == 0 || i + len > text.size() || (len > 1 && !is_utf8(text.substr(i, len))))
            return i;
        i += len;
    }
    return i;
}

}  // namespace

void check_text(std::string_view text, const std::string& part, uint64_t offset) {
    if (offset == 0 && text.size() >= 2) {
        auto a = uint8_t(text[0]), b = uint8_t(text[1]);
        if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) ||
            (a == 0 && b == '<'))
            throw ReadError(part + ": the part is UTF-16 text; only UTF-8 parts are read");
    }
    if (simdjson::validate_utf8(text.data(), text.size()) &&
        !std::memchr(text.data(), 0, text.size()))
        return;
    size_t at = first_bad_byte(text);
    if (text[at] == 0)
        throw ReadError(part + ": a NUL byte at byte offset " + std::to_string(offset + at));
    std::string bytes;  // the bad sequence, escaped
    for (size_t i = at; i < std::min(text.size(), at + 4) && (i == at || uint8_t(text[i]) >= 0x80);
         ++i) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        bytes += "\\x";
        bytes += kHex[uint8_t(text[i]) >> 4];
        bytes += kHex[uint8_t(text[i]) & 15];
    }
    throw ReadError(part + ": bytes that are not UTF-8 at byte offset " +
                    std::to_string(offset + at) + " (" + bytes + ")");
}

pugi::xml_node root_element(const pugi::xml_document& doc, std::string_view root,
                            const std::string& part) {
    pugi::xml_node found;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        if (found) throw ReadError(part + ": malformed XML (more than one root element)");
        found = n;
    }
    if (!found) throw ReadError(part + ": malformed XML (no root element)");
    if (local_name(found.name()) != root)
        throw ReadError(part + ": not a " + std::string(root) + " part (its root element is '" +
                        found.name() + "')");
    return found;
}

namespace {

// Where "<!" first appears, from `from`: a search for the rare "!" rather than the "<" of every
// tag.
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
    if (!r) throw ReadError(part + ": malformed XML (" + r.description() + ")");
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

// The ">" that ends the tag opened at `open` (a ">" inside a quoted attribute value does not);
// npos when the text ends first.
size_t find_tag_end(std::string_view text, size_t open) {
    char quote = 0;
    for (size_t i = open + 1; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// A long needle, searched with skips rather than by each "<" of the text: glibc's memmem finds
// the end of a 38 MB sheet's rows in half the time std::search's Boyer-Moore-Horspool searcher
// takes (15 against 30 ms), although it executes more instructions.
size_t find_text(std::string_view text, std::string_view needle, size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? size_t(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

constexpr uint64_t kNone = ~uint64_t(0);

// The next occurrence of one byte in a text that grows at its end and is cut at its start,
// remembered, so that each byte is searched once. Positions count from the part's start.
class NextByte {
  public:
    explicit NextByte(char c) : c_(c) {}
    // The first c at or after `pos` in `text` (which begins at `base`), or kNone.
    uint64_t find(std::string_view text, uint64_t base, uint64_t pos) {
        if (hit_ != kNone && hit_ >= pos) return hit_;
        uint64_t start = std::max(pos, searched_), end = base + text.size();
        hit_ = kNone;
        if (start < end) {
            const void* p = std::memchr(text.data() + (start - base), c_, size_t(end - start));
            if (p) {
                hit_ = base + uint64_t(static_cast<const char*>(p) - text.data());
                searched_ = hit_ + 1;
                return hit_;
            }
        }
        searched_ = std::max(searched_, end);
        return kNone;
    }

  private:
    char c_;
    uint64_t hit_ = kNone, searched_ = 0;
};

// The comments, CDATA sections and processing instructions of a streamed part: what looks like a
// tag inside them is text. Classified from where the last call stopped; DOCTYPE and entity
// declarations are refused on the way. Positions count from the part's start.
class Sections {
  public:
    explicit Sections(const std::string& part) : part_(part) {}

    // Classifies `text` (which begins at `base`) as far as it can: up to known().
    void scan(std::string_view text, uint64_t base) {
        const uint64_t end = base + text.size();
        while (true) {
            if (open_ != kNone) {  // a section whose end has not come in yet
                size_t t = text.find(term_, size_t(term_from_ - base));
                if (t == std::string_view::npos) {
                    term_from_ =
                        std::max(term_from_, end - std::min<uint64_t>(end, term_.size() - 1));
                    known_ = open_;
                    return;
                }
                uint64_t close = base + t + term_.size();
                sections_.push_back({open_, close});
                known_ = close;
                open_ = kNone;
                continue;
            }
            uint64_t p =
                std::min(bang_.find(text, base, known_), question_.find(text, base, known_));
            if (p == kNone) {
                known_ = end;
                return;
            }
            if (p == base || text[size_t(p - 1 - base)] != '<') {  // a "!" or "?" of the text
                known_ = p + 1;
                continue;
            }
            uint64_t o = p - 1;
            std::string_view rest = text.substr(size_t(o - base));
            if (rest.size() < 9) {  // too little to tell what it opens: wait for more
                known_ = o;
                return;
            }
            if (rest[1] == '?') {
                begin(o, "?>", 2);
            } else if (rest.starts_with("<!--")) {
                begin(o, "-->", 4);
            } else if (rest.starts_with("<![CDATA[")) {
                begin(o, "]]>", 9);
            } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!ENTITY")) {
                throw ReadError(part_ + ": DOCTYPE and entity declarations are not allowed");
            } else {
                throw ReadError(part_ + ": malformed XML (\"<!\" opens no comment or CDATA)");
            }
        }
    }

    uint64_t known() const noexcept { return known_; }

    // The end of the section holding `at`; 0 when `at` is markup.
    uint64_t end_of_section(uint64_t at) const noexcept {
        auto it = std::upper_bound(sections_.begin(), sections_.end(), at,
                                   [](uint64_t v, const auto& s) { return v < s.first; });
        if (it == sections_.begin()) return 0;
        --it;
        return at < it->second ? it->second : 0;
    }

    // Forgets the sections that end before `base`.
    void drop_before(uint64_t base) {
        auto keep = std::find_if(sections_.begin(), sections_.end(),
                                 [&](const auto& s) { return s.second > base; });
        sections_.erase(sections_.begin(), keep);
    }

  private:
    void begin(uint64_t at, std::string_view term, size_t opener) {
        open_ = at;
        term_ = term;
        term_from_ = at + opener;
    }

    const std::string& part_;
    std::vector<std::pair<uint64_t, uint64_t>> sections_;  // [begin, end), in order
    uint64_t known_ = 0;
    uint64_t open_ = kNone, term_from_ = 0;  // a section begun, its end searched from term_from_
    std::string_view term_;
    NextByte bang_{'!'}, question_{'?'};
};

// The first `tag` (followed by the end of its name) at or after `from` in `known` (which begins
// at `base`) outside comments and CDATA; npos when there is none, with `resume` set to where a
// later search over more text must begin.
size_t find_tag(std::string_view known, std::string_view tag, size_t from, const Sections& sections,
                uint64_t base, size_t& resume, bool long_tag) {
    size_t at = from;
    while (true) {
        size_t p = long_tag ? find_text(known, tag, at) : known.find(tag, at);
        if (p == std::string_view::npos) {
            resume = std::max(at, known.size() - std::min(known.size(), tag.size() - 1));
            return p;
        }
        if (p + tag.size() >= known.size()) {  // what follows the name is not in yet
            resume = p;
            return std::string_view::npos;
        }
        if (uint64_t e = sections.end_of_section(base + p)) {
            at = size_t(e - base);
        } else if (!name_ends(known[p + tag.size()])) {
            at = p + 1;
        } else {
            return p;
        }
    }
}

// The last `tag` after `floor` in `known`, as find_tag takes it; npos when there is none.
size_t find_last_tag(std::string_view known, std::string_view tag, size_t floor,
                     const Sections& sections, uint64_t base) {
    if (known.size() < tag.size() + 1) return std::string_view::npos;
    size_t at = known.size() - tag.size() - 1;
    std::string_view above = known.substr(floor + 1);  // rfind would go on past the floor
    while (at > floor) {
        size_t p = above.rfind(tag, at - floor - 1);
        if (p == std::string_view::npos) return p;
        p += floor + 1;
        uint64_t e = sections.end_of_section(base + p);
        if (e == 0 && name_ends(known[p + tag.size()])) return p;
        at = p - 1;
    }
    return std::string_view::npos;
}

constexpr size_t kWave = size_t(4) << 20;
constexpr size_t kPiece = size_t(192) << 10;

}  // namespace

void stream_region(const Archive& archive, const std::string& part, std::string_view root,
                   std::string_view container, std::string_view item, const RegionSink& sink) {
    PartReader in(archive, part);
    std::string buf;
    uint64_t base = 0;  // where buf begins in the part
    bool eof = false;
    Sections sections(part);
    auto read_more = [&] { eof = in.append_to(buf, kWave) == 0; };
    auto finish = [&](std::string& text) {  // the part without the container's content
        pugi::xml_document doc;
        parse_xml(doc, text.data(), text.size(), part, false, true);
        pugi::xml_node top = root_element(doc, root, part);
        if (root != container && !child(top, container))
            throw ReadError(part + ": malformed XML (" + std::string(container) +
                            " is not an element of " + std::string(root) + ")");
        sink.outline(top);
    };

    // The container's whole start tag, read in as far as needed.
    std::string prefix;
    size_t open = std::string::npos, tag_end = std::string::npos, from = 0;
    while (true) {
        sections.scan(buf, base);
        std::string_view known(buf.data(), size_t(sections.known() - base));
        open = find_start_tag(known, container, from, &prefix);
        while (open != std::string::npos) {
            uint64_t e = sections.end_of_section(open);
            if (e == 0) break;
            open = find_start_tag(known, container, size_t(e), &prefix);
        }
        if (open != std::string::npos) {
            tag_end = find_tag_end(buf, open);
            if (tag_end != std::string::npos) break;
            from = open;
        } else {
            from = known.size() - std::min(known.size(), container.size() + 34);
        }
        if (eof) break;
        read_more();
    }
    if (tag_end == std::string::npos) {
        if (open != std::string::npos)
            throw ReadError(part + ": malformed XML (the start tag of " + std::string(container) +
                            " is cut short)");
        check_text(buf, part, 0);
        finish(buf);
        return;
    }
    check_text(std::string_view(buf.data(), tag_end + 1), part, 0);
    std::string outline = buf.substr(0, open);
    bool empty = buf[tag_end - 1] == '/';
    buf.erase(0, tag_end + 1);
    base = tag_end + 1;
    sections.drop_before(base);
    const std::string end_tag = "</" + prefix + std::string(container);
    const std::string item_tag = "<" + prefix + std::string(item);
    // Where the searches over the growing text resume: the end tag's, and the floor below which
    // no item begins but at the start.
    uint64_t end_from = base, item_floor = base;
    std::string next;
    while (!empty) {
        sections.scan(buf, base);
        std::string_view known(buf.data(), size_t(sections.known() - base));
        size_t resume = 0;
        end_from = std::max(end_from, base);
        item_floor = std::max(item_floor, base);
        size_t end =
            find_tag(known, end_tag, size_t(end_from - base), sections, base, resume, true);
        if (end == std::string::npos) end_from = base + resume;
        size_t cut = end;
        if (end == std::string::npos) {
            if (eof)
                throw ReadError(part + ": malformed XML (no end tag of " + std::string(container) +
                                ")");
            cut = find_last_tag(known, item_tag, size_t(item_floor - base), sections, base);
            if (cut == std::string::npos) {  // no whole item yet: read more
                item_floor = base + (known.size() - std::min(known.size(), item_tag.size() + 1));
                read_more();
                continue;
            }
        }
        // The pieces of this wave, cut at item starts about kPiece apart.
        std::vector<std::pair<size_t, size_t>> pieces;
        for (size_t at = 0; at < cut;) {
            size_t to = cut;
            if (cut - at > kPiece + kPiece / 2) {
                size_t ignored;
                size_t p = find_tag(known, item_tag, at + kPiece, sections, base, ignored, false);
                if (p < cut) to = p;
            }
            pieces.push_back({at, to});
            at = to;
        }
        bool read_on = end == std::string::npos && !eof;
        next.clear();
        sink.begin_wave(pieces.size());
        // The next block is inflated while this one is parsed.
        for_each_index(pieces.size() + (read_on ? 1 : 0), [&](size_t i) {
            if (i == pieces.size()) {
                eof = in.append_to(next, kWave) == 0;
                return;
            }
            auto [a, b] = pieces[i];
            check_text(std::string_view(buf.data() + a, b - a), part, base + a);
            sink.piece(i, buf.data() + a, b - a);
        });
        sink.end_wave();
        buf.erase(0, cut);
        base += cut;
        sections.drop_before(base);
        if (end != std::string::npos) break;
        buf += next;
    }
    while (!eof) read_more();
    check_text(buf, part, base);
    size_t after = 0;
    if (!empty) {  // buf begins with the end tag
        after = end_tag.size();
        while (after < buf.size() && std::strchr(" \t\r\n", buf[after]) && buf[after]) ++after;
        if (after == buf.size() || buf[after] != '>')
            throw ReadError(part + ": malformed XML (the end tag of " + std::string(container) +
                            " is not closed)");
        ++after;
    }
    std::string_view tail = std::string_view(buf).substr(after);
    refuse_declarations(tail, part);
    outline += "<" + prefix + std::string(container) + "/>";
    outline += tail;
    buf = {};
    finish(outline);
}

pugi::xml_node load_part(const Archive& archive, const std::string& name, std::string_view root,
                         Part& out) {
    out.text = archive.read(name);
    check_text(out.text, name, 0);
    parse_xml(out.doc, out.text.data(), out.text.size(), name, false);
    return root_element(out.doc, root, name);
}

namespace {

// Digits with an optional sign and point ("-12.5"), at most 15 of them: the digits and the power of
// ten are both exact in a double, so one division rounds as a full parse would (Clinger's fast
// path). False for any other form, left to the full parse.
bool parse_short_decimal(std::string_view s, double& out) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    uint64_t mantissa = 0;
    size_t digits = 0, before_point = 0, point = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
        } else if (c == '.' && point == 0) {
            point = i + 1;
            before_point = digits;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > 15 || (point && (before_point == 0 || digits == before_point)))
        return false;
    double d = double(mantissa) / kPowers[point ? digits - before_point : 0];
    out = negative ? -d : d;
    return true;
}

}  // namespace

bool parse_double(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
        s.remove_suffix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (parse_short_decimal(s, out)) return true;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (p != s.data() + s.size() || s.empty()) return false;
    if (ec == std::errc::result_out_of_range) {
        // Past the double range: the infinity of its sign, or a zero when it is too small, as
        // strtod rounds (in the "C" locale, whatever the process has set).
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        std::string text(s);
        out = c_locale      ? strtod_l(text.c_str(), nullptr, c_locale)
              : s[0] == '-' ? -HUGE_VAL
                            : HUGE_VAL;
        return true;
    }
    return ec == std::errc();
}

bool flag(pugi::xml_attribute a) {
    std::string_view v = a.value();
    return v == "1" || v == "true";
}

double number_attribute(pugi::xml_attribute a, double fallback) {
    double d;
    return a && parse_double(a.value(), d) ? d : fallback;
}

std::string decoded_text(pugi::xml_node node) {
    std::string out;
    for (pugi::xml_node t = node.first_child(); t; t = t.next_sibling())
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
    decode_escapes(out);
    return out;
}

}  // namespace plexa::xlsx
