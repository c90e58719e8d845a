#pragma once
// The XMP packet of a negative, kept as text and edited as a small tree.
#include <optional>
#include <string>

#include "sdk/core/string.h"

namespace xmp_ns {
inline constexpr const char* kCRS = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr const char* kTIFF = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* kEXIF = "http://ns.adobe.com/exif/1.0/";
inline constexpr const char* kEXIFEX = "http://cipa.jp/exif/1.0/";
inline constexpr const char* kXMP = "http://ns.adobe.com/xap/1.0/";
} // namespace xmp_ns

class dng_xmp {
public:
    bool IsEmpty() const { return fPacket.empty(); }
    const std::string& Packet() const { return fPacket; }
    void SetPacket(std::string packet) { fPacket = std::move(packet); }
    // Whether the packet is well-formed XML; one that is not can be neither edited nor
    // handed on to another file.
    bool Parses() const;

    // Removes a property (attribute or element form) when present; a packet that does not
    // parse is left unchanged.
    void Remove(const char* ns, const char* name);
    // Sets a simple property, adding it when absent (to the first rdf:Description, or to one
    // made in an rdf:RDF that holds none). prefix: the one a namespace other than
    // the above is declared with where the packet does not declare it (else ns1).
    void SetString(const char* ns, const char* name, const char* value, const char* prefix = nullptr);
    // The value of a simple property (attribute or element form); none when the packet does
    // not parse or holds no such property.
    std::optional<std::string> GetString(const char* ns, const char* name) const;

private:
    std::string fPacket;
};

// Process-wide set-up of the XMP layer; nested calls are counted.
void dng_xmp_Initialize();
void dng_xmp_Terminate();
