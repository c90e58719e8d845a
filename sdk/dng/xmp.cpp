// Editing an XMP packet in place: expat locates the property (as an attribute of an
// rdf:Description or as an element), and the packet text is spliced, so everything else in
// the packet stays byte for byte as it was.
#include "sdk/dng/xmp.h"
#include "sdk/dng/xmp_arrays.h"

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The RDF namespace as expat reports it in the uri part of a name; rdf:Description, rdf:RDF and
// rdf:li are recognised by it.
constexpr const char* kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A half-open byte span [begin, end) of the packet text; in contents, {0, 0} marks an element
// whose content is not simple.
struct Range {
    size_t begin, end;
};

// What one parse finds for one property (ns, name), plus the first rdf:Description and rdf:RDF
// start tags; OnStart and OnEnd fill it, and elements[i] pairs with contents[i], attributes[i]
// with attributeValues[i].
struct Scan {
    std::string ns, name;
    const std::string* text = nullptr;
    XML_Parser parser = nullptr;
    // Element form: whole element; content: between its start and end tags.
    std::vector<Range> elements;
    std::vector<Range> contents;
    // Cleared when any element starts inside the open property element; its content is then
    // recorded as {0, 0}.
    bool simpleContent = true;
    // Attribute form: the attribute with its leading blank, its value, and the value as the
    // parser decoded it.
    std::vector<Range> attributes;
    std::vector<Range> attributeValues;
    std::vector<std::string> attributeTexts;
    // The first rdf:Description start tag, and whether it ends with "/>".
    bool haveDescription = false;
    Range description{0, 0};
    // The first rdf:RDF start tag and its prefix, where a packet without a description takes one.
    bool haveRdf = false;
    Range rdf{0, 0};
    std::string rdfPrefix;
    std::vector<std::string> prefixesDeclared; // uri for each declared prefix seen
    std::vector<std::string> uris;
    int depth = 0;
    // Depth of the property element now open, -1 when none, so a same-named element nested in it
    // is taken as content, not as another match.
    int openDepth = -1;
    size_t openStart = 0, openContent = 0;
};

// "uri|local|prefix" as expat reports it with triplets on.
void Split(const char* full, std::string& uri, std::string& local, std::string& prefix)
{
    std::string s(full);
    const size_t a = s.find('|');
    if (a == std::string::npos) {
        uri.clear();
        local = s;
        prefix.clear();
        return;
    }
    uri = s.substr(0, a);
    const size_t b = s.find('|', a + 1);
    local = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    prefix = b == std::string::npos ? std::string() : s.substr(b + 1);
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** atts)
{
    Scan& sc = *static_cast<Scan*>(user);
    // The whole packet is parsed in one call, so these byte positions are offsets into the packet,
    // covering this start tag.
    const size_t idx = (size_t)XML_GetCurrentByteIndex(sc.parser);
    const size_t len = (size_t)XML_GetCurrentByteCount(sc.parser);
    std::string uri, local, prefix;
    Split(name, uri, local, prefix);
    ++sc.depth;
    if (sc.openDepth >= 0) sc.simpleContent = false;
    if (uri == sc.ns && local == sc.name && sc.openDepth < 0) {
        sc.openDepth = sc.depth;
        sc.openStart = idx;
        sc.openContent = idx + len;
        sc.simpleContent = true;
    }
    if (uri == kRDF && local == "Description" && !sc.haveDescription) {
        sc.haveDescription = true;
        sc.description = {idx, idx + len};
    }
    if (uri == kRDF && local == "RDF" && !sc.haveRdf) {
        sc.haveRdf = true;
        sc.rdf = {idx, idx + len};
        sc.rdfPrefix = prefix;
    }
    // atts holds name and value pairs and ends at a null name. Only a prefixed attribute is taken,
    // since its raw text is searched for as prefix:local.
    for (int i = 0; atts[i]; i += 2) {
        std::string auri, alocal, aprefix;
        Split(atts[i], auri, alocal, aprefix);
        if (auri != sc.ns || alocal != sc.name || aprefix.empty()) continue;
        sc.attributeTexts.emplace_back(atts[i + 1]);
        // Find the attribute's text inside this start tag.
        const std::string tag = sc.text->substr(idx, len);
        const std::string q = aprefix + ":" + alocal;
        size_t p = 0;
        while ((p = tag.find(q, p)) != std::string::npos) {
            // A blank must precede the name, so a match at the tail of a longer name is refused;
            // "tiff:MakeX=" also fails, because the character after the name is not '='.
            const bool startOk = p > 0 && std::isspace((unsigned char)tag[p - 1]);
            size_t e = p + q.size();
            while (e < tag.size() && std::isspace((unsigned char)tag[e])) ++e;
            if (startOk && e < tag.size() && tag[e] == '=') {
                ++e;
                while (e < tag.size() && std::isspace((unsigned char)tag[e])) ++e;
                if (e < tag.size() && (tag[e] == '"' || tag[e] == '\'')) {
                    const char quote = tag[e];
                    const size_t close = tag.find(quote, e + 1);
                    if (close != std::string::npos) {
                        // The span is widened back over the blanks before the name, so removing it
                        // leaves no doubled blank behind.
                        size_t b = p;
                        while (b > 0 && std::isspace((unsigned char)tag[b - 1])) --b;
                        sc.attributes.push_back({idx + b, idx + close + 1});
                        sc.attributeValues.push_back({idx + e + 1, idx + close});
                        break;
                    }
                }
            }
            // Not a usable occurrence: search on past it.
            p += q.size();
        }
    }
}

void XMLCALL OnEnd(void* user, const XML_Char*)
{
    Scan& sc = *static_cast<Scan*>(user);
    const size_t idx = (size_t)XML_GetCurrentByteIndex(sc.parser);
    const size_t len = (size_t)XML_GetCurrentByteCount(sc.parser);
    // Only the end tag at the open depth closes the match.
    if (sc.openDepth == sc.depth) {
        // An empty-element tag reports its end with no bytes of its own.
        const size_t end = len ? idx + len : sc.openContent;
        sc.elements.push_back({sc.openStart, end});
        sc.contents.push_back({sc.openContent, len ? idx : sc.openContent});
        if (!sc.simpleContent) sc.contents.back() = {0, 0};
        sc.openDepth = -1;
    }
    --sc.depth;
}

void XMLCALL OnNamespace(void* user, const XML_Char*, const XML_Char* uri)
{
    Scan& sc = *static_cast<Scan*>(user);
    if (uri) sc.uris.emplace_back(uri);
}

// Expat splits names with '|' and, with triplets on, appends the prefix, which Split needs. A
// packet that is not well-formed gives false; anything already gathered in sc is then ignored by
// every caller.
bool Run(const std::string& packet, Scan& sc)
{
    sc.text = &packet;
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    if (!p) return false;
    sc.parser = p;
    XML_SetReturnNSTriplet(p, 1);
    XML_SetUserData(p, &sc);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetStartNamespaceDeclHandler(p, OnNamespace);
    const bool ok = XML_Parse(p, packet.data(), (int)packet.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Escapes the characters that would end a double-quoted value or begin markup: a<b&"c becomes
// a&lt;b&amp;&quot;c. A single quote is copied unchanged.
std::string Escape(const char* v)
{
    std::string out;
    for (const char* c = v; *c; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *c;
        }
    }
    return out;
}

// The text of a simple element's content: the five entities XML predefines decoded, the blanks
// around it taken off.
std::string ElementText(const std::string& content)
{
    std::string out;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '&') {
            bool known = false;
            for (const auto& [entity, c] :
                 {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}})
                if (content.compare(i, std::strlen(entity), entity) == 0) {
                    out += c;
                    i += std::strlen(entity) - 1;
                    known = true;
                    break;
                }
            if (known) continue;
        }
        out += content[i];
    }
    const size_t b = out.find_first_not_of(" \t\r\n");
    const size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// Used only when a property is added: the namespaces above take their usual prefix, any other the
// given one, or ns1 when none is given.
const char* PrefixFor(const char* ns, const char* given)
{
    if (!std::strcmp(ns, xmp_ns::kCRS)) return "crs";
    if (!std::strcmp(ns, xmp_ns::kTIFF)) return "tiff";
    if (!std::strcmp(ns, xmp_ns::kEXIF)) return "exif";
    if (!std::strcmp(ns, xmp_ns::kEXIFEX)) return "exifEX";
    if (!std::strcmp(ns, xmp_ns::kXMP)) return "xmp";
    return given ? given : "ns1";
}

void Splice(std::string& s, std::vector<std::pair<Range, std::string>> edits)
{
    // Edits are applied from the last begin to the first, so the offsets of those still to come
    // stay valid. With [10,20) and [15,30), [15,30) goes first and [10,20) is skipped, because it
    // ends past 15.
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
    size_t limit = std::string::npos;
    for (const auto& [r, text] : edits) {
        if (r.end > limit) continue; // inside an edit already made
        s.replace(r.begin, r.end - r.begin, text);
        limit = r.begin;
    }
}

// An element to remove, with its line's leading indentation and line end when it stands alone.
Range WholeLines(const std::string& packet, const Range& r)
{
    // The blanks before the element are always taken. The following newline is taken only when a
    // newline precedes those blanks, so "\n   <a/>\n" loses the whole line.
    size_t b = r.begin;
    while (b > 0 && (packet[b - 1] == ' ' || packet[b - 1] == '\t')) --b;
    size_t e = r.end;
    if (b < r.begin && e < packet.size() && packet[e] == '\n' && b > 0 && packet[b - 1] == '\n') ++e;
    return {b, e};
}

// Only Initialize and Terminate touch it; Terminate never takes it below zero.
std::atomic<int> gXmpUsers{0};

} // namespace

bool dng_xmp::Parses() const
{
    // A Scan with an empty name: only whether expat accepts the packet matters.
    Scan sc;
    return Run(fPacket, sc);
}

void dng_xmp::Remove(const char* ns, const char* name)
{
    if (fPacket.empty()) return;
    Scan sc;
    sc.ns = ns;
    sc.name = name;
    if (!Run(fPacket, sc)) return;
    std::vector<std::pair<Range, std::string>> edits;
    // Every match is removed in one Splice. An attribute lying inside an element that is also
    // removed overlaps it and is skipped.
    for (const Range& r : sc.elements) edits.push_back({WholeLines(fPacket, r), std::string()});
    for (const Range& r : sc.attributes) edits.push_back({r, std::string()});
    Splice(fPacket, std::move(edits));
}

std::optional<std::string> dng_xmp::GetString(const char* ns, const char* name) const
{
    if (fPacket.empty()) return std::nullopt;
    Scan sc;
    sc.ns = ns;
    sc.name = name;
    if (!Run(fPacket, sc)) return std::nullopt;
    // The attribute form wins over the element form. An element without simple content, such as
    // one holding an rdf:Seq, is never read.
    if (!sc.attributeTexts.empty()) return sc.attributeTexts.front();
    for (const Range& r : sc.contents)
        if (r.end > r.begin || r.begin != 0) return ElementText(fPacket.substr(r.begin, r.end - r.begin));
    return std::nullopt;
}

bool dng_xmp_Has(const dng_xmp& xmp, const char* ns, const char* name)
{
    if (xmp.IsEmpty()) return false;
    Scan sc;
    sc.ns = ns;
    sc.name = name;
    // An element counts whatever its content; an attribute counts only when its raw text was found
    // in its tag.
    return Run(xmp.Packet(), sc) && (!sc.elements.empty() || !sc.attributes.empty());
}

void dng_xmp_SetSingleItemArray(dng_xmp& xmp, const char* ns, const char* name, const char* value)
{
    if (xmp.IsEmpty()) return;
    std::string packet = xmp.Packet();
    Scan property;
    property.ns = ns;
    property.name = name;
    // Two parses: one for the property, one for every rdf:li in the packet. Only the li elements
    // inside the first matching property element are used.
    if (!Run(packet, property) || property.elements.empty()) return;
    Scan items;
    items.ns = kRDF;
    items.name = "li";
    if (!Run(packet, items)) return;
    const Range whole = property.elements.front();
    std::vector<std::pair<Range, std::string>> edits;
    bool placed = false;
    for (size_t i = 0; i < items.elements.size(); ++i) {
        const Range& item = items.elements[i];
        if (item.begin < whole.begin || item.end > whole.end) continue;
        const Range& content = items.contents[i];
        // The first li with simple content gets the value; every other li in the property is
        // removed with its line.
        if (!placed && (content.end > content.begin || content.begin != 0)) {
            edits.push_back({content, Escape(value)});
            placed = true;
        } else {
            edits.push_back({WholeLines(packet, item), std::string()});
        }
    }
    if (!placed) return; // no item to hold the value: leave the property as it stands
    Splice(packet, std::move(edits));
    // The edits are made on a copy and committed only here, after an item was found for the value.
    xmp.SetPacket(std::move(packet));
}

void dng_xmp::SetString(const char* ns, const char* name, const char* value, const char* givenPrefix)
{
    // The escaped value serves for every form below.
    const std::string v = Escape(value ? value : "");
    if (fPacket.empty()) {
        const char* prefix = PrefixFor(ns, givenPrefix);
        // In the packet wrapper, which readers expect of a file's XMP.
        fPacket = std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"") +
                  kRDF + "\">\n  <rdf:Description rdf:about=\"\"\n    xmlns:" + prefix + "=\"" + ns + "\"\n    " + prefix +
                  ":" + name + "=\"" + v + "\"/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
        return;
    }
    Scan sc;
    sc.ns = ns;
    sc.name = name;
    if (!Run(fPacket, sc)) return;
    // Only the bytes between the quotes are replaced, so the quote character and the attribute's
    // place stay as they were.
    if (!sc.attributeValues.empty()) {
        Splice(fPacket, {{sc.attributeValues.front(), v}});
        return;
    }
    for (const Range& r : sc.contents)
        if (r.end > r.begin || r.begin != 0) {
            // The whole content, blanks around it included, becomes the value.
            Splice(fPacket, {{r, v}});
            return;
        }
    const char* prefix = PrefixFor(ns, givenPrefix);
    if (!sc.haveDescription) {
        // An rdf:RDF without a description (a packet emptied by an editor) takes one.
        const Range r = sc.rdf;
        // No change without an rdf:RDF, when it uses no prefix, or when its tag ends with "/>" and
        // so can hold nothing; otherwise the new description goes right after that start tag.
        if (!sc.haveRdf || sc.rdfPrefix.empty() || fPacket[r.end - 2] == '/') return;
        const std::string& p = sc.rdfPrefix;
        fPacket.insert(r.end, "\n  <" + p + ":Description " + p + ":about=\"\"\n    xmlns:" + prefix + "=\"" + ns +
                                  "\"\n    " + prefix + ":" + name + "=\"" + v + "\"/>");
        return;
    }
    // Add the property as an attribute of the first description, declaring its namespace
    // when the packet does not.
    const Range d = sc.description;
    // For a tag ending "/>", insert steps back to the '/', so the new attributes go before "/>".
    size_t insert = d.end - 1; // at '>'
    if (insert > d.begin && fPacket[insert - 1] == '/') --insert;
    std::string add;
    const std::string tag = fPacket.substr(d.begin, d.end - d.begin);
    // Only this start tag's own text is searched for the declaration.
    if (tag.find(std::string("xmlns:") + prefix + "=") == std::string::npos)
        add += std::string("\n    xmlns:") + prefix + "=\"" + ns + "\"";
    add += std::string("\n    ") + prefix + ":" + name + "=\"" + v + "\"";
    fPacket.insert(insert, add);
}

void dng_xmp_Initialize() { ++gXmpUsers; }
void dng_xmp_Terminate()
{
    if (gXmpUsers > 0) --gXmpUsers;
}
