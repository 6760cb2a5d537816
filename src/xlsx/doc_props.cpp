// The document's properties: who made it and when.
#include <ctime>

#include "xlsx/parts.hpp"

namespace plexa::xlsx {

// Writes the core properties, stamping the current UTC time as both created and modified. If
// gmtime_r fails, the preset 1970-01-01T00:00:00Z stands. The 32 bytes leave room for strftime's
// 20 characters and the terminator.
void write_core_properties(PartBuffer& out) {
    char now[32] = "1970-01-01T00:00:00Z";
    std::time_t t = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the local tm, so concurrent saves do not share the static result that
    // std::gmtime uses.
    if (gmtime_r(&t, &utc)) std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    out += kXmlDeclaration;
    out +=
        "<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<dc:creator>plexa</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">";
    out += now;
    out += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
    out += now;
    out += "</dcterms:modified></cp:coreProperties>";
}

// The extended properties are constant: the application name, no document security and no crop
// scaling.
void write_app_properties(PartBuffer& out) {
    out += kXmlDeclaration;
    out +=
        "<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<Application>plexa</Application><DocSecurity>0</DocSecurity>"
        "<ScaleCrop>false</ScaleCrop></Properties>";
}

}  // namespace plexa::xlsx
