/*
 * Tests dng_xmp, which keeps an XMP packet as text and edits it in place. A packet is loaded with
 * SetPacket, changed with Remove or SetString, read with GetString and returned by Packet. Each
 * edit is checked two ways: wellFormed parses the result with expat, and a text search looks for
 * what must be present or gone. The free functions dng_xmp_Has and dng_xmp_SetSingleItemArray are
 * tested on the same packets. A packet that does not parse is expected to come back unchanged from
 * every edit.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include "sdk/dng/xmp.h"
#include "sdk/dng/xmp_arrays.h"

namespace {

// Holds properties in both forms: EnhanceDenoise, Orientation and Exposure2012 as attributes of
// the description, EnhanceSuperResolution as an element, and FilterList as an rdf:Seq array. The
// tests depend on this mix.
const char* kPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
    "    crs:EnhanceDenoise=\"True\"\n"
    "    tiff:Orientation=\"1\"\n"
    "    crs:Exposure2012=\"+0.50\">\n"
    "   <crs:FilterList>\n"
    "    <rdf:Seq><rdf:li>a</rdf:li></rdf:Seq>\n"
    "   </crs:FilterList>\n"
    "   <crs:EnhanceSuperResolution>True</crs:EnhanceSuperResolution>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

bool wellFormed(const std::string& s)
{
    // The parser is namespace-aware, so a prefix used without its xmlns declaration makes the
    // parse fail, and the test fails with it.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    // A final flag of 1 makes a truncated packet an error instead of leaving the parser waiting
    // for more input.
    const bool ok = XML_Parse(p, s.data(), (int)s.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

} // namespace

TEST(Xmp, RemovesAttributeAndElementPropertiesAndKeepsTheRest)
{
    dng_xmp x;
    x.SetPacket(kPacket);
    // EnhanceDetailsRaw is not in kPacket, so this loop also removes a name that is absent.
    for (const char* name : {"FilterList", "EnhanceDetailsRaw", "EnhanceDenoise", "EnhanceSuperResolution"})
        x.Remove(xmp_ns::kCRS, name);
    const std::string& p = x.Packet();
    EXPECT_TRUE(wellFormed(p)) << p;
    EXPECT_EQ(p.find("FilterList"), std::string::npos);
    EXPECT_EQ(p.find("EnhanceDenoise"), std::string::npos);
    EXPECT_EQ(p.find("EnhanceSuperResolution"), std::string::npos);
    // The properties left in place and the closing xpacket must survive character for character.
    EXPECT_NE(p.find("crs:Exposure2012=\"+0.50\""), std::string::npos);
    EXPECT_NE(p.find("tiff:Orientation=\"1\""), std::string::npos);
    EXPECT_NE(p.find("<?xpacket end=\"w\"?>"), std::string::npos);
    // Removing what is absent changes nothing.
    const std::string before = p;
    x.Remove(xmp_ns::kCRS, "EnhanceDetailsRaw");
    EXPECT_EQ(x.Packet(), before);
}

TEST(Xmp, SetStringReplacesOrAdds)
{
    dng_xmp x;
    x.SetPacket(kPacket);
    // Orientation is replaced in attribute form and EnhanceSuperResolution in element form; exif
    // has no declaration yet, so one must be added with the new property.
    x.SetString(xmp_ns::kTIFF, "Orientation", "6");
    x.SetString(xmp_ns::kCRS, "EnhanceSuperResolution", "False");
    x.SetString(xmp_ns::kEXIF, "ExposureTime", "1/25");
    const std::string& p = x.Packet();
    EXPECT_TRUE(wellFormed(p)) << p;
    EXPECT_NE(p.find("tiff:Orientation=\"6\""), std::string::npos);
    EXPECT_NE(p.find("<crs:EnhanceSuperResolution>False</crs:EnhanceSuperResolution>"), std::string::npos);
    EXPECT_NE(p.find("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""), std::string::npos);
    EXPECT_NE(p.find("exif:ExposureTime=\"1/25\""), std::string::npos);

    // No packet was loaded here, so SetString has to build a whole packet, opening with the
    // xpacket begin instruction at offset 0 and closing with the end one.
    dng_xmp empty;
    empty.SetString(xmp_ns::kXMP, "MetadataDate", "2024-01-01T00:00:00Z");
    EXPECT_TRUE(wellFormed(empty.Packet()));
    EXPECT_NE(empty.Packet().find("xmp:MetadataDate=\"2024-01-01T00:00:00Z\""), std::string::npos);
    EXPECT_EQ(empty.Packet().rfind("<?xpacket begin=", 0), 0u) << empty.Packet();
    EXPECT_NE(empty.Packet().find("<?xpacket end=\"w\"?>"), std::string::npos) << empty.Packet();
}

// Both forms read back as the parser decodes them; an element's text without the blanks around it.
TEST(Xmp, GetStringReadsAttributesAndElements)
{
    dng_xmp x;
    x.SetPacket(kPacket);
    EXPECT_EQ(x.GetString(xmp_ns::kTIFF, "Orientation"), "1");
    EXPECT_EQ(x.GetString(xmp_ns::kCRS, "EnhanceSuperResolution"), "True");
    EXPECT_EQ(x.GetString(xmp_ns::kEXIF, "ExposureTime"), std::nullopt);
    // An array is no simple property.
    EXPECT_EQ(x.GetString(xmp_ns::kCRS, "FilterList"), std::nullopt);
    const char* own = "http://ns.example.invalid/own/1.0/";
    // The fourth argument gives the prefix for a namespace the code has no entry for. The & and <
    // must be escaped when written and decoded when read back.
    x.SetString(own, "Inputs", "a & <b>", "own");
    EXPECT_EQ(x.GetString(own, "Inputs"), "a & <b>");
    // Inserts a tiff:Make element before EnhanceSuperResolution (a zero-length replace). Its text
    // has newlines, spaces and an entity, and should read back as "A & B".
    x.SetPacket(std::string(kPacket).replace(std::string(kPacket).find("   <crs:EnhanceSuper"), 0,
                                             "   <tiff:Make>\n    A &amp; B \n   </tiff:Make>\n"));
    EXPECT_EQ(x.GetString(xmp_ns::kTIFF, "Make"), "A & B");
    EXPECT_EQ(dng_xmp().GetString(xmp_ns::kTIFF, "Orientation"), std::nullopt);
}

// An rdf:RDF without a description takes one for the property; one that is an empty-element tag,
// or a packet without rdf:RDF, is left as it is.
TEST(Xmp, SetStringMakesADescriptionInAnRdfWithoutOne)
{
    dng_xmp x;
    // The rdf namespace is bound to the prefix "r" here, so it has to be matched by its URI, not
    // by its prefix.
    x.SetPacket("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                " </r:RDF>\n</x:xmpmeta>\n");
    x.SetString(xmp_ns::kTIFF, "Orientation", "6");
    EXPECT_TRUE(x.Parses()) << x.Packet();
    EXPECT_EQ(x.GetString(xmp_ns::kTIFF, "Orientation"), "6") << x.Packet();
    // The second property should go into the description made for the first; both must still read
    // back.
    x.SetString(xmp_ns::kTIFF, "Make", "A");
    EXPECT_EQ(x.GetString(xmp_ns::kTIFF, "Make"), "A") << x.Packet();
    EXPECT_EQ(x.GetString(xmp_ns::kTIFF, "Orientation"), "6") << x.Packet();
    // An empty-element rdf:RDF, and a packet with no rdf:RDF, must come back byte for byte.
    for (const char* packet : {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>",
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"}) {
        dng_xmp y;
        y.SetPacket(packet);
        y.SetString(xmp_ns::kTIFF, "Orientation", "6");
        EXPECT_EQ(y.Packet(), packet);
    }
}

TEST(Xmp, HasSeesBothFormsAndSingleItemArrayRewritesOnlyTheArrayItHolds)
{
    dng_xmp x;
    x.SetPacket(kPacket);
    EXPECT_TRUE(dng_xmp_Has(x, xmp_ns::kTIFF, "Orientation"));                // attribute
    EXPECT_TRUE(dng_xmp_Has(x, xmp_ns::kCRS, "EnhanceSuperResolution"));      // element
    EXPECT_FALSE(dng_xmp_Has(x, xmp_ns::kEXIF, "ExposureTime"));
    EXPECT_FALSE(dng_xmp_Has(dng_xmp(), xmp_ns::kTIFF, "Orientation"));

    // A two-item array keeps one item, holding the value; the other array and the rest stay.
    const std::string packet = std::string(kPacket).replace(
        std::string(kPacket).find("   <crs:FilterList>"), 0,
        "   <exif:ISOSpeedRatings xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
        "    <rdf:Seq>\n     <rdf:li>400</rdf:li>\n     <rdf:li>800</rdf:li>\n    </rdf:Seq>\n"
        "   </exif:ISOSpeedRatings>\n");
    x.SetPacket(packet);
    dng_xmp_SetSingleItemArray(x, xmp_ns::kEXIF, "ISOSpeedRatings", "100");
    const std::string& p = x.Packet();
    EXPECT_TRUE(wellFormed(p)) << p;
    // The one item left keeps the line break and indentation of the items it replaces.
    EXPECT_NE(p.find("<rdf:Seq>\n     <rdf:li>100</rdf:li>\n    </rdf:Seq>"), std::string::npos) << p;
    EXPECT_EQ(p.find("400"), std::string::npos) << p;
    EXPECT_EQ(p.find("800"), std::string::npos) << p;
    EXPECT_NE(p.find("<rdf:Seq><rdf:li>a</rdf:li></rdf:Seq>"), std::string::npos) << p;

    // Absent, the array is not added.
    x.SetPacket(kPacket);
    dng_xmp_SetSingleItemArray(x, xmp_ns::kEXIF, "ISOSpeedRatings", "100");
    // With no such array, the packet must equal kPacket exactly.
    EXPECT_EQ(x.Packet(), kPacket);
}

TEST(Xmp, PacketThatDoesNotParseIsLeftAlone)
{
    dng_xmp x;
    // The elements are never closed, so the packet is not well-formed.
    x.SetPacket("<x:xmpmeta><crs:FilterList>");
    x.Remove(xmp_ns::kCRS, "FilterList");
    x.SetString(xmp_ns::kCRS, "FilterList", "1");
    EXPECT_EQ(x.Packet(), "<x:xmpmeta><crs:FilterList>");
}
