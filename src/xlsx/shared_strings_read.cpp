/*
 * Reads the workbook's shared string table into one vector of CompactText, in file order.
 * stream_region hands the part over in waves of pieces, and each piece is parsed into its own slot
 * of `wave`, chosen by the piece's index. At the end of each wave the slots are drained in index
 * order, so the order of the strings does not depend on which piece finished first. An empty name,
 * or a name the archive lacks, gives an empty table.
 */
#include "core/parallel.hpp"
#include "xlsx/read_parts.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

std::vector<CompactText> read_shared_strings(const Archive& archive, const std::string& name) {
    std::vector<CompactText> strings;
    if (name.empty() || !archive.has(name)) return strings;
    std::vector<std::vector<CompactText>> wave;
    stream_region(
        archive, name, "sst", "sst", "si",
        {
            .begin_wave = [&](size_t n) { wave.assign(n, {}); },
            .piece =
                [&](size_t i, char* text, size_t size) {
                    pugi::xml_document doc;
                    parse_xml(doc, text, size, name, true, true);
                    for (pugi::xml_node si : doc.children())
                        if (si.type() == pugi::node_element && local_name(si.name()) == "si")
                            wave[i].emplace_back(item_text(si, name));
                },
            .end_wave =
                [&] {
                    for (auto& piece : wave)
                        for (auto& s : piece) strings.push_back(std::move(s));
                    wave.clear();
                },
            .outline = [](pugi::xml_node) {},
        });
    return strings;
}

}  // namespace plexa::xlsx
