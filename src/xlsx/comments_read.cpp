/*
 * Reads a sheet's comments part into comment references. It collects the author names in order,
 * then turns each comment element into a CommentRef holding its cell, its author's name and its
 * text. A reference that does not parse, or an author index past the list, throws ReadError naming
 * the part.
 */
#include "xlsx/read_parts.hpp"
#include "xlsx/references.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

void read_comments(const Archive& archive, const std::string& name, std::vector<CommentRef>& out) {
    Part part;
    pugi::xml_node root = load_part(archive, name, "comments", part);
    std::vector<std::string> authors;
    for (pugi::xml_node a : child(root, "authors").children())
        if (local_name(a.name()) == "author") {
            std::string text;
            append_text(a, text);
            authors.push_back(std::move(text));
        }
    for (pugi::xml_node c : child(root, "commentList").children()) {
        if (local_name(c.name()) != "comment") continue;
        std::string_view ref = attribute(c, "ref").value();
        // beyond starts false because parse_cell_reference only ever sets it to true.
        bool beyond = false;
        auto at = parse_cell_reference(ref, &beyond);
        if (!at)
            throw ReadError(name + ": comment reference '" + std::string(ref) + "' " +
                            (beyond ? "is beyond the format's limits" : "is not valid"));
        uint32_t author = 0;
        std::string who;
        // A missing or non-numeric authorId leaves the author empty rather than failing; a number
        // counts only when it indexes the list read above.
        if (parse_integer(std::string_view(attribute(c, "authorId").value()), author)) {
            if (author >= authors.size())
                throw ReadError(name + ", cell " + std::string(ref) + ": author index " +
                                std::to_string(author) + " is out of range");
            who = authors[author];
        }
        out.push_back(CommentRef::make(*at, who, item_text(child(c, "text"), name)));
    }
}

}  // namespace plexa::xlsx
