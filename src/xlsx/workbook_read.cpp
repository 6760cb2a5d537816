// The package's relationships (each part's _rels) and the workbook part: its sheets, their
// states and parts, the date system, and where the shared strings and the styles are.
#include <string>

#include "xlsx/escapes.hpp"
#include "xlsx/read_parts.hpp"
#include "xlsx/xml.hpp"

namespace plexa::xlsx {

namespace {

// Returns the part's folder including its trailing slash, for example "xl/" for "xl/workbook.xml".
// A name with no slash gives "".
std::string directory_of(const std::string& part) {
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship's target as a part name: relative to the source's folder, or absolute.
std::string resolve(const std::string& source, std::string_view target) {
    // A leading slash means the target is relative to the package root, so the slash is dropped.
    // Otherwise the target is joined onto the source's folder.
    std::string path = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : directory_of(source) + std::string(target);
    std::vector<std::string> parts;
    size_t from = 0;
    // Using <= lets the last segment after the final slash be read. Empty and "." segments are
    // dropped and ".." removes the previous one, or is ignored at the root. "xl/worksheets/" +
    // "../drawings/d1.vml" gives "xl/drawings/d1.vml".
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(from, slash - from);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        from = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the package source "" gives
// "_rels/.rels".
std::string rels_of(const std::string& part) {
    size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    return dir + "_rels/" + part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
}

}  // namespace

// Maps each relationship's Id to its type and target. The type is shortened to the text after its
// last slash, for example "styles". External targets are kept verbatim and only when `external` is
// set, while internal ones are resolved to part names. A missing rels part gives an empty map, and
// a duplicate Id keeps the later entry.
std::unordered_map<std::string, Relationship> read_relationships(const Archive& archive,
                                                                 const std::string& source,
                                                                 bool external) {
    std::unordered_map<std::string, Relationship> rels;
    std::string name = rels_of(source);
    if (!archive.has(name)) return rels;
    Part part;
    for (pugi::xml_node r : load_part(archive, name, "Relationships", part).children()) {
        if (local_name(r.name()) != "Relationship") continue;
        bool outside = std::string_view(attribute(r, "TargetMode").value()) == "External";
        if (outside && !external) continue;
        std::string_view type = attribute(r, "Type").value();
        size_t slash = type.rfind('/');
        std::string_view target = attribute(r, "Target").value();
        rels[attribute(r, "Id").value()] = {
            std::string(slash == std::string_view::npos ? type : type.substr(slash + 1)),
            outside ? std::string(target) : resolve(source, target)};
    }
    return rels;
}

WorkbookPart read_workbook_part(const Archive& archive) {
    // Used when the package's relationships name no officeDocument.
    std::string workbook = "xl/workbook.xml";
    for (auto& [id, rel] : read_relationships(archive, ""))
        if (rel.type == "officeDocument") workbook = rel.target;
    if (!archive.has(workbook)) throw ReadError("missing part " + workbook);
    auto rels = read_relationships(archive, workbook);
    WorkbookPart out;
    for (auto& [id, rel] : rels) {
        if (rel.type == "sharedStrings") out.strings_part = rel.target;
        if (rel.type == "styles") out.styles_part = rel.target;
    }
    Part book;
    pugi::xml_node root = load_part(archive, workbook, "workbook", book);
    // Print titles are read before the sheets so that each sheet can be given its own.
    out.date1904 = flag(attribute(child(root, "workbookPr"), "date1904"));
    // Rows printed atop each page, by the position of their sheet in the list.
    std::unordered_map<size_t, std::pair<uint32_t, uint32_t>> titles;
    for (pugi::xml_node n : child(root, "definedNames").children()) {
        size_t local;
        // Only sheet-local print titles whose localSheetId parses are used. Rows that
        // print_title_rows cannot read are skipped.
        if (local_name(n.name()) != "definedName" ||
            std::string_view(attribute(n, "name").value()) != "_xlnm.Print_Titles" ||
            !parse_integer(std::string_view(attribute(n, "localSheetId").value()), local))
            continue;
        if (auto rows = print_title_rows(n.child_value())) titles[local] = *rows;
    }
    size_t position = 0;
    for (pugi::xml_node s : child(root, "sheets").children()) {
        if (local_name(s.name()) != "sheet") continue;
        // The position counts every sheet element, chart sheets included, because localSheetId is
        // numbered that way.
        size_t index = position++;
        auto it = rels.find(attribute(s, "id").value());
        // A sheet without a matching relationship ends the read with a ReadError, while a sheet
        // that does match but is not a worksheet is skipped.
        if (it == rels.end())
            throw ReadError(workbook + ": sheet '" + attribute(s, "name").value() +
                            "' has no part");
        if (it->second.type != "worksheet") continue;  // chart and dialog sheets
        const char* state = attribute(s, "state").value();
        std::string name = attribute(s, "name").value();
        decode_escapes(name);
        auto title = titles.find(index);
        // A missing state attribute gives an empty value, which is stored as "visible". The name
        // has its escapes decoded first.
        out.sheets.push_back({std::move(name), *state ? state : "visible", it->second.target,
                              title == titles.end() ? std::nullopt : std::optional(title->second)});
    }
    return out;
}

}  // namespace plexa::xlsx
